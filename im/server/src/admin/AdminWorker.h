// One thread for the admin API's slow work, so that neither the I/O threads
// nor the core thread wait for it: a password's hash, a backup. Tasks run
// one at a time in the order given; those still waiting at stop() are
// dropped (their requests' connections are closed with the server).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace imserver {

class AdminWorker {
  public:
    AdminWorker();
    ~AdminWorker();
    AdminWorker(const AdminWorker&) = delete;
    AdminWorker& operator=(const AdminWorker&) = delete;

    // Tasks must not throw.
    void post(std::function<void()> task);
    // Lets the running task finish, drops the rest, joins.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
    std::thread thread_;                       // last: it uses what is above
};

}  // namespace imserver
