#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `condition` until it holds or `deadline` has passed; true when it held. The deadline is
// generous so that slow (sanitised) runs pass: it bounds a failing test, never a passing one.
inline bool WaitUntil(
    const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
