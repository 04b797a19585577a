// The helper process that decodes a file before the framework codecs are trusted with it, and
// how the reader follows its verdicts.
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "codecs/CAudioFileReader.h"
#include "codecs/CDecoderWAV.h"
#include "codecs/CVIMDirectShowDecoder.h"
#include "codecs/HelperProcessProbe.h"
#include "codecs/HostileFiles.h"
#include "codecs/PcmFixtures.h"

namespace {

using Kind = ProbeVerdict::Kind;
using std::chrono::milliseconds;

// Generous limits: a passing check never comes near them.
const HelperProcessProbe::Limits kRelaxed{milliseconds(60000), milliseconds(120000)};

// Packs what stat reports into the identity the probe remembers a verdict by: device, inode, size,
// and the modification time in nanoseconds. For example, an mtime of 5 s and 250 ns gives
// 5000000250. Rewriting a file changes its size or mtime, so the rewritten file gets a new
// identity.
FileIdentity IdentityOf(const std::string& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec};
}

// A helper written as a shell script; it is run as `helper -- FILE`.
std::string WriteHelper(const TempFolder& folder, const std::string& name, const std::string& body)
{
    const std::string path = folder / name;
    // The shebang line makes the kernel run the body with /bin/sh, so each test case only has to
    // give the shell commands.
    WriteTextFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// 16-bit stereo silence at 44100 Hz.
std::string WriteWav(const TempFolder& folder, const std::string& name, int frames)
{
    const std::string path = folder / name;
    // Each frame takes 4 bytes (2 channels of 16 bits), so 1000 frames is 4000 zero bytes of
    // sample data.
    WavFile(1, 2, 44100, 16, std::vector<uint8_t>(static_cast<size_t>(frames) * 4)).WriteTo(path);
    return path;
}

// A probe that answers what it is told and counts the questions.
class ScriptedProbe final : public DecoderProbe {
public:
    explicit ScriptedProbe(ProbeVerdict verdict)
        : verdict_(std::move(verdict))
    { }
    // Ignores the path and identity and always gives back the same verdict. It counts each call so
    // that tests can see how often the reader asked.
    ProbeVerdict Check(const std::string&, const FileIdentity&) override
    {
        ++checks;
        return verdict_;
    }
    // Public so that a test can read the count directly after the reader is done.
    int checks = 0;

private:
    ProbeVerdict verdict_;
};

} // namespace

// Each case writes its own shell helper and checks the same WAV with it. It expects a verdict
// kind, plus a substring in the codec name for kDecoded or in the reason otherwise.
TEST(HelperProcessProbe, FollowsWhatTheHelperSaysAndHowItEnds)
{
    TempFolder folder;
    const std::string song = WriteWav(folder, "song.wav", 1000);
    // Going by the expected reasons, 300 ms is how long a helper may go without showing progress,
    // and 2000 ms is the limit on the whole run.
    const HelperProcessProbe::Limits quick{milliseconds(300), milliseconds(2000)};
    const struct {
        const char* name;
        std::string helper;
        HelperProcessProbe::Limits limits;
        Kind kind;
        // An empty string matches any text, because find("") returns 0.
        const char* words; // in the codec name (kDecoded) or the reason (kRefused)
    } cases[] = {
        {"decoded", WriteHelper(folder, "decoded", "echo progress 10; echo decoded SomeCodec 1234"), kRelaxed,
            Kind::kDecoded, "SomeCodec"},
        {"not decodable", WriteHelper(folder, "none", "echo not-decodable"), kRelaxed, Kind::kNotDecodable, ""},
        {"crashed", WriteHelper(folder, "crash", "kill -SEGV $$"), kRelaxed, Kind::kRefused,
            "a decoding library crashed on it (signal 11, SIGSEGV)"},
        {"aborted after its verdict", WriteHelper(folder, "abort", "echo not-decodable; kill -ABRT $$"), kRelaxed,
            Kind::kRefused, "SIGABRT"},
        {"failed", WriteHelper(folder, "fail", "exit 3"), kRelaxed, Kind::kRefused, "exit status was 3"},
        {"no verdict", WriteHelper(folder, "mute", "echo hello"), kRelaxed, Kind::kRefused, "without a verdict"},
        {"silent", WriteHelper(folder, "silent", "exec sleep 60"), quick, Kind::kRefused,
            "no sign of progress"},
        {"never done", WriteHelper(folder, "busy", "while :; do echo progress 1; sleep 0.05; done"), quick,
            Kind::kRefused, "took longer than 2 s"},
        {"missing", "", kRelaxed, Kind::kRefused, "mixora-probe is missing"},
        {"not a program", folder / "song.wav", kRelaxed, Kind::kRefused, "cannot start"},
    };
    for (const auto& c : cases) {
        // A fresh probe per case keeps a verdict remembered from an earlier case from answering
        // this one.
        HelperProcessProbe probe(c.helper, c.limits);
        const ProbeVerdict verdict = probe.Check(song, IdentityOf(song));
        EXPECT_EQ(verdict.kind, c.kind) << c.name << ": " << verdict.reason;
        const std::string& words = verdict.kind == Kind::kDecoded ? verdict.codec : verdict.reason;
        EXPECT_NE(words.find(c.words), std::string::npos) << c.name << ": " << words;
        if (verdict.kind == Kind::kDecoded) {
            // 1234 is the count that the "decoded" helper prints after the codec name. Only that
            // case gets here.
            EXPECT_EQ(verdict.frames, 1234);
        }
    }
}

