// The work the server's threads hand the bus's command thread, first in
// first out, bounded in bytes (each job weighed by its caller): no server
// thread waits for Redis, and a Redis that is slow or stopped costs the node
// at most this much memory. A job that does not fit is refused, and noted
// (takeRefused(): the bus treats it as a command lost to Redis).
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace imserver {

class BusQueue {
  public:
    using Job = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit BusQueue(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // Queues job, weighing bytes; false (job dropped, and noted) when it
    // does not fit.
    bool push(Job job, std::size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (bytes_ + bytes > maxBytes_) {
                refused_ = true;
                return false;
            }
            bytes_ += bytes;
            jobs_.push_back({std::move(job), bytes});
        }
        wake_.notify_one();
        return true;
    }

    // The oldest job, waiting for one until until; none when the time came
    // first or when woken by wake().
    std::optional<Job> pop(Clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_until(lock, until, [this] { return !jobs_.empty() || woken_; });
        woken_ = false;
        if (jobs_.empty()) return std::nullopt;
        Entry entry = std::move(jobs_.front());
        jobs_.pop_front();
        bytes_ -= entry.bytes;
        return std::move(entry.job);
    }

    // Whether a job was refused since the last call.
    bool takeRefused() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(refused_, false);
    }

    // Ends the wait of pop() at once (something else needs the thread).
    void wake() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        wake_.notify_one();
    }

  private:
    struct Entry {
        Job job;
        std::size_t bytes;
    };
    const std::size_t maxBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> jobs_;  // guarded by mutex_
    std::size_t bytes_ = 0;   // guarded by mutex_
    bool woken_ = false;      // guarded by mutex_
    bool refused_ = false;    // guarded by mutex_
};

}  // namespace imserver
