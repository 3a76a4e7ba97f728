/*
 * Gathers the releases of committed batches and runs one sync for whatever has piled up, so a slow
 * disk leads to larger groups rather than more syncs. submit queues a release, loop takes the
 * whole queue, and syncAndRelease reports the result to each. The mutex guards the queue and flags
 * but is not held during a sync or a release.
 */
#include "core/SyncThread.h"

#include <exception>

#include "imserver/ServerLog.h"
#include "util/ThreadName.h"

namespace imserver {

SyncThread::SyncThread(Sync sync) : sync_(std::move(sync)) {}

SyncThread::~SyncThread() {
    stop();
}

void SyncThread::start() {
    if (thread_.joinable()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] {
        nameThisThread("sync");
        loop();
    });
}

void SyncThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::deque<Release> left;  // submitted as the thread ended
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared under the same lock as the swap: a concurrent submit either lands in left or
        // sees running_ false and syncs itself, so no release is stranded.
        running_ = false;
        left.swap(waiting_);
    }
    if (!left.empty()) syncAndRelease(left);
}

void SyncThread::submit(Release release, bool committed) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
        // Not started, or stopped: the caller waits for the sync itself.
        lock.unlock();
        std::deque<Release> alone;
        alone.push_back(std::move(release));
        syncAndRelease(alone);
        return;
    }
    // An empty queue is not enough, since loop has already swapped out the batch it is syncing. A
    // read-only batch submitted then sees busy_ and queues behind it.
    if (committed || busy_ || !waiting_.empty()) {
        waiting_.push_back(std::move(release));
        lock.unlock();
        wake_.notify_one();
        return;
    }
    lock.unlock();
    release(true);
}

void SyncThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopping, nothing left
        std::deque<Release> releases;
        releases.swap(waiting_);
        busy_ = true;
        lock.unlock();
        syncAndRelease(releases);
        lock.lock();
        busy_ = false;
    }
}

void SyncThread::syncAndRelease(std::deque<Release>& releases) {
    bool durable = true;
    try {
        sync_();
    } catch (const std::exception& error) {
        logEvent(LogLevel::Error, "sync-failed", {{"error", error.what()}});
        durable = false;
    }
    for (Release& release : releases) release(durable);
    releases.clear();
}

}  // namespace imserver