// A file is decoded by a helper once; a changed file, or one refused by a time limit, again.
TEST(HelperProcessProbe, RemembersWhatAFileDecided)
{
    TempFolder folder;
    const std::string runs = folder / "runs";
    const std::string song = WriteWav(folder, "song.wav", 1000);
    const std::string other = WriteWav(folder, "other.wav", 1000);
    HelperProcessProbe probe(
        WriteHelper(folder, "counting", "echo run >> '" + runs + "'; echo decoded SomeCodec 1000"), kRelaxed);
    // Each helper run appends "run\n", which is 4 bytes, so the file's length divided by 4 counts
    // the runs.
    const auto runCount = [&] { return ReadTextFile(runs).size() / 4; };
    EXPECT_EQ(probe.Check(song, IdentityOf(song)).kind, Kind::kDecoded);
    // The second check of an unchanged file is answered from memory, so the helper still has run
    // only once.
    EXPECT_EQ(probe.Check(song, IdentityOf(song)).kind, Kind::kDecoded);
    EXPECT_EQ(runCount(), 1u);
    // A different file has a different identity, so it gets its own run.
    EXPECT_EQ(probe.Check(other, IdentityOf(other)).kind, Kind::kDecoded);
    EXPECT_EQ(runCount(), 2u);
    // Rewriting with 2000 frames doubles the sample data from 4000 to 8000 bytes. The identity
    // changes, so the next check runs the helper again.
    WriteWav(folder, "song.wav", 2000);
    EXPECT_EQ(probe.Check(song, IdentityOf(song)).kind, Kind::kDecoded);
    EXPECT_EQ(runCount(), 3u);

    HelperProcessProbe stalling(WriteHelper(folder, "stalling", "echo run >> '" + runs + "'; exec sleep 60"),
        {milliseconds(200), milliseconds(1000)});
    EXPECT_EQ(stalling.Check(song, IdentityOf(song)).kind, Kind::kRefused);
    EXPECT_EQ(stalling.Check(song, IdentityOf(song)).kind, Kind::kRefused);
    // Refusals by a time limit are not remembered: both checks ran the helper, and 3 + 2 gives 5.
    EXPECT_EQ(runCount(), 5u);
}

// The real helper decodes what the framework codecs read and survives, or is refused on, what
// crashes them; the screen that normally keeps these files from it is not in the way here.
TEST(HelperProcessProbe, TheHelperDecodesFilesWholeOrTheyAreRefused)
{
    TempFolder folder;
    HelperProcessProbe probe(MIXORA_PROBE_TOOL, kRelaxed);
    const std::string song = WriteWav(folder, "song.wav", 100000);
    const ProbeVerdict good = probe.Check(song, IdentityOf(song));
    ASSERT_EQ(good.kind, Kind::kDecoded) << good.reason;
    EXPECT_EQ(good.codec, "CVIMDirectShowDecoder");
    // The helper has to report the exact frame count it decoded, here all 100000.
    EXPECT_EQ(good.frames, 100000);
    const std::string text = folder / "words.txt";
    WriteTextFile(text, "no sound at all\n");
    // A file with no sound counts as not decodable, which is not the same as a refusal.
    EXPECT_EQ(probe.Check(text, IdentityOf(text)).kind, Kind::kNotDecodable);
    for (const hostile::File& file : hostile::Write(folder)) {
        // Only files the hostile set expects to be refused (maxFrames < 0) are checked, apart from
        // the two skipped by name. Any verdict but kDecoded passes.
        if (file.maxFrames >= 0 || file.name == "fifo.wav" || file.name == "zero.wav")
            continue;
        const ProbeVerdict verdict = probe.Check(file.path, IdentityOf(file.path));
        EXPECT_NE(verdict.kind, Kind::kDecoded) << file.name;
    }
}

