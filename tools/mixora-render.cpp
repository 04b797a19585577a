// mixora-render: plays a short mix on two decks without a sound card, following a tiny script,
// and records the master bus to a WAV file through the mix recorder.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/CMixRecorder.h"
#include "effects/BuiltInEffects.h"
#include "effects/CEffectDynamics.h"
#include "engine/CAudioRender.h"
#include "engine/CMixer.h"
#include "engine/MixerSetup.h"
#include "engine/CSoundSource.h"
#include "engine/CVIMMixerChannel.h"

namespace {

constexpr int kBufferFrames = 441;  // 10 ms: the script's resolution
// Paging runs every 25th buffer (11025 = 25 × 441), a quarter second at the 44100 frames a second
// main counts in.
constexpr int kPagingFrames = 11025;
// The recorder is flushed every 50th buffer (22050 = 50 × 441), half a second of audio.
constexpr int kFlushFrames = 22050;

void Usage(std::FILE* to)
{
    // The text is a format string, so the percent sign is written %%.
    std::fprintf(to,
                 "usage: mixora-render SCRIPT OUTPUT.wav\n"
                 "Plays a mix on decks A and B without a sound card and records the master bus.\n"
                 "SCRIPT has one command per line: TIME COMMAND [ARGUMENTS], TIME in seconds (ascending);\n"
                 "blank lines and lines starting with # are ignored.\n"
                 "  load A|B FILE          load a file on a deck (decoded and analysed before going on);\n"
                 "                         FILE is the rest of the line, spaces included, or a path in\n"
                 "                         double quotes (to keep spaces at its ends)\n"
                 "  play A|B, pause A|B    start or stop a deck\n"
                 "  pitch A|B UNITS        pitch in hundredths of a percent (800 = +8 %%)\n"
                 "  keylock A|B on|off     key lock\n"
                 "  sync A|B               match the deck's tempo and beat to the other deck, and play\n"
                 "  volume A|B LEVEL       channel fader, 0..127 (127 at start)\n"
                 "  crossfader POSITION    0 = deck A .. 127 = deck B (0 at start)\n"
                 "  fade POSITION SECONDS  move the crossfader to POSITION over SECONDS\n"
                 "  curve VALUE            crossfader curve, -1 (hard switch) .. 125 (50 at start)\n"
                 "  eq A|B low|mid|high DB equaliser band gain\n"
                 "  kill A|B low|mid|high on|off\n"
                 "  filter A|B KNOB        cut-off knob, -64 (low-pass) .. 0 (off) .. 63 (high-pass)\n"
                 "  fx A|B EFFECT on|off   pan, flanger, delay, reverb, echo or phaser\n"
                 "  limiter on|off         the master limiter (on at start, as the program's button)\n"
                 "  stop                   end of the mix\n"
                 "Example:\n"
                 "  0 load A one.mp3\n  0 load B two.ogg\n  0 play A\n  10 sync B\n  10 fade 127 8\n  30 stop\n");
}

// For load, args holds the deck and then the whole path; line is kept for messages.
struct Command {
    double time = 0;
    std::string name;
    std::vector<std::string> args;
    int line = 0;
};

// The path of a load line: the rest of the line without the blanks around it, and without the
// double quotes when it is quoted.
std::string LoadPath(const std::string& rest)
{
    // '  "my song.mp3" ' gives 'my song.mp3'; the quotes go only when they open and close the
    // path, so a lone '"' stays.
    const size_t first = rest.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = rest.find_last_not_of(" \t\r");
    std::string path = rest.substr(first, last - first + 1);
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    return path;
}

// Reads the script; it must end the mix with a stop line.
bool ReadScript(const std::string& path, std::vector<Command>& commands)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "mixora-render: cannot read '%s'\n", path.c_str());
        return false;
    }
    std::string text;
    bool stops = false;
    for (int line = 1; std::getline(in, text); ++line) {
        // Skipped lines still advance line, so messages give the file's own line numbers.
        const size_t start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos || text[start] == '#')
            continue;
        std::istringstream words(text);
        Command command;
        if (!(words >> command.time >> command.name)) {
            std::fprintf(stderr, "mixora-render: line %d: expected TIME COMMAND\n", line);
            return false;
        }
        if (command.name == "load") {
            std::string deck;
            // getline takes the rest of the line after the deck, so the loop below finds nothing
            // more and a path may hold spaces.
            words >> deck;
            command.args.push_back(deck);
            std::string rest;
            std::getline(words, rest);
            command.args.push_back(LoadPath(rest));
        }
        for (std::string word; words >> word;)
            command.args.push_back(word);
        command.line = line;
        // Times are not checked for order: main runs lines in file order, so a line at 5 after one
        // at 10 runs at 10, right after it.
        stops = stops || command.name == "stop";
        commands.push_back(command);
    }
    if (!stops)
        std::fprintf(stderr, "mixora-render: the script has no stop line\n");
    return stops;
}

