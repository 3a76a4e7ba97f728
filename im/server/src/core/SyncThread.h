// The thread that makes the core thread's commits durable and only then
// lets their answers go out, so that the core thread goes on with the next
// batch while the disk syncs the last one.
//
// The core thread submits each batch's release after committing it (without
// a sync). The sync thread takes every release waiting, runs one sync for
// all of them, then runs them in the order submitted with true; when the
// sync fails, with false (the batch's connections are closed: no client is
// told of a change that may not be kept).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace imserver {

class SyncThread {
  public:
    using Sync = std::function<void()>;  // throws when the commits may be lost
    using Release = std::function<void(bool durable)>;

    explicit SyncThread(Sync sync);
    ~SyncThread();
    SyncThread(const SyncThread&) = delete;
    SyncThread& operator=(const SyncThread&) = delete;

    void start();
    // Syncs and releases what is still waiting, then joins the thread.
    void stop();

    // From the core thread (one thread). A batch that committed nothing is
    // released at once when nothing waits before it; otherwise it waits for
    // the next sync, since it may answer with what an earlier batch wrote.
    // While the thread is not running, the caller syncs and releases.
    void submit(Release release, bool committed);

  private:
    void loop();
    // Runs one sync for the releases and then them; true when it synced.
    void syncAndRelease(std::deque<Release>& releases);

    const Sync sync_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Release> waiting_;  // guarded by mutex_
    bool busy_ = false;            // guarded by mutex_: a sync under way
    bool stopping_ = false;        // guarded by mutex_
    bool running_ = false;         // guarded by mutex_: between start() and stop()
    std::thread thread_;
};

}  // namespace imserver
