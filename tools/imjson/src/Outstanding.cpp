/*
 * Keeps a count per request number and the time of the last activity under one mutex; handedIn and
 * answered update them and wake awaitAll, which sleeps until the map is empty, the quiet time has
 * run out or stop is set.
 */
#include "Outstanding.h"

#include <algorithm>

namespace imjson {

void Outstanding::handedIn(std::uint64_t sno) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++waiting_[sno];
        lastActivity_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void Outstanding::answered(std::uint64_t sno) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set before the lookup, so even an unknown number pushes back the deadline in awaitAll.
        lastActivity_ = std::chrono::steady_clock::now();
        auto it = waiting_.find(sno);
        if (it == waiting_.end()) return;
        if (--it->second == 0) waiting_.erase(it);
    }
    changed_.notify_all();
}

std::vector<std::uint64_t> Outstanding::awaitAll(std::chrono::milliseconds quiet,
                                                 const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        const auto deadline = lastActivity_ + quiet;
        const auto now = std::chrono::steady_clock::now();
        if (waiting_.empty() || now >= deadline || stop.load(std::memory_order_acquire)) break;
        changed_.wait_for(guard, std::min<std::chrono::steady_clock::duration>(
                                     deadline - now, std::chrono::milliseconds(100)));
    }
    std::vector<std::uint64_t> left;
    // A number is listed once per open request: 7 with a count of 2 gives 7, 7.
    for (const auto& [sno, count] : waiting_) left.insert(left.end(), count, sno);
    return left;
}

}  // namespace imjson
