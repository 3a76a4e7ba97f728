/*
 * Runs submitted jobs on a fixed set of threads fed from one queue. submit() adds a job under
 * mutex_ and wakes one thread, and work() takes jobs from the front, oldest first. The destructor
 * calls stop(), so an explicit stop() beforehand is optional.
 */
#include "auth/HashPool.h"

namespace imserver {

HashPool::HashPool(int threads, std::size_t maxQueued)
    : maxQueued_(maxQueued == 0 ? 1 : maxQueued) {
    if (threads < 1) threads = 1;
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

HashPool::~HashPool() {
    stop();
}

bool HashPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || jobs_.size() >= maxQueued_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HashPool::stop() {
    // Declared outside the locked block, so the dropped jobs are destroyed after mutex_ is
    // released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

std::size_t HashPool::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

void HashPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with mutex_ released, so other threads can queue and take jobs meanwhile.
        job();
    }
}

}  // namespace imserver
