// The controller library seen from a client in another process:
// - a console plugged, to the arrival message (the library's 250 ms arrival delay included;
//   target under 300 ms), and unplugged, to the departure message;
// - a knob moved on the console, to its change message (the 8 ms poll bounds it; target under
//   10 ms median), median and 99th percentile.
// A forked child is the client; this process plugs virtual consoles on a bus folder of its own
// (under /tmp), removed at the end, with a shared table of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/devices/VirtualDeviceBus.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/ipc/WindowMessages.h"
#include "rivdongle/SharedTable.h"
#include "tavapi/SharedTable.h"
#include "tavapi/TAVAPI.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 20;
constexpr int kKnobRuns = 300;
constexpr uint32_t kKnob = 512; // deck A's high EQ knob, sub-index 0
constexpr uint32_t kClientMessage = 2261;
constexpr double kTargetMs = 300;
constexpr double kKnobTargetMs = 10;
const platform::ClassGuid kConsoleOne = *platform::ClassGuid::Parse("EAE02A9A-57C2-4A9F-A2AB-06C012014605");

// The monotonic clock in nanoseconds: the same clock in every process of the machine.
int64_t NowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

CTAVInterface* theInterface = nullptr; // the client's

// The client: registers, then writes the clock's reading to the pipe at every arrival and
// departure message, until the pipe closes.
[[noreturn]] void RunClient(int toParent)
{
    const platform::WindowHandle window = platform::CreateWindow(
        [toParent](platform::WindowHandle, uint32_t message, uint32_t wParam, uint32_t) {
            if (message == platform::kLivenessMessage)
                return 1;
            if (message == kClientMessage
                && (wParam == TAV_MSG_DEVICE_ARRIVED || wParam == TAV_MSG_DEVICE_LEFT || wParam == kKnob)) {
                const int64_t stamp[2] = {wParam, NowNs()};
                // An arrived console is opened (its changes go to its openings) before it is told.
                uint16_t handle = 0;
                if (wParam == TAV_MSG_DEVICE_ARRIVED)
                    (void)cdecl_Open(theInterface, 0, &handle);
                if (::write(toParent, stamp, sizeof stamp) != sizeof stamp)
                    ::_exit(0);
            }
            return 0;
        });
    theInterface = window ? CTAVInterface::CreateInterface(window, kClientMessage, TAV_INTERFACE_VERSION, 0) : nullptr;
    if (!theInterface)
        ::_exit(2);
    const int64_t ready[2] = {0, NowNs()};
    if (::write(toParent, ready, sizeof ready) != sizeof ready)
        ::_exit(0);
    for (;;)
        if (const auto message = platform::GetMessage(100ms))
            platform::DispatchMessage(*message);
}

void Report(const char* what, std::vector<double> ms, double targetMs)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    std::printf("%-34s runs %3zu  median %6.2f ms  p99 %6.2f ms  max %6.2f ms  (target %3.0f ms, median ratio %.2f)\n",
        what, ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), targetMs, ms[ms.size() / 2] / targetMs);
}

} // namespace

int main()
{
    char folderTemplate[] = "/tmp/mixora-tav-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    const std::string bus = folder + "/bus";
    ::setenv("MIXORA_DEVICE_BUS_DIR", bus.c_str(), 1);
    ::setenv("MIXORA_SHARED_NAMESPACE", ("bench-" + std::to_string(::getpid())).c_str(), 1);
    if (const std::string error = platform::PrepareVirtualBusFolder(bus); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return 1;
    const pid_t client = ::fork();
    if (client == 0) {
        ::close(pipeEnds[0]);
        RunClient(pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    // The client's next stamp; false when none comes within 5 s.
    const auto next = [&](int64_t (&stamp)[2]) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        return ::poll(&readable, 1, 5000) == 1 && ::read(pipeEnds[0], stamp, sizeof stamp) == sizeof stamp;
    };
    int64_t stamp[2];
    if (!next(stamp)) {
        std::fprintf(stderr, "the client did not start\n");
        return 1;
    }
    std::vector<double> arrivals, departures;
    for (int run = 0; run < kRuns; ++run) {
        const int64_t plugged = NowNs();
        auto device = platform::VirtualDevice::Plug(bus, {kConsoleOne, 0xB7E4, 0xC101, 7});
        if (!device.device || !next(stamp) || stamp[0] != TAV_MSG_DEVICE_ARRIVED)
            break;
        arrivals.push_back(static_cast<double>(stamp[1] - plugged) / 1e6);
        const int64_t unplugged = NowNs();
        device.device->Unplug();
        if (!next(stamp) || stamp[0] != TAV_MSG_DEVICE_LEFT)
            break;
        departures.push_back(static_cast<double>(stamp[1] - unplugged) / 1e6);
    }
    // A console stays plugged and opened; its knob moves from here.
    std::vector<double> knobs;
    auto console = platform::VirtualDevice::Plug(bus, {kConsoleOne, 0xB7E4, 0xC101, 8});
    std::vector<uint8_t> report(20, 0);
    if (console.device && console.device->SetInputReport(report.data(), report.size()) && next(stamp)
        && stamp[0] == TAV_MSG_DEVICE_ARRIVED) {
        // The library's first read of a console only takes its controls in: let it happen.
        std::this_thread::sleep_for(100ms);
        for (int run = 0; run < kKnobRuns; ++run) {
            // Moves come at any time of the library's 8 ms poll, as a hand moves a knob.
            std::this_thread::sleep_for(std::chrono::microseconds((run * 7919) % 8000));
            report[1 + 9] = static_cast<uint8_t>(run % 200 + 1);
            const int64_t moved = NowNs();
            console.device->SetInputReport(report.data(), report.size());
            if (!next(stamp) || stamp[0] != kKnob)
                break;
            knobs.push_back(static_cast<double>(stamp[1] - moved) / 1e6);
        }
    }
    ::kill(client, SIGTERM);
    ::waitpid(client, nullptr, 0);
    const std::string space = std::string("@") + std::getenv("MIXORA_SHARED_NAMESPACE");
    platform::SharedMemory::Remove(tavapi::kSharedTableName + space);
    platform::NamedMutex::Remove(tavapi::kSharedMutexName + space);
    platform::SharedMemory::Remove(rivdongle::kSharedTableName + space);
    platform::NamedMutex::Remove(rivdongle::kSharedMutexName + space);
    std::string remove = "rm -rf '" + folder + "'";
    [[maybe_unused]] const int removed = std::system(remove.c_str());
    Report("plug to arrival message", arrivals, kTargetMs);
    Report("unplug to departure message", departures, kTargetMs);
    Report("knob moved to change message", knobs, kKnobTargetMs);
    return arrivals.size() == kRuns ? 0 : 1;
}
