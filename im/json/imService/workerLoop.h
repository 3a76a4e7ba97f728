// The engine's worker thread: runs queued requests one at a time until told
// to stop. Idle, it sleeps until a request arrives or the stop comes.
#pragma once

#include <atomic>

#include "platform/osAdapter.h"

class imService;

class Worker {
  public:
    explicit Worker(imService& engine) : engine_(engine) {}
    // Stops the thread when it still runs.
    ~Worker() { (void)stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread; 0 when it runs (also when it already ran), else the
    // thread-create error.
    int start();
    // Lets the request in hand finish, ends the thread and joins it.
    // Returns the join result; 0 when no thread runs.
    int stop();
    bool running() const { return thread_ != 0; }

  private:
    static void* threadMain(void* worker);
    void loop();

    imService& engine_;
    // Written by the host's start-up and shut-down only.
    qal::os::ThreadHandle thread_ = 0;
    // Set to end the loop; cleared before a thread starts.
    std::atomic<bool> stopRequested_{false};
};
