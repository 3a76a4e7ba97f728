// Waiting for a condition in the timer tests: polled every millisecond,
// with a generous deadline, so nothing depends on how long an expiry takes.
#pragma once

#include <chrono>
#include <thread>

namespace ctktest {

inline constexpr auto kWaitDeadline = std::chrono::seconds(20);

// True once pred holds; false when the deadline passed first.
template <class Pred>
bool waitUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + kWaitDeadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ctktest
