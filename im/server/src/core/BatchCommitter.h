// The end of each batch of the core thread: the batch's writes become
// durable together, and only then do its answers and pushes go out (group
// commit); other nodes hear of the batch once it is committed. Where the
// store syncs apart from its commits, the sync thread (owned here) waits for
// the disk while the core thread goes on with the next batch.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/SyncThread.h"
#include "imserver/store/Store.h"

namespace imserver {

class NetworkServer;
class ServerMetrics;
class SessionRegistry;

class BatchCommitter {
  public:
    // Runs every sync through gate when given (see Server::SyncGate).
    using SyncGate = std::function<void(const std::function<void()>& sync)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    BatchCommitter(Store& store, NetworkServer& network, SessionRegistry& sessions,
                   ServerMetrics& metrics, SyncGate gate);

    // The sync thread, where the store syncs apart from its commits.
    void start();
    // Syncs and releases what is still waiting, then ends the sync thread.
    void stop() { syncThread_.stop(); }

    // On the core thread, at the end of a batch whose requests that came to
    // an end arrived at answered.
    void endBatch(std::vector<TimePoint> answered);
    // On the core thread, during a batch: done hears, once, whether the
    // batch's writes became durable (true) or were lost (false), on the
    // thread that learns it, after the batch's answers were let out.
    void whenDurable(std::function<void(bool durable)> done) {
        waiting_.push_back(std::move(done));
    }
    // On the core thread, during a batch: work runs on the core thread once
    // the batch has ended, while no transaction of the store is open (an
    // online backup's step).
    void betweenBatches(std::function<void()> work) { between_.push_back(std::move(work)); }

  private:
    // The batch's commit, then its answers (after the sync).
    void commit(std::vector<TimePoint> answered);
    // From their frames' arrival to now, when their answers were handed over.
    void observeLatency(const std::vector<TimePoint>& answered);
    // On the sync thread.
    void syncCommitted();
    // A sync failed: counts the batch, and has the store refuse changes.
    void syncFailed(bool committed);
    bool finishCommit(const std::function<void()>& commitDone);

    Store& store_;
    NetworkServer& network_;
    SessionRegistry& sessions_;
    ServerMetrics& metrics_;
    const SyncGate syncGate_;
    std::atomic<bool> refusing_{false};               // the store was told to refuse changes
    std::vector<std::function<void(bool)>> waiting_;  // for the open batch; core thread
    std::vector<std::function<void()>> between_;      // after the open batch; core thread
    SyncThread syncThread_;                           // last: its thread uses what is above
};

}  // namespace imserver
