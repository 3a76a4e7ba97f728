/*
 * Runs posted tasks in order on one thread, with a mutex-guarded queue between callers and run().
 */
#include "admin/AdminWorker.h"

namespace imserver {

AdminWorker::AdminWorker() : thread_([this] { run(); }) {}

AdminWorker::~AdminWorker() {
    stop();
}

void AdminWorker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void AdminWorker::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Swapped out so that the dropped tasks are destroyed after the lock is released, as their
        // destructors may run arbitrary code.
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AdminWorker::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called without the lock, so post() does not wait for a slow task.
        task();
    }
}

}  // namespace imserver
