// A few threads that compute password and token hashes, so that a login's
// key derivation (tens of milliseconds) never holds up the thread that
// serves everyone's requests. The queue of waiting jobs is bounded: a job
// beyond it is refused at once and its login answered "busy".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imserver {

class HashPool {
  public:
    // threads >= 1; maxQueued >= 1 jobs waiting for a thread.
    HashPool(int threads, std::size_t maxQueued);
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Queues job; false (and job dropped) when the queue is full or the pool
    // is stopped. Jobs must not throw.
    bool submit(std::function<void()> job);
    // Drops the jobs still waiting, lets the running ones finish, joins.
    void stop();
    // Jobs waiting for a thread now.
    std::size_t queued() const;

  private:
    void work();

    const std::size_t maxQueued_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace imserver
