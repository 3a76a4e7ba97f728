#include "core/BatchCommitter.h"

#include <exception>
#include <utility>

#include "imserver/ServerLog.h"
#include "imserver/bus/NodeBus.h"
#include "imserver/store/StoreError.h"
#include "metrics/Metrics.h"
#include "net/NetworkServer.h"
#include "session/SessionRegistry.h"

namespace imserver {

BatchCommitter::BatchCommitter(Store& store, NetworkServer& network, SessionRegistry& sessions,
                               ServerMetrics& metrics, SyncGate gate)
    : store_(store),
      network_(network),
      sessions_(sessions),
      metrics_(metrics),
      syncGate_(std::move(gate)),
      syncThread_([this] { syncCommitted(); }) {}

void BatchCommitter::start() {
    if (store_.syncsApart()) syncThread_.start();
}

void BatchCommitter::endBatch(std::vector<TimePoint> answered) {
    commit(std::move(answered));
    std::vector<std::function<void()>> between;
    between.swap(between_);
    for (auto& work : between) work();
}

// When the batch cannot be made durable, what it sent is dropped and its
// requests are answered StoreFailure instead (FailureAnswers.h): no client
// is told of a change that is not kept.
void BatchCommitter::commit(std::vector<TimePoint> answered) {
    NodeBus* bus = sessions_.bus();
    // What the batch sends other nodes goes to the bus once the batch is
    // durable, batches in order: with its answers, by whoever learns it.
    std::function<void()> toBus = bus != nullptr ? bus->takeQueued() : nullptr;
    auto waiting = std::make_shared<std::vector<std::function<void(bool)>>>();
    waiting->swap(waiting_);
    auto tell = [waiting](bool durable) {
        for (auto& done : *waiting) done(durable);
        waiting->clear();
    };
    bool committed = false;
    std::function<void()> commitDone;
    try {
        committed = store_.endBatch();
        commitDone = committed ? store_.takeCommitWait() : nullptr;
    } catch (const std::exception& error) {
        logEvent(LogLevel::Error, "commit-failed", {{"error", error.what()}});
        network_.flush(false);
        metrics_.commitFailures.add();
        tell(false);
        return;
    }
    if (!answered.empty()) metrics_.commitBatch.observe(answered.size());
    if (!store_.syncsApart()) {
        // Observed before the answers leave: a client that reads the
        // metrics once answered finds its request counted.
        observeLatency(answered);
        network_.flush(true);
        if (toBus) toBus();
        tell(true);
    } else if (OutboundBatch batch = network_.takeBatch()) {
        // The answers' latency ends as they are let out, after the sync (or
        // the commit under way: the next batch runs meanwhile).
        syncThread_.submit(
            [this, batch = std::move(batch), answered = std::move(answered), committed,
             commitDone = std::move(commitDone), toBus = std::move(toBus), tell](bool durable) {
                bool kept = durable && finishCommit(commitDone);
                if (kept) observeLatency(answered);
                batch(kept);
                if (kept && toBus) toBus();
                if (!durable) syncFailed(committed);
                tell(kept);
            },
            committed);
    } else if (committed || toBus || !waiting->empty()) {
        // Durable soon, perhaps with nobody waiting.
        syncThread_.submit(
            [this, committed, commitDone = std::move(commitDone), toBus = std::move(toBus),
             tell](bool durable) {
                if (!durable && committed) syncFailed(true);
                bool kept = durable && finishCommit(commitDone);
                if (kept && toBus) toBus();
                tell(kept);
            },
            committed);
    }
}

// On the sync thread: waits for a commit still under way; false (counted
// and logged) when it failed.
bool BatchCommitter::finishCommit(const std::function<void()>& commitDone) {
    if (!commitDone) return true;
    try {
        commitDone();
        return true;
    } catch (const StoreError& error) {
        if (error.kind() != StoreError::Kind::SyncFailed) {
            logEvent(LogLevel::Error, "commit-failed", {{"error", error.what()}});
            metrics_.commitFailures.add();
            return false;
        }
        // A sync the store ran itself (a chat shard's) failed.
        logEvent(LogLevel::Error, "sync-failed", {{"error", error.what()}});
        syncFailed(true);
        return false;
    } catch (const std::exception& error) {
        logEvent(LogLevel::Error, "commit-failed", {{"error", error.what()}});
        metrics_.commitFailures.add();
        return false;
    }
}

// On the sync thread, for each batch a failed sync was to make durable.
void BatchCommitter::syncFailed(bool committed) {
    if (committed) metrics_.commitFailures.add();
    if (refusing_.exchange(true)) return;
    store_.refuseWrites();
    logEvent(LogLevel::Error, "store-read-only",
             {{"why",
               "a sync of the database failed: it takes no changes from now on; restart "
               "the server once its disk is sound"}});
}

void BatchCommitter::observeLatency(const std::vector<TimePoint>& answered) {
    auto now = std::chrono::steady_clock::now();
    for (auto arrived : answered) {
        metrics_.requestLatency.observe(std::uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(now - arrived).count()));
    }
}

void BatchCommitter::syncCommitted() {
    if (syncGate_) {
        syncGate_([this] { store_.syncCommitted(); });
    } else {
        store_.syncCommitted();
    }
}

}  // namespace imserver
