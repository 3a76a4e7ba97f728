// The texts received so far, for script waits: a wait takes the oldest text
// with the name it waits for that no earlier wait took, so a notification
// that arrived before the script reached its wait still counts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace imjson {

class Inbox {
  public:
    // Texts kept for waits; older ones are dropped first.
    static constexpr std::size_t kKept = 4096;

    void add(std::string name, std::string text);
    // The text, or nothing after timeout or once stop is set (checked at
    // least every 100 ms).
    std::optional<std::string> take(const std::string& name, std::chrono::milliseconds timeout,
                                    const std::atomic<bool>& stop);

  private:
    struct Entry {
        std::string name;
        std::string text;
    };
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Entry> entries_;
};

}  // namespace imjson
