#pragma once

// What the tests of the two device libraries need of a client: a client window that answers the
// liveness query and collects the library's messages, and a pipe of single-byte steps between a
// test and a forked client process.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ipc/WindowMessages.h"

struct Posted {
    uint32_t wParam = 0;
    uint32_t lParam = 0;
};

// A queued window of the calling thread that answers the liveness query and keeps the messages
// with id `message`.
class ClientWindow {
public:
    // How long Await waits by default: generous, for a loaded machine.
    static constexpr std::chrono::milliseconds kGenerous{20000};

    explicit ClientWindow(uint32_t message)
    {
        window_ = platform::CreateWindow(
            [this, message](platform::WindowHandle, uint32_t id, uint32_t wParam, uint32_t lParam) {
                if (id == platform::kLivenessMessage)
                    return 1;
                if (id == message)
                    posted_.push_back({wParam, lParam});
                return 0;
            });
    }
    ~ClientWindow() { platform::DestroyWindow(window_); }
    ClientWindow(const ClientWindow&) = delete;
    ClientWindow& operator=(const ClientWindow&) = delete;

    [[nodiscard]] uint32_t Handle() const { return window_; }
    // Dispatches messages until one with `wParam` comes (taking it), or `wait` passes.
    std::optional<Posted> Await(uint32_t wParam, std::chrono::milliseconds wait = kGenerous)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            for (auto it = posted_.begin(); it != posted_.end(); ++it) {
                if (it->wParam == wParam) {
                    const Posted found = *it;
                    posted_.erase(it);
                    return found;
                }
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            if (const auto message = platform::GetMessage(std::chrono::milliseconds(5)))
                platform::DispatchMessage(*message);
        }
    }

private:
    platform::WindowHandle window_ = 0;
    std::vector<Posted> posted_;
};

// A pipe of single-byte steps between the test and a forked child; a read answers 0 once the
// other side has gone, so nobody waits for a process that failed.
class StepPipe {
public:
    StepPipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~StepPipe()
    {
        Close(0);
        Close(1);
    }
    StepPipe(const StepPipe&) = delete;
    StepPipe& operator=(const StepPipe&) = delete;
    // After a fork each side keeps only its end, so that a read ends when the other side has gone.
    void KeepReadEnd() { Close(1); }
    void KeepWriteEnd() { Close(0); }
    void Send(char step) { [[maybe_unused]] const ssize_t written = ::write(fds_[1], &step, 1); }
    char Receive()
    {
        char step = 0;
        return ::read(fds_[0], &step, 1) == 1 ? step : 0;
    }
    // Receive, dispatching this thread's window messages meanwhile (so that its windows answer).
    char ReceiveDispatching()
    {
        for (;;) {
            pollfd readable{fds_[0], POLLIN, 0};
            if (::poll(&readable, 1, 0) > 0)
                return Receive();
            if (const auto message = platform::GetMessage(std::chrono::milliseconds(5)))
                platform::DispatchMessage(*message);
        }
    }

private:
    void Close(int end)
    {
        if (fds_[end] >= 0)
            ::close(fds_[end]);
        fds_[end] = -1;
    }

    int fds_[2] = {-1, -1};
};