// Bank positions of the effects the deck buttons switch.
int EffectPosition(const std::string& name)
{
    // Any other name gives 0, which ChannelCommand treats as unknown.
    static const std::pair<const char*, int> kEffects[] = {{"pan", 2},    {"flanger", 5}, {"delay", 8},
                                                          {"reverb", 9}, {"echo", 10},   {"phaser", 11}};
    for (const auto& [effect, position] : kEffects) {
        if (name == effect)
            return position;
    }
    return 0;
}

int Band(const std::string& name)
{
    return name == "low" ? 1 : name == "mid" ? 2 : name == "high" ? 3 : 0;
}

// The program's own chain: decks through their channels into the mixer set up as at start-up,
// then the program's render callback, which runs the master limiter and feeds the recorder.
struct Mix {
    // Member order matters: mixer and limiter are built before render, which is given the mixer
    // here and the limiter in the constructor.
    std::unique_ptr<CSoundSource> decks[2];
    std::unique_ptr<CVIMMixerChannel> channels[2];
    CMixer mixer{22050};
    std::unique_ptr<CEffectDynamics> limiter = effects::CreateMasterLimiter();
    CAudioRender render{mixer, kBufferFrames};
    // fadeEnd below zero means no fade is running; times are seconds of mix time.
    double fadeFrom = 0, fadeTo = 0, fadeStart = 0, fadeEnd = -1;
    // The last position sent to the mixer, so a fade starts from where the crossfader is.
    int crossfader = 0;
    bool stopped = false;

    Mix()
    {
        for (int d = 0; d < 2; ++d) {
            CSoundSource::Environment environment;
            environment.allowanceKB = 4u << 20;
            // No paging thread: pages are loaded on this thread, by LoadDeck and every
            // kPagingFrames in main.
            environment.startPagingThread = false;
            decks[d] = std::make_unique<CSoundSource>(d, environment);
            channels[d] = std::make_unique<CVIMMixerChannel>(d + 1, false);
            channels[d]->SetSource(decks[d].get());
            mixer.AddInput(channels[d].get());
            mixer.SetVolume(d, 127);
        }
        ApplyStartMixerSettings(mixer);
        // Set after the start-up settings so the mixer agrees with crossfader's 0.
        mixer.SetCrossfader(0);
        render.SetLimiter(limiter.get());
        SetLimiter(true);
    }

    // As the program's limiter button: on enables and resets it.
    void SetLimiter(bool on)
    {
        if (on) {
            limiter->Enable();
            limiter->Reset();
        } else {
            limiter->Disable();
        }
    }

    CSoundSource* Deck(const std::string& name) const
    {
        // Either case names a deck; any other word gives null, which Execute uses to tell deck
        // commands from mix-wide ones.
        return name == "A" || name == "a" ? decks[0].get() : name == "B" || name == "b" ? decks[1].get() : nullptr;
    }
};

bool LoadDeck(CSoundSource& deck, const std::string& file)
{
    // The load is finished before the script goes on: paging runs here, analysis is waited for,
    // and 256 frames are rendered into a scratch buffer that never reaches the recorder.
    deck.RequestLoad(file, false);
    deck.PagingRun();
    deck.JoinAnalysis();
    std::vector<float> quiet(2 * 256);
    deck.Render(quiet.data(), 256);
    return deck.IsLoaded();
}

bool ChannelCommand(CVIMMixerChannel& channel, const Command& c)
{
    // A missing argument reads as empty, which stoi and stod reject by throwing; main reports that
    // as a bad argument.
    const auto arg = [&c](size_t i) { return i < c.args.size() ? c.args[i] : std::string(); };
    if (c.name == "filter") {
        channel.SetCutoffKnob(std::stoi(arg(1)));
        return true;
    }
    // An unknown effect falls through to the message below, as the band branch excludes fx.
    if (c.name == "fx" && EffectPosition(arg(1)) > 0) {
        channel.SetEffectOn(EffectPosition(arg(1)), arg(2) == "on");
        return true;
    }
    if (c.name != "fx" && Band(arg(1)) > 0) {
        if (c.name == "eq")
            channel.SetEq(Band(arg(1)), std::stod(arg(2)));
        else
            channel.SetKill(Band(arg(1)), arg(2) == "on");
        return true;
    }
    std::fprintf(stderr, "mixora-render: line %d: unknown band or effect\n", c.line);
    return false;
}

