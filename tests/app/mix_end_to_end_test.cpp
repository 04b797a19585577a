// A DJ's first mix, end to end: the program started as a user starts it on a virtual display,
// playing through a JACK server on the dummy driver, is driven with the pointer and the keyboard
// (xdotool) while jack_rec records its outputs. Two tracks are loaded through the load buttons'
// file dialogs, deck A plays, deck B is synced and plays, the crossfader is dragged from A to B,
// deck B's low band is killed and its filter turned, and the mix is recorded through the record
// button. The recording of the outputs then tells what was heard at each step: A (2 kHz) alone,
// both, B (3 kHz) alone, B without its bass (110 Hz), B low-passed. Screenshots of every step are
// kept when the test fails.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "WaitUntil.h"
#include "app/WindowSession.h"
#include "codecs/PcmFixtures.h"
#include "engine/JackServerFixture.h"
#include "skin/ControlLooks.h"
#include "skin/SkinElements.h"
#include "skin/SkinFile.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

// A stereo 16-bit track of two tones.
void WriteTones(const std::string& path, double low, double high, double seconds)
{
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<int16_t> samples(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples[2 * i] = samples[2 * i + 1]
            = static_cast<int16_t>(std::lround(7000 * (std::sin(2 * M_PI * low * t) + std::sin(2 * M_PI * high * t))));
    }
    WavFile(1, 2, kRate, 16, Int16Samples(samples)).WriteTo(path);
}

// The skin's rectangle of an action (the first element that names it).
skin::ControlBounds Bounds(const std::string& action)
{
    const auto document = skin::ReadSkinFile(MIXORA_SOURCE_DIR "/skins/Mixora - White.xml");
    if (document) {
        for (const skin::SkinElement& element : document->elements) {
            if (element.action != action)
                continue;
            const skin::ElementUse use = skin::ClassifyElement(element);
            skin::AttributeList attributes = element.attributes;
            return std::visit(
                [](const auto& look) {
                    if constexpr (requires { look.bounds; })
                        return look.bounds;
                    else
                        return skin::ControlBounds{};
                },
                skin::ReadControlLook(use.control, attributes));
        }
    }
    return {};
}

// The first channel of a WAV file of 16 or 32-bit integers or 32-bit floats, or nothing.
std::vector<float> ReadFirstChannel(const std::string& path, int& channels)
{
    const std::string data = ReadTextFile(path);
    std::vector<float> samples;
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return samples;
    int format = 0, bits = 0;
    channels = 0;
    for (size_t at = 12; at + 8 <= data.size();) {
        const std::string id = data.substr(at, 4);
        uint32_t size = 0;
        std::memcpy(&size, data.data() + at + 4, 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= data.size()) {
            uint16_t tag = 0, count = 0, depth = 0;
            std::memcpy(&tag, data.data() + body, 2);
            std::memcpy(&count, data.data() + body + 2, 2);
            std::memcpy(&depth, data.data() + body + 14, 2);
            format = tag;
            channels = count;
            bits = depth;
        } else if (id == "data" && channels > 0) {
            // A recorder stopped by a signal leaves the length 0: the data then runs to the end.
            const size_t end = size == 0 ? data.size() : std::min(data.size(), body + static_cast<size_t>(size));
            const size_t step = static_cast<size_t>(channels) * static_cast<size_t>(bits / 8);
            for (size_t p = body; step > 0 && p + step <= end; p += step) {
                if ((format == 3 || format == 0xFFFE) && bits == 32) {
                    float value = 0;
                    std::memcpy(&value, data.data() + p, 4);
                    samples.push_back(value);
                } else if (format == 1 && bits == 16) {
                    int16_t value = 0;
                    std::memcpy(&value, data.data() + p, 2);
                    samples.push_back(static_cast<float>(value) / 32768.0f);
                } else if (format == 1 && bits == 32) {
                    int32_t value = 0;
                    std::memcpy(&value, data.data() + p, 4);
                    samples.push_back(static_cast<float>(value / 2147483648.0));
                }
            }
            break;
        }
        at = body + size + (size & 1);
    }
    return samples;
}

