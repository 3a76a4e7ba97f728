/*
 * Runs tasks against one database on a writer thread and makes their commits durable on a second
 * one. Tasks are numbered in queue order: writeLoop groups them into transactions and passes on
 * the number committed, and syncLoop syncs and raises durable_ to it. waitDurable blocks until
 * durable_ reaches the caller's last task, then looks for failures in its range. A failure moves
 * the numbers on too, so that a waiter is woken and told instead of waiting forever.
 */
#include "store/ChatShard.h"

#include <utility>

#include "imserver/store/StoreError.h"
#include "util/ThreadName.h"

namespace imserver {

namespace {

// What one shard's queue holds at most before the core thread waits.
constexpr std::size_t kMostQueuedBytes = 64u << 20;
constexpr std::size_t kMostQueuedTasks = 65536;
// Failures remembered for the releases still to come (they come in order,
// soon after).
constexpr std::size_t kFailuresKept = 1024;
constexpr std::size_t kFailedBatchesKept = 4096;
// The page cache of one shard: the writes of a batch of chats.
constexpr const char* kShardCache = "PRAGMA cache_size = -8192";

// Fixed SQL, compiled once (the database keeps it).
void execute(sql::Database& db, const char* text) {
    db.prepare(text).run();
}

}  // namespace

ChatShard::ChatShard(const std::string& path, int index, std::function<void()> onSyncFailed)
    : index_(index), onSyncFailed_(std::move(onSyncFailed)), db_(path) {
    if (path != ":memory:") db_.exec(kShardCache);
    syncer_ = std::thread([this] {
        nameThisThread("chats" + std::to_string(index_) + "-sync");
        syncLoop();
    });
    writer_ = std::thread([this] {
        nameThisThread("chats" + std::to_string(index_) + "-write");
        writeLoop();
    });
}

// The writer leaves its loop only when the queue is empty, so tasks already queued still run and
// are committed. It is joined first because the syncer returns only after writerDone_ is set and
// the last commit has been handled.
ChatShard::~ChatShard() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    toSync_.notify_all();
    syncer_.join();
}

void ChatShard::post(std::uint64_t batch, Work work, std::size_t bytes) {
    enqueue(Task{batch, Mode::Post, std::move(work), nullptr, bytes});
}

void ChatShard::enqueue(Task task) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Other modes never wait for room. The limit is tested before the post's own bytes are added,
    // so a post can carry the queue past it: with 60 MiB queued, one of 10 MiB still goes in.
    if (task.mode == Mode::Post) {
        room_.wait(lock, [this] {
            return queue_.size() < kMostQueuedTasks && queuedBytes_ < kMostQueuedBytes;
        });
    }
    queuedBytes_ += task.bytes;
    queue_.push_back(std::move(task));
    // Counted under the same lock as the push, so that the numbers follow the queue's order, as
    // taken_ does on the writer's side.
    handedOver_.store(handedOver_.load() + 1);
    lock.unlock();
    wake_.notify_one();
}

void ChatShard::endBatch(std::uint64_t batch) {
    enqueue(Task{batch, Mode::End, nullptr, nullptr, 0});
}

void ChatShard::writeLoop() {
    for (;;) {
        std::deque<Task> tasks;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;
            tasks.swap(queue_);
            queuedBytes_ = 0;
        }
        room_.notify_all();
        for (Task& task : tasks) {
            ++taken_;
            if (task.mode == Mode::Between) {
                // This work runs outside a transaction, so the open one is committed first, even
                // in the middle of a core batch.
                if (open_) commit();
                runBetween(task);
                committed(taken_, false);
                continue;
            }
            run(task);
        }
        // A core batch's tasks are committed together: its last may come yet.
        if (open_ && batch_ == 0) commit();
    }
    // When stopping, a batch whose End never came is committed as it stands.
    if (open_) commit();
    std::lock_guard<std::mutex> lock(mutex_);
    writerDone_ = true;
    toSync_.notify_one();
}

void ChatShard::run(Task& task) {
    bool call = task.mode == Mode::Read || task.mode == Mode::Write;
    try {
        // Even an End, or a post that is skipped below, opens a transaction: its commit is what
        // moves committed_ past the task's number, and without that waitDurable would not return.
        if (!open_) {
            db_.begin();
            open_ = true;
            // The last number before this transaction. Opened by task 5 and lost at task 8, it is
            // recorded as after 4, up to 8.
            openedAfter_ = taken_ - 1;
            writes_ = false;
        }
        if (task.mode == Mode::End) {
            if (batch_ == task.batch) {
                execute(db_, "RELEASE SAVEPOINT batch");
                batch_ = 0;
            }
            return;
        }
        if (task.batch != batch_) {
            // (A batch ends with its End; one without is ended here.)
            if (batch_ != 0) execute(db_, "RELEASE SAVEPOINT batch");
            batch_ = 0;
            // A batch that failed here gets no savepoint, so batch_ stays 0 and its later posts
            // are skipped. Its reads and writes still run, each under a savepoint of its own.
            if (task.batch != 0 && failed_.count(task.batch) == 0) {
                execute(db_, "SAVEPOINT batch");
                batch_ = task.batch;
            }
        }
        if (!call && task.batch != batch_) return;  // its batch failed here already
        writes_ = writes_ || task.mode != Mode::Read;
        if (call) execute(db_, "SAVEPOINT call");
        try {
            task.work(db_);
        } catch (const std::exception&) {
            // SQLite may roll back the whole transaction on some errors. The savepoints are gone
            // then, so the outer handler has to take over.
            if (!db_.inTransaction()) throw;  // the database ended it
            if (call) {
                // ROLLBACK TO undoes the work but leaves the savepoint open; the RELEASE closes
                // it.
                execute(db_, "ROLLBACK TO SAVEPOINT call");
                execute(db_, "RELEASE SAVEPOINT call");
                task.finish(std::current_exception());
                return;
            }
            // The batch's part in this shard is undone, and the batch failed.
            execute(db_, "ROLLBACK TO SAVEPOINT batch");
            execute(db_, "RELEASE SAVEPOINT batch");
            failBatch(task.batch);
            batch_ = 0;
            return;
        }
        if (call) {
            execute(db_, "RELEASE SAVEPOINT call");
            // Tells that the work ran, not that it is durable: the commit comes later, and its
            // failure shows only in waitDurable.
            task.finish(nullptr);
        }
    } catch (const std::exception&) {
        // The transaction is lost: every task of it fails (and this one is
        // told so now).
        if (call) task.finish(std::current_exception());
        // Must come before lose(), which resets batch_.
        if (batch_ != 0) failBatch(batch_);
        lose();
    }
}

