/*
 * A bounded queue of named texts between the thread that receives them and the one that waits for
 * them, with one mutex around the entries. Adding a text wakes the waiters, and a waiter removes
 * the first entry from the front that has its name.
 */
#include "Inbox.h"

#include <algorithm>

namespace imjson {

void Inbox::add(std::string name, std::string text) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (entries_.size() == kKept) entries_.pop_front();
        entries_.push_back({std::move(name), std::move(text)});
    }
    arrived_.notify_all();
}

std::optional<std::string> Inbox::take(const std::string& name, std::chrono::milliseconds timeout,
                                       const std::atomic<bool>& stop) {
    // Fixed once, so texts with other names wake the loop without extending the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // The search comes before the time check, so a timeout of 0 still finds a text that is
        // already here.
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&name](const Entry& entry) { return entry.name == name; });
        if (it != entries_.end()) {
            std::string text = std::move(it->text);
            entries_.erase(it);
            return text;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || stop.load(std::memory_order_acquire)) return std::nullopt;
        // Setting stop does not signal arrived_, so the sleep is cut into slices: with 250 ms
        // left, 100, 100 and 50.
        arrived_.wait_for(guard, std::min<std::chrono::steady_clock::duration>(
                                     deadline - now, std::chrono::milliseconds(100)));
    }
}

}  // namespace imjson
