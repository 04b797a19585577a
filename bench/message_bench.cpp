// Round trips of window messages between two processes: a posted message echoed back by the
// other process's window (ping-pong), and a query answered by its procedure (the liveness query).
// Prints the median and the 99th percentile of each, in microseconds.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/ipc/WindowMessages.h"

using namespace platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kPing = 0x8010;
constexpr uint32_t kQuit = 0x8011;
// Two message numbers of the bench's own. The echo window posts back any message other than kQuit
// and the liveness query, so kPing only labels the pings.
constexpr int kWarmUp = 200;
constexpr int kPostRuns = 20000;
constexpr int kQueryRuns = 20000;

// The other process: a window that answers the liveness query and echoes pings.
[[noreturn]] void RunEcho(WindowHandle replyTo, int reportFd)
{
    bool quit = false;
    // The procedure returns 1 for the liveness query. Every other message except kQuit goes back
    // to replyTo with the same wParam, which PingPong matches against its run number.
    const WindowHandle echo = CreateWindow([&](WindowHandle, uint32_t message, uint32_t wParam, uint32_t) {
        if (message == kLivenessMessage)
            return 1;
        if (message == kQuit)
            quit = true;
        else
            PostMessage(replyTo, message, wParam, 0);
        return 0;
    });
    // The parent learns the echo window's handle only through this pipe; if the write fails, the
    // parent's read comes up short and it kills the child.
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &echo, sizeof(echo));
    // quit is set inside DispatchMessage, so the loop ends right after kQuit is dispatched; a 1000
    // ms wait with no message just loops.
    while (!quit)
        if (const std::optional<WindowMessage> message = GetMessage(1000ms))
            DispatchMessage(*message);
    ::_exit(0);
}

void Report(const char* what, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    // Needs a non-empty vector, which main checks first. With 20000 samples, the median is element
    // 10000 and p99 is element 19800.
    const double median = micros[micros.size() / 2];
    const double p99 = micros[micros.size() * 99 / 100];
    std::printf("%-34s runs %6zu  median %7.1f us  p99 %7.1f us  max %8.1f us\n", what, micros.size(), median,
        p99, micros.back());
}

double MicrosSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::vector<double> PingPong(WindowHandle self, WindowHandle echo)
{
    std::vector<double> micros;
    for (int run = -kWarmUp; run < kPostRuns; ++run) {
        const auto start = Clock::now();
        // The run number goes out as wParam, with negative warm-up runs wrapping as uint32_t. Each
        // echo can then be told apart from a late echo of an earlier ping.
        PostMessage(echo, kPing, static_cast<uint32_t>(run), 0);
        std::optional<WindowMessage> back;
        // Messages for another window or with another wParam are skipped. Only a 5000 ms wait with
        // nothing received ends the series early, keeping the samples taken so far.
        while (!(back = GetMessage(5000ms)) || back->window != self
            || back->wParam != static_cast<uint32_t>(run)) {
            if (!back) {
                std::fprintf(stderr, "no echo\n");
                return micros;
            }
        }
        if (run >= 0)
            micros.push_back(MicrosSince(start));
    }
    return micros;
}

std::vector<double> Queries(WindowHandle echo)
{
    std::vector<double> micros;
    for (int run = -kWarmUp; run < kQueryRuns; ++run) {
        const auto start = Clock::now();
        if (!WindowAnswersLiveness(echo, 5000ms)) {
            std::fprintf(stderr, "no answer\n");
            return micros;
        }
        if (run >= 0)
            micros.push_back(MicrosSince(start));
    }
    return micros;
}

} // namespace

int main()
{
    // self is made before the fork, so the child can post to it; its echoes are read by GetMessage
    // in PingPong, never dispatched.
    const WindowHandle self = CreateWindow([](WindowHandle, uint32_t, uint32_t, uint32_t) { return 0; });
    int report[2];
    if (!self || ::pipe(report) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0)
        RunEcho(self, report[1]);
    WindowHandle echo = 0;
    if (::read(report[0], &echo, sizeof(echo)) != sizeof(echo)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return 1;
    }
    std::vector<double> posts = PingPong(self, echo);
    std::vector<double> queries = Queries(echo);
    // kQuit lets the child's loop end, so waitpid returns.
    PostMessage(echo, kQuit, 0, 0);
    ::waitpid(child, nullptr, 0);
    if (posts.empty() || queries.empty())
        return 1;
    Report("posted message, round trip", posts);
    Report("liveness query, round trip", queries);
    return 0;
}