// The level (RMS) of the part of `samples` between `from` and `to` seconds that lies within
// `low` to `high` Hz, from a sum of single-frequency (Goertzel) measurements 5 Hz apart.
double BandLevel(const std::vector<float>& samples, double from, double to, double low, double high)
{
    const auto begin = static_cast<size_t>(std::max(from, 0.0) * kRate);
    const auto end = std::min(samples.size(), static_cast<size_t>(std::max(to, 0.0) * kRate));
    if (end <= begin + 4096)
        return -1;
    const size_t n = std::min<size_t>(end - begin, 16384);
    double power = 0;
    for (double f = low; f <= high; f += 5) {
        const double w = 2 * M_PI * f / kRate, coefficient = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
            const double s = samples[begin + i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        power += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
    return std::sqrt(power) / static_cast<double>(n);
}

class MixSession {
public:
    MixSession(const TempFolder& folder, WindowSession& session)
        : folder_(folder)
        , session_(session)
        , x_(session.Value("X"))
        , y_(session.Value("Y"))
    { }

    // Clicks the middle of an action's control.
    void Click(const std::string& action) const
    {
        const skin::ControlBounds b = Bounds(action);
        session_.Run("xdotool mousemove " + std::to_string(x_ + b.x + b.width / 2) + " "
            + std::to_string(y_ + b.y + b.height / 2) + " click 1");
    }
    // Presses at (`fromX`, `fromY`) of the window, moves to (`toX`, `toY`) in small steps, releases;
    // one step at a time, as a hand moves (the toolkit folds a burst of motion into its last).
    void Drag(int fromX, int fromY, int toX, int toY) const
    {
        session_.Run("xdotool mousemove " + std::to_string(x_ + fromX) + " " + std::to_string(y_ + fromY)
            + " mousedown 1");
        for (int step = 1; step <= 10; ++step) {
            session_.Run("xdotool mousemove " + std::to_string(x_ + fromX + (toX - fromX) * step / 10) + " "
                + std::to_string(y_ + fromY + (toY - fromY) * step / 10));
        }
        session_.Run("xdotool mouseup 1");
    }
    [[nodiscard]] int ShownWindows() const
    {
        const std::string ids = session_.Output("xdotool search --onlyvisible --name '.'");
        return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
    }
    // A file dialog opened by `action`'s button, answered with a path typed into it; what went
    // wrong, or "" when the dialog came and went.
    [[nodiscard]] std::string AnswerFileDialog(const std::string& action, const std::string& path) const
    {
        const int before = ShownWindows();
        Click(action);
        if (!WaitUntil([&] { return ShownWindows() > before; }, std::chrono::seconds(20))) {
            const skin::ControlBounds b = Bounds(action);
            return "no dialog after a click at " + std::to_string(x_ + b.x + b.width / 2) + ","
                + std::to_string(y_ + b.y + b.height / 2) + "; windows: " + std::to_string(ShownWindows());
        }
        // The path is pasted whole into the location field (Ctrl+L), as typing it key by key races
        // with the field's completion. The dialog takes the keyboard once it is ready: keys sent
        // before that are lost, so this is done again while the dialog stays.
        WriteTextFile(folder_ / "clipboard.txt", path);
        session_.Run("xclip -selection clipboard -i '" + (folder_ / "clipboard.txt") + "'");
        for (int tries = 0; tries < 5; ++tries) {
            session_.Run("xdotool key ctrl+l ctrl+a BackSpace ctrl+v");
            session_.Run("xdotool key Return");
            if (WaitUntil([&] { return ShownWindows() == before; }, std::chrono::seconds(4)))
                return {};
        }
        session_.Screenshot("mix-end-to-end-dialog.png");
        return "the dialog stayed (mix-end-to-end-dialog.png)";
    }
    // Waits until the picture of an action's control differs from what it was.
    bool WaitForChange(const std::string& action, const std::string& before) const
    {
        return WaitUntil([&] { return Picture(action) != before; }, std::chrono::seconds(30));
    }
    [[nodiscard]] std::string Picture(const std::string& action) const
    {
        const skin::ControlBounds b = Bounds(action);
        const std::string crop = std::to_string(b.width) + "x" + std::to_string(b.height) + "+"
            + std::to_string(x_ + b.x) + "+" + std::to_string(y_ + b.y);
        if (!session_.Screenshot(folder_ / "screen.png"))
            return {};
        const auto picture = LoadPicture(folder_ / "screen.png", folder_ / "crop.ppm", crop);
        return picture ? std::string(picture->rgb.begin(), picture->rgb.end()) : std::string();
    }
    void Keep(const std::string& name) const { session_.Screenshot(folder_ / (name + ".png")); }

private:
    const TempFolder& folder_;
    WindowSession& session_;
    int x_, y_;
};

} // namespace

TEST(MixEndToEnd, TwoDecksCrossfadedKilledFilteredAndRecorded)
{
    JackTestServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    TempFolder folder;
    const std::string home = folder / "home";
    std::filesystem::create_directories(home + "/Mixora Data/Database");
    WriteTextFile(home + "/.asoundrc", "pcm.!default { type null }\n");
    WriteTextFile(home + "/Mixora Data/config.vyc", "@vy_cfg:V01\n@auddev:" + server.Name() + "\n@audev2:\n");
    WriteTones(folder / "deck a.wav", 80, 2000, 90);
    WriteTones(folder / "deck b.wav", 110, 3000, 90);

    WindowSession session(folder, home);
    ASSERT_TRUE(session.WaitForWindow()) << session.Errors();
    const std::string jack = "JACK_DEFAULT_SERVER='" + server.Name() + "' ";
    ASSERT_TRUE(WaitUntil([&] { return session.Output(jack + "jack_lsp").find("mixora:out_2") != std::string::npos; },
        std::chrono::seconds(30)))
        << "the program plays through JACK\n"
        << session.Errors();
    MixSession mix(folder, session);
    bool done = false;
    struct KeepOnFailure {
        const MixSession& mix;
        const TempFolder& folder;
        bool& done;
        ~KeepOnFailure()
        {
            if (done && !testing::Test::HasFailure())
                return;
            for (const char* name : {"loaded", "a-playing", "both-playing", "crossfaded", "killed", "filtered"}) {
                std::error_code ignored;
                std::filesystem::copy_file(folder / (std::string(name) + ".png"),
                    std::string("mix-end-to-end-") + name + ".png", std::filesystem::copy_options::overwrite_existing,
                    ignored);
            }
        }
    } keep{mix, folder, done};

    // Both tracks through the load buttons' file dialogs; a deck shows its remaining time once loaded.
    for (const auto& [load, track, remaining] : {std::tuple{"decka_load", "deck a.wav", "decka_remained"},
             std::tuple{"deckb_load", "deck b.wav", "deckb_remained"}}) {
        const std::string before = mix.Picture(remaining);
        ASSERT_EQ(mix.AnswerFileDialog(load, folder / track), "") << load;
        ASSERT_TRUE(mix.WaitForChange(remaining, before)) << track << " did not load";
    }
    mix.Keep("loaded");

    // Record the program's outputs from here on.
    const std::string recording = folder / "outputs.wav";
    session.Run(jack + "jack_rec -f '" + recording + "' -d 120 -b 32 mixora:out_1 mixora:out_2 > '"
        + (folder / "jack_rec.txt") + "' 2>&1 &");
    ASSERT_TRUE(WaitUntil([&] { return session.Output(jack + "jack_lsp -c").find("jackrec") != std::string::npos; },
        std::chrono::seconds(20)));
    const auto recordStart = Clock::now();
    const auto now = [&] { return std::chrono::duration<double>(Clock::now() - recordStart).count(); };
    // Each state is held for two seconds of music.
    const auto hold = [&] {
        const auto until = Clock::now() + std::chrono::seconds(2);
        WaitUntil([&] { return Clock::now() >= until; }, std::chrono::seconds(5));
    };

    // The mix recorder: started from the record button's save dialog.
    const std::string mixFile = folder / "my mix";
    ASSERT_EQ(mix.AnswerFileDialog("recording", mixFile), "");
    const double mixStart = now();

    mix.Click("decka_play_pause");
    const double aPlays = now();
    hold();
    mix.Keep("a-playing");
    // Deck B started, then synced to A (a sync also starts a stopped deck).
    mix.Click("deckb_play_pause");
    mix.Click("deckb_sync");
    const double bothPlay = now();
    hold();
    mix.Keep("both-playing");
    const skin::ControlBounds fader = Bounds("crossfader");
    const int handle = 16, track = fader.width - handle;
    mix.Drag(fader.x + handle / 2 + track * 63 / 127, fader.y + fader.height / 2, fader.x + fader.width + 40,
        fader.y + fader.height / 2);
    const double bAlone = now();
    hold();
    mix.Keep("crossfaded");
    mix.Click("deckb_kill_low");
    const double killed = now();
    hold();
    mix.Keep("killed");
    const skin::ControlBounds knob = Bounds("deckb_cutoff_filter");
    mix.Drag(knob.x + knob.width / 2, knob.y + knob.height / 2, knob.x + knob.width / 2, knob.y + knob.height / 2 + 60);
    const double filtered = now();
    hold();
    mix.Keep("filtered");
    mix.Click("recording");
    const double mixEnd = now();
    hold();

    session.Run("pkill -INT -f 'jack_rec -f " + recording + "'");
    ASSERT_TRUE(WaitUntil([&] { return session.Output(jack + "jack_lsp").find("jackrec") == std::string::npos; },
        std::chrono::seconds(20)));
    int channels = 0;
    const std::vector<float> heard = ReadFirstChannel(recording, channels);
    ASSERT_EQ(channels, 2) << ReadTextFile(folder / "jack_rec.txt");
    ASSERT_GT(heard.size(), static_cast<size_t>(mixEnd * kRate));

    // The level of deck A's and deck B's high tones (B's pitch may follow A by a few percent),
    // and of B's bass, over the middle of each step.
    const auto a = [&](double from, double to) { return BandLevel(heard, from + 0.5, to - 0.3, 1900, 2100); };
    const auto b = [&](double from, double to) { return BandLevel(heard, from + 0.5, to - 0.3, 2700, 3300); };
    const auto bBass = [&](double from, double to) { return BandLevel(heard, from + 0.5, to - 0.3, 95, 125); };
    const double quiet = 0.002;
    EXPECT_GT(a(aPlays, bothPlay), 10 * quiet) << "deck A is heard";
    EXPECT_LT(b(aPlays, bothPlay), quiet) << "deck B is not playing yet";
    EXPECT_GT(a(bothPlay, bAlone), 10 * quiet) << "both are heard with the crossfader in the middle";
    EXPECT_GT(b(bothPlay, bAlone), 10 * quiet);
    EXPECT_LT(a(bAlone, killed), quiet) << "the crossfader at B leaves A out";
    EXPECT_GT(b(bAlone, killed), 10 * quiet);
    EXPECT_GT(bBass(bAlone, killed), 10 * quiet);
    EXPECT_LT(bBass(killed, filtered), bBass(bAlone, killed) / 20) << "the kill removes the low band";
    EXPECT_GT(b(killed, filtered), 10 * quiet);
    EXPECT_LT(b(filtered, mixEnd), b(killed, filtered) / 10) << "the low-pass filter takes B's high tone away";

    // The mix file: a valid WAV as long as the recording ran.
    int mixChannels = 0;
    const std::vector<float> recorded = ReadFirstChannel(mixFile + ".wav", mixChannels);
    EXPECT_EQ(mixChannels, 2);
    const double seconds = static_cast<double>(recorded.size()) / kRate;
    EXPECT_NEAR(seconds, mixEnd - mixStart, 1.5);
    EXPECT_FALSE(session.Ended()) << session.Errors();
    done = true;
}