// The framework codec comes before the WAV codec. Each case shows which codec the reader settles
// on for a given probe verdict, and what length it reports.
TEST(CAudioFileReaderProbe, FrameworkCodecsGetOnlyTheFilesTheProbeDecodedWithThem)
{
    TempFolder folder;
    const std::string song = WriteWav(folder, "song.wav", 44100);
    const auto decoded = [](const char* codec, int64_t frames) {
        // Builds a kDecoded verdict with the given codec name and frame count and an empty reason.
        return ProbeVerdict{Kind::kDecoded, codec, frames, ""};
    };
    const struct {
        const char* name;
        ProbeVerdict verdict;
        const char* codec; // the chosen codec; "" when the file is refused
        int32_t length;
        const char* refusal;
    } cases[] = {
        {"decoded by the framework", decoded("CVIMDirectShowDecoder", 44100), "CVIMDirectShowDecoder", 44100, ""},
        {"fewer frames decoded than stated", decoded("CVIMDirectShowDecoder", 1000), "CVIMDirectShowDecoder", 1000,
            ""},
        {"decoded by another framework", decoded("CVIMQuickTimeDecoder", 44100), "CDecoderWAV", 44100, ""},
        {"not decodable", ProbeVerdict{Kind::kNotDecodable, "", 0, ""}, "CDecoderWAV", 44100, ""},
        {"refused", ProbeVerdict{Kind::kRefused, "", 0, "it crashed"}, "", 0, "it crashed"},
    };
    for (const auto& c : cases) {
        ScriptedProbe probe(c.verdict);
        std::vector<std::unique_ptr<CBaseCodec>> codecs;
        codecs.push_back(std::make_unique<CVIMDirectShowDecoder>());
        codecs.push_back(std::make_unique<CDecoderWAV>());
        // The reader gets the codecs in order and a pointer to the probe. The probe is declared
        // first, so it outlives the reader.
        CAudioFileReader reader(std::move(codecs), &probe);
        SoundFormat format{44100, 2, 32, 32, 0, 0};
        const int opened = reader.Open(song, format, 0, 88200);
        // A case expects a successful open (1) exactly when it names a codec; an empty name means
        // a refusal.
        EXPECT_EQ(opened, *c.codec ? 1 : 0) << c.name;
        EXPECT_STREQ(reader.CodecName(), c.codec) << c.name;
        // With the framework codec chosen, the length is the probe's frame count: 1000 even though
        // the file holds 44100. When the verdict names another codec, or the file is not
        // decodable, the reader passes over the framework codec. The WAV codec then reads all
        // 44100 frames.
        EXPECT_EQ(format.length, opened ? c.length : 0) << c.name;
        EXPECT_EQ(reader.Refusal(), c.refusal) << c.name;
        // Each case asks the probe exactly once, whatever the verdict.
        EXPECT_EQ(probe.checks, 1) << c.name;
    }
}

// A file that a codec before the framework codecs reads is never sent to the probe; one that
// reaches no framework codec at all is refused with the usual words.
TEST(CAudioFileReaderProbe, OnlyFilesThatReachAFrameworkCodecAreProbed)
{
    TempFolder folder;
    const std::string song = WriteWav(folder, "song.wav", 44100);
    const std::string text = folder / "words.txt";
    WriteTextFile(text, "no sound at all\n");
    ScriptedProbe probe(ProbeVerdict{Kind::kRefused, "", 0, "not this time"});
    std::vector<std::unique_ptr<CBaseCodec>> codecs;
    codecs.push_back(std::make_unique<CDecoderWAV>());
    codecs.push_back(std::make_unique<CVIMDirectShowDecoder>());
    CAudioFileReader reader(std::move(codecs), &probe);
    SoundFormat format{44100, 2, 32, 32, 0, 0};
    // The WAV codec comes first and reads this file, so the probe is never asked (checks stays 0).
    ASSERT_EQ(reader.Open(song, format, 0, 88200), 1);
    EXPECT_STREQ(reader.CodecName(), "CDecoderWAV");
    EXPECT_EQ(probe.checks, 0);
    // The reader is closed before it opens another file.
    reader.Close();
    // The text file passes the WAV codec and reaches the framework codec, so the probe is asked.
    // Its reason becomes the reader's refusal.
    EXPECT_EQ(reader.Open(text, format, 0, 88200), 0);
    EXPECT_EQ(reader.Refusal(), "not this time");
    EXPECT_EQ(probe.checks, 1);

    // This reader has no probe and no framework codec. The text file therefore reaches no codec
    // and gets the usual refusal.
    CAudioFileReader alone([] {
        std::vector<std::unique_ptr<CBaseCodec>> wav;
        wav.push_back(std::make_unique<CDecoderWAV>());
        return wav;
    }());
    EXPECT_EQ(alone.Open(text, format, 0, 88200), 0);
    EXPECT_EQ(alone.Refusal(), "no codec can read it");
}
