#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "codecs/CBaseCodec.h"

// Sound files for the multimedia codecs, made on first use with the ffmpeg command-line tool
// (and lame for MP3) in one temporary folder per test process, and their reference decodes by
// the ffmpeg tool as interleaved 32-bit floats.
namespace media_test {

inline int Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

// GStreamer keeps its plug-in registry in the user's cache folder unless told otherwise; the
// tests keep it in the system's temporary folder, shared by the test processes.
inline void KeepGstreamerOutOfHome()
{
    const std::string registry = (std::filesystem::temp_directory_path()
        / ("mixora-media-tests-gst-registry-" + std::to_string(::getuid()) + ".bin"))
                                     .string();
    ::setenv("GST_REGISTRY", registry.c_str(), 0);
}

// 20 seconds of stereo: a rising chirp on the left; a slower chirp with a quiet 5 kHz tone on
// the right. It starts and stops abruptly, so that any shift at either end shows.
inline std::string SourceSignal(int rate)
{
    return "-f lavfi -i "
           "'aevalsrc=0.4*sin(2*PI*(200+400*t)*t)|0.3*sin(2*PI*(300+200*t)*t)+0.05*sin(2*PI*5000*t)"
           ":s="
        + std::to_string(rate) + ":d=20'";
}

class Fixtures {
public:
    static Fixtures& Get()
    {
        static Fixtures fixtures;
        return fixtures;
    }

    // Makes `name` with the ffmpeg arguments that follow the input (or by lame from a 16-bit
    // WAV when `lame` is set); the path, or empty when the tool failed.
    std::string Make(const std::string& name, int rate, const std::string& encode, bool lame = false)
    {
        const std::string path = folder_ / name;
        if (std::filesystem::exists(path))
            return path;
        int result = 0;
        if (lame) {
            const std::string wav = folder_ / (name + ".source.wav");
            result = Run("ffmpeg -nostdin -y " + SourceSignal(rate) + " -c:a pcm_s16le " + Quoted(wav));
            if (result == 0)
                result = Run("lame --quiet " + Quoted(wav) + " " + Quoted(path));
        } else {
            result = Run("ffmpeg -nostdin -y " + SourceSignal(rate) + " " + encode + " " + Quoted(path));
        }
        return result == 0 ? path : std::string();
    }

    // The ffmpeg tool's decode of `path`: interleaved 32-bit floats.
    std::vector<float> Reference(const std::string& path)
    {
        const std::string raw = path + ".f32";
        if (Run("ffmpeg -nostdin -y -i " + Quoted(path) + " -f f32le -acodec pcm_f32le " + Quoted(raw)) != 0)
            return {};
        const std::string bytes = ReadTextFile(raw);
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    [[nodiscard]] std::string Path(const std::string& name) const { return folder_ / name; }

private:
    Fixtures() { KeepGstreamerOutOfHome(); }
    TempFolder folder_;
};

// Reads the whole stream in one-second blocks at consecutive explicit starts, as a deck does.
inline std::vector<float> DecodeAll(CBaseCodec& codec, const SoundFormat& format)
{
    std::vector<float> all;
    std::vector<float> block(static_cast<size_t>(format.rate) * static_cast<size_t>(format.channels));
    for (int start = 0;;) {
        const int got = codec.Read(block.data(), format.rate, start);
        all.insert(all.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(got) * format.channels);
        start += got;
        if (got < format.rate)
            return all;
    }
}

struct Difference {
    float largest = 0.0f;
    size_t at = 0; // sample index of the largest difference
};

inline Difference Compare(const float* a, const float* b, size_t samples)
{
    Difference d;
    for (size_t i = 0; i < samples; ++i) {
        const float e = std::fabs(a[i] - b[i]);
        if (e > d.largest)
            d = {e, i};
    }
    return d;
}

} // namespace media_test
