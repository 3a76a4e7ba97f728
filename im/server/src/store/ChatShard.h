// One chat shard of a SQLite store: its database file, the writer thread
// that alone uses the file's connection, and the sync thread that makes the
// writer's commits durable (see ChatShards.h for what lives in a shard).
//
// The core thread hands the writer tasks, in order. The writer takes every
// task waiting, runs them in one transaction (group commit), each core
// batch's in a savepoint of its own, commits without waiting for the disk,
// and goes on with the next tasks while the sync thread syncs the log
// (fdatasync): what it committed becomes durable in order, a sync covering
// every commit before it. A task is
//  - a write of a core batch that nobody waits for (a chat's rows, a
//    delivered mark): should it fail, its batch's savepoint is undone and
//    that batch counts as failed, in this shard;
//  - or a call, which the core thread waits for (a read, or a write that
//    answers how it went): it runs in a savepoint of its own, and its
//    failure is its caller's alone.
// A commit or a sync that fails fails every task it was to make durable; a
// failed sync also makes every later one fail (the log can no longer be
// trusted) and is told to onSyncFailed once.
//
// The rules that hold: a task sees what every task before it wrote (one
// thread, in order, on one connection); whoever releases an answer that a
// task served waits for that task to be durable first (waitDurable), so no
// answer tells of a write that may be lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include "imserver/store/SqlDatabase.h"

namespace imserver {

class ChatShard {
  public:
    using Work = std::function<void(sql::Database&)>;
    using SyncGate = std::function<void(const std::function<void()>& sync)>;

    // Opens (creating) the shard's database at path and starts its threads.
    // Throws StoreError.
    ChatShard(const std::string& path, int index, std::function<void()> onSyncFailed);
    // Runs what was handed over, syncs it, ends the threads.
    ~ChatShard();
    ChatShard(const ChatShard&) = delete;
    ChatShard& operator=(const ChatShard&) = delete;

    int index() const { return index_; }
    // Every sync through gate (tests; before start of use).
    void gateSyncs(SyncGate gate) { gate_ = std::move(gate); }

    // From one thread (the core thread). A write of core batch batch (> 0);
    // waits while the queue is over its bound.
    void post(std::uint64_t batch, Work work, std::size_t bytes);
    // The core batch batch handed over its last task: its tasks are
    // committed together, once this is reached.
    void endBatch(std::uint64_t batch);
    // Runs work after everything posted before it and returns its result,
    // or throws what it threw. batch: the core batch it belongs to (0: none);
    // writes: whether work may change the database.
    template <class Work>
    auto call(std::uint64_t batch, bool writes, Work work) {
        return await(batch, writes ? Mode::Write : Mode::Read, std::move(work));
    }
    // The same, outside any transaction of the shard's (an online copy's
    // step: SQLite copies nothing from a connection that is writing).
    template <class Work>
    auto between(Work work) {
        return await(0, Mode::Between, std::move(work));
    }
    // How many tasks were handed over so far (the number of the last one).
    std::uint64_t handedOver() const { return handedOver_.load(); }

    // From any thread: waits until the tasks up to last are durable; throws
    // StoreError when one of those after first (of batch, when not 0)
    // failed, of kind SyncFailed when a sync failed.
    void waitDurable(std::uint64_t first, std::uint64_t last, std::uint64_t batch);

  private:
    enum class Mode {
        Post,     // a write nobody waits for
        Read,     // a call that changes nothing
        Write,    // a call that may change the database
        Between,  // a call outside the transactions
        End,      // the end of a core batch's tasks
    };
    struct Task {
        std::uint64_t batch = 0;
        Mode mode = Mode::Post;
        Work work;
        // A call's: told once, after its work and its savepoint's end (null)
        // or of why it failed.
        std::function<void(std::exception_ptr)> finish;
        std::size_t bytes = 0;
    };
    // Tasks after..upTo, the outcome of their commit or sync.
    struct Failure {
        std::uint64_t after = 0;
        std::uint64_t upTo = 0;
        bool sync = false;
    };

    template <class Work, class Result = std::invoke_result_t<Work, sql::Database&>>
    Result await(std::uint64_t batch, Mode mode, Work work) {
        using Kept = std::conditional_t<std::is_void_v<Result>, bool, Result>;
        std::optional<Kept> value;
        std::exception_ptr failure;
        std::promise<void> finished;
        enqueue(Task{batch, mode,
                     [&](sql::Database& db) {
                         if constexpr (std::is_void_v<Result>) {
                             work(db);
                             value.emplace(true);
                         } else {
                             value.emplace(work(db));
                         }
                     },
                     [&](std::exception_ptr why) {
                         failure = why;
                         finished.set_value();
                     },
                     0});
        finished.get_future().wait();
        if (failure != nullptr) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<Result>) return std::move(*value);
    }
    void enqueue(Task task);
    // A run of tasks done (their numbers up to last); wrote: a commit to sync.
    void committed(std::uint64_t last, bool wrote);
    void runBetween(Task& task);
    void writeLoop();
    void syncLoop();
    // On the writer thread: one task, in the open transaction (opened when
    // none is).
    void run(Task& task);
    void commit();
    // The open transaction cannot go on: every task of it fails.
    void lose();
    void failBatch(std::uint64_t batch);
    // Holds mutex_.
    void record(Failure failure);

    const int index_;
    const std::function<void()> onSyncFailed_;
    sql::Database db_;  // writer thread only, after construction
    SyncGate gate_;
    std::atomic<std::uint64_t> handedOver_{0};  // written under mutex_
    // The writer thread's.
    std::uint64_t taken_ = 0;         // tasks taken so far
    bool open_ = false;               // a transaction is open
    std::uint64_t openedAfter_ = 0;   // the task before its first
    std::uint64_t batch_ = 0;         // the core batch whose savepoint is open
    bool writes_ = false;             // it may have written
    std::set<std::uint64_t> failed_;  // core batches a write of which failed (the latest)

    std::mutex mutex_;
    std::condition_variable wake_;           // the writer: tasks, or stop
    std::condition_variable room_;           // the core thread: room in the queue
    std::condition_variable synced_;         // waiters: the sync thread moved on
    std::condition_variable toSync_;         // the sync thread: a commit to sync, or stop
    std::deque<Task> queue_;                 // guarded by mutex_
    std::size_t queuedBytes_ = 0;            // guarded by mutex_
    std::uint64_t committed_ = 0;            // guarded: tasks up to here committed (or failed)
    bool wrote_ = false;                     // guarded: a commit since the last sync
    std::uint64_t durable_ = 0;              // guarded: tasks up to here durable (or failed)
    bool syncBroken_ = false;                // guarded: a sync failed; all later ones do
    std::set<std::uint64_t> failedBatches_;  // guarded: core batches a write of which failed
    std::deque<Failure> failures_;           // guarded: the latest failed commits and syncs
    bool stopping_ = false;                  // guarded
    bool writerDone_ = false;                // guarded: the writer ran its last tasks
    bool syncFailureTold_ = false;           // sync thread only
    std::thread syncer_;
    std::thread writer_;  // last: started once everything above exists
};

}  // namespace imserver
