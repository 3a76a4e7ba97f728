// How many threads this process has, for tests that check a shut-down
// ended every thread it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace testsupport {

// The threads of this process, or 0 where they cannot be counted through
// /proc (Windows).
inline std::size_t threadCount() {
    std::size_t count = 0;
#if !defined(_WIN32)
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
#endif
    return count;
}

// The thread count once it has come down to expected, or what it is after a
// second: a thread already joined may still be listed for a moment while the
// kernel reaps it, and a thread left running never goes.
inline std::size_t threadCountSettledAt(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::size_t count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count = threadCount();
    }
    return count;
}

}  // namespace testsupport
