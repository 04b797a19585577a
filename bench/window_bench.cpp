// Window benchmark: how long the program takes to show its window, how long a skin takes to load,
// and what one full repaint of the window costs, each beside its target.
//
//   window_bench [RUNS]     (default 5 start-ups per case; 20 skin loads and 100 repaints)
//
// Start-up: the real program is started from the repository (the application folder) with a fresh
// home folder, once with no song database and once with a database of 20000 songs, and the wall
// time from starting it to its window "Mixora" being mapped is taken; it is then ended with
// SIGTERM and waited for. Skin load and repaint: a window made in this process loads the default
// skin, then is refreshed and updated in full.
//
// Starts a virtual display of its own (xvfb-run -a, one 1280 x 1024 x 24 screen) and runs itself
// on it; running it under another xvfb-run does no harm. Needs xvfb and xauth, and the program built.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/init.h>

#include "library/CSongDatabase.h"
#include "OwnDisplay.h"
#include "skin/SkinWindow.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kSkin = "skins/Mixora - White.xml";
constexpr const char* kTitle = "Mixora";
constexpr int kSongs = 20000;
constexpr int kSkinLoads = 20;
constexpr int kRepaints = 100;
constexpr auto kShowTimeout = std::chrono::seconds(30);
constexpr auto kEndTimeout = std::chrono::seconds(60);

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Figures {
    double best = -1, median = -1;
    int count = 0;
};

Figures Summarise(std::vector<double> samples)
{
    Figures figures;
    figures.count = static_cast<int>(samples.size());
    if (samples.empty())
        return figures;
    std::sort(samples.begin(), samples.end());
    figures.best = samples.front();
    const size_t middle = samples.size() / 2;
    figures.median = samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
    return figures;
}

// Windows that vanish while they are looked at are no error here.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// True when a viewable window titled `title` is at or below `window`.
bool ShowsWindow(Display* display, Window window, const char* title)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            const bool same = std::strcmp(name, title) == 0;
            XFree(name);
            if (same)
                return true;
        }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
        found = ShowsWindow(display, children[i], title);
    if (children != nullptr)
        XFree(children);
    return found;
}

// Waits for `pid` to end, sending SIGKILL when it has not after the bound.
void Reap(pid_t pid)
{
    const auto deadline = Clock::now() + kEndTimeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "window_bench: the program did not end after SIGTERM; killed\n");
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts the program with `home` as its home folder and returns the milliseconds until its window
// is mapped; -1 when it ended first or did not show it in time (its output is then printed).
double TimeStartUp(Display* display, const fs::path& home)
{
    const std::string log = (home / "program.log").string();
    const std::vector<std::string> environment = {
        "HOME=" + home.string() + "/",
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "DISPLAY=" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""),
        "XAUTHORITY=" + std::string(std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : ""),
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "JACK_NO_START_SERVER=1",
    };
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(MIXORA_APP), const_cast<char*>("--messages-to-stderr"), nullptr};

    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::chdir(MIXORA_SOURCE_DIR) != 0)
            ::_exit(126);
        if (std::freopen(log.c_str(), "w", stdout) == nullptr || ::dup2(::fileno(stdout), 2) < 0)
            ::_exit(126);
        ::execve(MIXORA_APP, argv, envp.data());
        ::_exit(127);
    }
    double shown = -1;
    const Window root = DefaultRootWindow(display);
    while (Clock::now() - start < kShowTimeout) {
        if (ShowsWindow(display, root, kTitle)) {
            shown = Milliseconds(Clock::now() - start);
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "window_bench: the program ended before showing its window:\n");
            std::ifstream in(log);
            std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (shown < 0)
        std::fprintf(stderr, "window_bench: no window shown within %lld s\n",
            static_cast<long long>(kShowTimeout.count()));
    ::kill(pid, SIGTERM);
    Reap(pid);
    // The next start must not find this one's window still mapped.
    while (ShowsWindow(display, root, kTitle))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return shown;
}

// A song database of `count` songs as the library writes it: paths, tempi, lengths, a few cues.
bool WriteDatabase(const fs::path& file, int count)
{
    CSongDatabase database;
    database.Load((file.string() + ".absent"));
    for (int i = 0; i < count; ++i) {
        SongRecord record;
        record.path = "/home/dj/Music/Artist " + std::to_string(i % 700) + "/Album " + std::to_string(i % 53)
            + "/" + std::to_string(i % 17 + 1) + " - Track number " + std::to_string(i) + ".mp3";
        record.duration = 120 + i % 360;
        record.tempo = 80.0f + static_cast<float>(i % 900) / 10.0f;
        record.currentCue = i % 3;
        for (int cue = 0; cue < i % 5; ++cue)
            record.cues[static_cast<size_t>(cue)] = 44100 * (cue + 1) * 8;
        database.Put(record);
    }
    return database.Save(file.string()) == 1;
}

