// The virtual device bus between two processes, as the device libraries meet it:
// - report: a simulator process sends an input report stamped with the monotonic clock; a reader
//   process waiting for the next report measures how late it arrives;
// - poll: the cost of one read of the current report (the device libraries poll every 8 ms);
// - arrival: a simulator plugs a device; a window of the other process, registered for the
//   device's class, measures how late the arrival notice is dispatched to it.
// Prints the median and the 99th percentile of each, in microseconds. Runs on a bus folder of its
// own (under /tmp), removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/devices/DeviceNotifications.h"
#include "platform/devices/VirtualDeviceBus.h"
#include "platform/ipc/WindowMessages.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int kReportRuns = 5000;
constexpr int kPollRuns = 20000;
constexpr int kArrivalRuns = 300;
const ClassGuid kConsoleTwo = *ClassGuid::Parse("0270DBE7-9695-4ACE-A1D1-C11761817492");

// The monotonic clock in nanoseconds: the same clock in every process of the machine.
int64_t NowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void Report(const char* what, std::vector<double> micros)
{
    if (micros.empty()) {
        std::printf("%-44s no runs\n", what);
        return;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%-44s runs %6zu  median %7.1f us  p99 %7.1f us  max %8.1f us\n", what, micros.size(),
        micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
}

DeviceBus VirtualBus(const std::string& folder)
{
    std::vector<std::unique_ptr<DeviceBackend>> backends;
    backends.push_back(std::make_unique<VirtualDeviceBackend>(folder));
    return DeviceBus(std::move(backends));
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reader process of the report run: sends "ready", then the latency of each report.
[[noreturn]] void ReadReports(const std::string& folder, const std::string& path, int out)
{
    const DeviceBus bus = VirtualBus(folder);
    DeviceOpenResult opened = bus.Open(path);
    if (!opened.handle)
        ::_exit(1);
    std::vector<double> micros;
    micros.reserve(kReportRuns);
    const char ready = 'r';
    WriteAll(out, &ready, 1);
    uint8_t buffer[kMaxReportSize];
    while (static_cast<int>(micros.size()) < kReportRuns) {
        const IoResult result = opened.handle->ReadNextInputReport(buffer, sizeof buffer, 5000);
        const int64_t now = NowNs();
        if (result.status != DeviceStatus::Ok || result.bytes < sizeof(int64_t)) {
            std::fprintf(
                stderr, "reader: %s after %zu reports\n", DeviceStatusName(result.status), micros.size());
            ::_exit(2);
        }
        int64_t sent = 0;
        std::memcpy(&sent, buffer, sizeof sent);
        micros.push_back(static_cast<double>(now - sent) / 1000.0);
    }
    WriteAll(out, micros.data(), micros.size() * sizeof(double));
    ::_exit(0);
}

std::vector<double> ReportLatency(const std::string& folder)
{
    auto plugged = VirtualDevice::Plug(folder, {kConsoleTwo, 0xB7E4, 0xC102, std::nullopt});
    if (!plugged.device)
        return {};
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(pipeFds[0]);
        ReadReports(folder, plugged.device->Path(), pipeFds[1]);
    }
    ::close(pipeFds[1]);
    char ready = 0;
    std::vector<double> micros(kReportRuns);
    bool ok = ReadAll(pipeFds[0], &ready, 1);
    for (int run = 0; ok && run < kReportRuns; ++run) {
        // Spaced out so that the reader waits for each report, as for a controller's.
        std::this_thread::sleep_for(200us);
        uint8_t report[24] = {};
        const int64_t now = NowNs();
        std::memcpy(report, &now, sizeof now);
        ok = plugged.device->SetInputReport(report, sizeof report);
    }
    ok = ok && ReadAll(pipeFds[0], micros.data(), micros.size() * sizeof(double));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(reader, &status, 0);
    plugged.device->Unplug();
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return micros;
}

std::vector<double> PollCost(const std::string& folder)
{
    auto plugged = VirtualDevice::Plug(folder, {kConsoleTwo, 0xB7E4, 0xC102, std::nullopt});
    if (!plugged.device)
        return {};
    const DeviceBus bus = VirtualBus(folder);
    DeviceOpenResult opened = bus.Open(plugged.device->Path());
    if (!opened.handle)
        return {};
    std::vector<double> micros;
    micros.reserve(kPollRuns);
    uint8_t buffer[kMaxReportSize];
    for (int run = 0; run < kPollRuns; ++run) {
        const int64_t start = NowNs();
        if (opened.handle->ReadInputReport(buffer, sizeof buffer).status != DeviceStatus::Ok)
            return {};
        micros.push_back(static_cast<double>(NowNs() - start) / 1000.0);
    }
    plugged.device->Unplug();
    return micros;
}

// Watcher process of the arrival run: a window registered for the class notes when each arrival
// notice is dispatched to it and sends the times.
[[noreturn]] void WatchArrivals(const std::string& folder, int out)
{
    const DeviceBus bus = VirtualBus(folder);
    DeviceNotifier notifier(bus);
    std::vector<int64_t> times;
    times.reserve(kArrivalRuns);
    const WindowHandle window
        = CreateWindow([&](WindowHandle, uint32_t message, uint32_t wParam, uint32_t lParam) {
              if (message == kDeviceChangeMessage && wParam == kDeviceArrival) {
                  times.push_back(NowNs());
                  [[maybe_unused]] const auto notice = notifier.TakeNotice(lParam);
              }
              return 0;
          });
    if (!window || notifier.RegisterInterface(window, kConsoleTwo) == 0)
        ::_exit(1);
    const char ready = 'r';
    WriteAll(out, &ready, 1);
    while (static_cast<int>(times.size()) < kArrivalRuns) {
        const auto message = GetMessage(5000ms);
        if (!message)
            ::_exit(2);
        DispatchMessage(*message);
    }
    WriteAll(out, times.data(), times.size() * sizeof(int64_t));
    ::_exit(0);
}

std::vector<double> ArrivalLatency(const std::string& folder)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(pipeFds[0]);
        WatchArrivals(folder, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    char ready = 0;
    bool ok = ReadAll(pipeFds[0], &ready, 1);
    std::vector<int64_t> plugged(kArrivalRuns);
    // The devices stay plugged until the end: an arrival is announced only for a device still
    // present when the watcher looks at it.
    std::vector<std::unique_ptr<VirtualDevice>> devices;
    for (int run = 0; ok && run < kArrivalRuns; ++run) {
        std::this_thread::sleep_for(1ms);
        plugged[run] = NowNs();
        auto device = VirtualDevice::Plug(folder, {kConsoleTwo, 0xB7E4, 0xC102, std::nullopt});
        ok = device.device != nullptr;
        devices.push_back(std::move(device.device));
    }
    std::vector<int64_t> arrived(kArrivalRuns);
    ok = ok && ReadAll(pipeFds[0], arrived.data(), arrived.size() * sizeof(int64_t));
    for (const auto& device : devices)
        if (device)
            device->Unplug();
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(watcher, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<double> micros;
    for (int run = 0; run < kArrivalRuns; ++run)
        micros.push_back(static_cast<double>(arrived[run] - plugged[run]) / 1000.0);
    return micros;
}

} // namespace

int main()
{
    char pattern[] = "/tmp/mixora-device-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string folder = std::string(pattern) + "/bus";
    if (!PrepareVirtualBusFolder(folder).empty())
        return 1;
    const std::vector<double> reports = ReportLatency(folder);
    const std::vector<double> polls = PollCost(folder);
    const std::vector<double> arrivals = ArrivalLatency(folder);
    ::rmdir(folder.c_str());
    ::rmdir(pattern);
    Report("input report, sent to received (2 processes)", reports);
    Report("poll of the current report", polls);
    Report("plug to arrival notice at a window", arrivals);
    return reports.empty() || polls.empty() || arrivals.empty() ? 1 : 0;
}