void ChatShard::commit() {
    try {
        if (batch_ != 0) execute(db_, "RELEASE SAVEPOINT batch");
        batch_ = 0;
        db_.commitUnsynced();
    } catch (const std::exception&) {
        lose();
        return;
    }
    open_ = false;
    committed(taken_, std::exchange(writes_, false));
}

void ChatShard::lose() {
    try {
        db_.rollback();  // (the database may have ended the transaction itself)
    } catch (const std::exception&) {
    }
    open_ = false;
    batch_ = 0;
    writes_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded under the same lock that raises committed_, so a waiter cannot see the number
    // reached without the failure.
    record(Failure{openedAfter_, taken_, false});
    committed_ = taken_;
    toSync_.notify_one();
}

void ChatShard::failBatch(std::uint64_t batch) {
    failed_.insert(batch);
    while (failed_.size() > kFailedBatchesKept) failed_.erase(failed_.begin());
    std::lock_guard<std::mutex> lock(mutex_);
    // failed_ is the writer's own set; waitDurable reads this copy under mutex_. It is in place
    // before the batch's tasks count as committed.
    failedBatches_ = failed_;
}

void ChatShard::committed(std::uint64_t last, bool wrote) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        committed_ = last;
        // Stays set until syncLoop takes it: a commit with writes up to 5 followed by a read-only
        // one up to 8 still calls for a sync.
        wrote_ = wrote_ || wrote;
    }
    toSync_.notify_one();
}

void ChatShard::runBetween(Task& task) {
    try {
        task.work(db_);
    } catch (const std::exception&) {
        task.finish(std::current_exception());
        return;
    }
    task.finish(nullptr);
}

void ChatShard::syncLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        toSync_.wait(lock, [this] { return committed_ > durable_ || writerDone_; });
        if (committed_ == durable_) return;  // the writer is done, all synced
        // Number and flag are taken together, then the lock is dropped so the writer can go on.
        // What it commits during the sync waits for the next round.
        std::uint64_t target = committed_;
        bool wrote = std::exchange(wrote_, false);
        lock.unlock();
        std::exception_ptr why;
        if (wrote && db_.syncsApart()) {
            try {
                auto sync = [this] { db_.sync(); };
                if (gate_) {
                    gate_(sync);
                } else {
                    sync();
                }
            } catch (const std::exception&) {
                why = std::current_exception();
            }
        }
        bool tell = false;
        lock.lock();
        if (wrote && (why != nullptr || syncBroken_)) {
            // What was written since the last sync may be lost, and so may
            // all that is written later (the log is not trusted); what only
            // read loses nothing, and is answered.
            syncBroken_ = true;
            record(Failure{durable_, target, true});
            tell = !std::exchange(syncFailureTold_, true);
        }
        // Raised after a failed sync as well; the failure recorded above is what the woken waiters
        // find.
        durable_ = target;
        synced_.notify_all();
        if (tell && onSyncFailed_) {
            // Called without mutex_, so a callback that enters the shard does not deadlock.
            lock.unlock();
            onSyncFailed_();
            lock.lock();
        }
    }
}

void ChatShard::record(Failure failure) {
    failures_.push_back(failure);
    while (failures_.size() > kFailuresKept) failures_.pop_front();
}

// Covers the tasks after first, up to and including last. A failure after 4 up to 8 hits a wait
// with first 6 and last 9, but not one with first 8, since 8 > 8 is false. A batch of 0 skips the
// check for failed batches.
void ChatShard::waitDurable(std::uint64_t first, std::uint64_t last, std::uint64_t batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    synced_.wait(lock, [&] { return durable_ >= last; });
    for (const Failure& failure : failures_) {
        if (failure.after < last && failure.upTo > first) {
            if (failure.sync) {
                throw StoreError("a sync of chat shard " + std::to_string(index_) +
                                     " failed; its commits since may be lost (restart the server)",
                                 StoreError::Kind::SyncFailed);
            }
            throw StoreError("a commit of chat shard " + std::to_string(index_) + " failed");
        }
    }
    if (batch != 0 && failedBatches_.count(batch) != 0) {
        throw StoreError("a write of this batch failed in chat shard " + std::to_string(index_));
    }
}

}  // namespace imserver