Figures StartUps(Display* display, const fs::path& work, const char* name, const fs::path& database, int runs)
{
    std::vector<double> samples;
    for (int run = 0; run < runs; ++run) {
        const fs::path home = work / (std::string(name) + "-" + std::to_string(run));
        fs::create_directories(home);
        if (!database.empty()) {
            fs::create_directories(home / "Mixora Data" / "Database");
            fs::copy_file(database, home / "Mixora Data" / "Database" / kSongDatabaseFileName);
        }
        const double shown = TimeStartUp(display, home);
        if (shown < 0)
            break;
        samples.push_back(shown);
    }
    return Summarise(samples);
}

// Counts every paint event any window of the process receives.
class PaintCounter : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == wxEVT_PAINT)
            ++paints;
        return Event_Skip;
    }
    long paints = 0;
};

void PrintRow(const char* what, const Figures& figures, double target)
{
    if (figures.count == 0) {
        std::printf("%-30s %10s %10s %10.0f %8s\n", what, "failed", "failed", target, "-");
        return;
    }
    std::printf("%-30s %10.2f %10.2f %10.0f %8.2f   (%d runs)\n", what, figures.best, figures.median, target,
        figures.median / target, figures.count);
}

} // namespace

int main(int argc, char** argv)
{
    RunOnOwnDisplay(argc, argv, "window_bench");
    const int runs = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 100) : 5;
    XSetErrorHandler(&IgnoreXError);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_bench: no display\n");
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("mixora-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path database = work / "db.vyx";
    if (!WriteDatabase(database, kSongs)) {
        std::fprintf(stderr, "window_bench: could not write the song database\n");
        fs::remove_all(work);
        return 1;
    }
    const Figures empty = StartUps(display, work, "empty", {}, runs);
    const Figures full = StartUps(display, work, "songs", database, runs);
    XCloseDisplay(display);

    // The skin and the repaint, in this process on the same display.
    wxApp::SetInstance(new wxApp());
    int toolkitArgc = 1; // the benchmark's own arguments are not the toolkit's
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "window_bench: the toolkit could not start\n");
        fs::remove_all(work);
        return 1;
    }
    wxTheApp->CallOnInit();
    PaintCounter counter;
    wxEvtHandler::AddFilter(&counter);
    auto* window = new SkinWindow("Mixora bench", wxPoint(0, 0), wxSize(400, 400), [](int, int) {});
    const std::string skin = std::string(MIXORA_SOURCE_DIR) + "/" + kSkin;
    std::vector<double> loads;
    for (int i = 0; i < kSkinLoads; ++i) {
        const auto start = Clock::now();
        const bool loaded = window->LoadSkin(skin);
        const auto end = Clock::now();
        if (!loaded) {
            std::fprintf(stderr, "window_bench: '%s' did not load\n", skin.c_str());
            break;
        }
        loads.push_back(Milliseconds(end - start));
        wxTheApp->Yield(true);
    }
    // Let the window be mapped and painted once before the repaints are timed.
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> repaints;
    const long paintsBefore = counter.paints;
    for (int i = 0; i < kRepaints && !loads.empty(); ++i) {
        const auto start = Clock::now();
        window->Refresh();
        window->Update();
        repaints.push_back(Milliseconds(Clock::now() - start));
    }
    const long paints = counter.paints - paintsBefore;
    const wxSize size = window->GetClientSize();
    window->CloseNow();
    wxTheApp->Yield(true);
    wxEvtHandler::RemoveFilter(&counter);
    wxEntryCleanup();
    fs::remove_all(work);

    std::printf("Mixora window benchmark; milliseconds\n");
    std::printf("%-30s %10s %10s %10s %8s\n", "", "best", "median", "target", "med/tgt");
    PrintRow("start-up, empty database", empty, 1000);
    PrintRow("start-up, 20000 songs", full, 2000);
    PrintRow("skin load", Summarise(loads), 200);
    PrintRow("full repaint", Summarise(repaints), 16);
    std::printf("start-up: spawn to the window mapped, fresh home folder each run, then SIGTERM;\n"
                "skin load: LoadSkin(\"%s\"), %d times; full repaint: Refresh(); Update(); of the\n"
                "%d x %d window, %d times (%.1f paint events each, the frame and its visible controls)\n",
        kSkin, kSkinLoads, size.x, size.y, kRepaints,
        repaints.empty() ? 0.0 : static_cast<double>(paints) / static_cast<double>(repaints.size()));
    return 0;
}