// Carries out one command; false (with a message) when it is not understood.
bool Execute(Mix& mix, const Command& c, double now)
{
    const auto arg = [&c](size_t i) { return i < c.args.size() ? c.args[i] : std::string(); };
    // Looked up for every command, but mix-wide commands are matched before a null deck counts as
    // an error, so their first argument may be a number.
    CSoundSource* deck = mix.Deck(arg(0));
    if (c.name == "stop") {
        mix.stopped = true;
    } else if (c.name == "crossfader" || c.name == "curve") {
        const int value = std::stoi(arg(0));
        if (c.name == "curve")
            mix.mixer.SetCurve(value);
        else
            mix.mixer.SetCrossfader(mix.crossfader = value);
    } else if (c.name == "limiter") {
        if (arg(0) != "on" && arg(0) != "off") {
            std::fprintf(stderr, "mixora-render: line %d: limiter on|off\n", c.line);
            return false;
        }
        mix.SetLimiter(arg(0) == "on");
    } else if (c.name == "fade") {
        // At 10 s, 'fade 127 8' from position 0 reaches 127 at 18 s; AdvanceFade does the moving.
        mix.fadeFrom = mix.crossfader;
        mix.fadeTo = std::stoi(arg(0));
        mix.fadeStart = now;
        mix.fadeEnd = now + std::stod(arg(1));
    } else if (!deck) {
        std::fprintf(stderr, "mixora-render: line %d: unknown command or deck\n", c.line);
        return false;
    } else if (c.name == "load") {
        if (!LoadDeck(*deck, arg(1))) {
            std::fprintf(stderr, "mixora-render: line %d: cannot load '%s'\n", c.line, arg(1).c_str());
            return false;
        }
    } else if (c.name == "play" || c.name == "pause") {
        deck->SetPlaying(c.name == "play" ? 1 : 0);
    } else if (c.name == "pitch") {
        deck->SetPitch(std::stoi(arg(1)));
    } else if (c.name == "keylock") {
        deck->SetKeyLock(arg(1) == "on");
    } else if (c.name == "sync") {
        deck->Sync(*mix.Deck(deck == mix.decks[0].get() ? "B" : "A"));
    } else if (c.name == "volume") {
        mix.mixer.SetVolume(deck == mix.decks[0].get() ? 0 : 1, std::stoi(arg(1)));
    } else if (c.name == "eq" || c.name == "kill" || c.name == "filter" || c.name == "fx") {
        return ChannelCommand(*mix.channels[deck == mix.decks[0].get() ? 0 : 1], c);
    } else {
        std::fprintf(stderr, "mixora-render: line %d: unknown command '%s'\n", c.line, c.name.c_str());
        return false;
    }
    return true;
}

void AdvanceFade(Mix& mix, double now)
{
    if (mix.fadeEnd < 0)
        return;
    // t is the elapsed share, capped at 1; a fade of zero or negative length jumps at once. From 0
    // to 127 over 10..18 s, at 12 s t is 0.25 and the position lround(31.75) = 32.
    const double t = mix.fadeEnd > mix.fadeStart ? std::min((now - mix.fadeStart) / (mix.fadeEnd - mix.fadeStart), 1.0) : 1.0;
    const auto position = static_cast<int>(std::lround(mix.fadeFrom + (mix.fadeTo - mix.fadeFrom) * t));
    if (position != mix.crossfader)
        mix.mixer.SetCrossfader(mix.crossfader = position);
    if (t >= 1.0)
        mix.fadeEnd = -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        return 0;
    }
    std::vector<Command> commands;
    // A wrong argument count, or a script that cannot be read, parsed or lacks a stop, gives the
    // usage and 64.
    if (argc != 3 || !ReadScript(argv[1], commands)) {
        Usage(stderr);
        return 64;
    }
    Mix mix;
    CMixRecorder recorder;
    if (!recorder.StartRecording(argv[2])) {
        std::fprintf(stderr, "mixora-render: cannot create '%s'\n", argv[2]);
        return 1;
    }
    // The render callback feeds the recorder, so it is attached before the first Render.
    mix.render.SetRecorder(&recorder);
    std::vector<float> output(2 * kBufferFrames);
    size_t next = 0;
    int status = 0;
    // The buffer on which stop runs is still rendered: 'stop' at 30 s ends the recording at frame
    // 1323441.
    for (int64_t frame = 0; !mix.stopped; frame += kBufferFrames) {
        const double now = static_cast<double>(frame) / 44100.0;
        // All lines due by this buffer's start run in file order before it is rendered; 1e-9 keeps
        // a time like 0.01 from missing its buffer to rounding. The first failure stops further
        // lines.
        for (; next < commands.size() && commands[next].time <= now + 1e-9 && status == 0; ++next) {
            try {
                status = Execute(mix, commands[next], now) ? 0 : 2;
            } catch (const std::exception&) {
                std::fprintf(stderr, "mixora-render: line %d: bad argument\n", commands[next].line);
                status = 2;
            }
        }
        // A failed line ends the mix before this buffer is rendered; a failed flush ends it here
        // on the next pass.
        if (status != 0)
            break;
        AdvanceFade(mix, now);
        if (frame % kPagingFrames == 0) {
            for (auto& deck : mix.decks)
                deck->PagingRun();
        }
        // The output buffer is discarded; what is recorded is what the render hands the recorder.
        mix.render.Render(output.data(), kBufferFrames, 2);
        if (frame % kFlushFrames == 0 && !recorder.Flush(std::chrono::seconds(30)))
            status = 1;
    }
    // Stopped even after a failure; a write error then returns 1 over any other status.
    recorder.StopRecording();
    if (recorder.WriteError()) {
        std::fprintf(stderr, "mixora-render: writing '%s' failed\n", argv[2]);
        return 1;
    }
    return status;
}
