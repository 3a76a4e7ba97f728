// The thread that runs the server's requests: every handler, the store and
// the sessions live on it, so their state needs no locks. Other threads (the
// I/O threads, the hash pool) hand it work with post().
//
// Work runs in batches: the thread takes what is ready (up to a bound), then
// calls the batch-end hook once. The server uses the hook to commit the
// store's writes of the whole batch with one sync and only then send the
// answers (group commit).
//
// What other threads post waits in a queue of the thread's own, which the
// thread empties a batch's worth at a time: at a hundred thousand frames a
// second, a post into Asio's queue for each took the lock that the thread
// itself takes for each handler it runs, and the two waited on each other.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace imserver {

class CoreThread {
  public:
    struct Hooks {
        std::function<void()> batchBegin;
        std::function<void(std::size_t handled)> batchEnd;
    };

    explicit CoreThread(std::size_t maxBatch);
    ~CoreThread();
    CoreThread(const CoreThread&) = delete;
    CoreThread& operator=(const CoreThread&) = delete;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    void start();
    // Runs what is still queued, then stops and joins the thread; what was
    // posted meanwhile by other threads then runs on the caller's thread.
    void stop();
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    bool running() const { return thread_.joinable(); }

    // Runs f on the thread, after everything posted before it.
    template <class F>
    void post(F&& f) {
        enqueue(Task(std::forward<F>(f)));
    }
    // Runs f on the thread (inside a batch) and waits for it; runs it
    // directly when called on the thread or when the thread is not running.
    void runAndWait(const std::function<void()>& f);
    // Runs f on the thread after delayMs, unless the thread stops first.
    void runLater(int delayMs, std::function<void()> f);

    asio::io_context& context() { return io_; }

  private:
    // A posted function (moved in: it may own what cannot be copied).
    class Task {
      public:
        template <class F>
        explicit Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
        void operator()() { impl_->run(); }

      private:
        struct Base {
            virtual ~Base() = default;
            virtual void run() = 0;
        };
        template <class F>
        struct Impl final : Base {
            explicit Impl(F&& g) : f(std::move(g)) {}
            explicit Impl(const F& g) : f(g) {}
            void run() override { f(); }
            F f;
        };
        std::unique_ptr<Base> impl_;
    };

    void enqueue(Task task);
    // On the thread: runs what is queued, as much as the batch has room for.
    void drain();
    void runTask(Task& task);
    void loop();
    // One Asio handler (a drain, a timer): waiting for it (run_one) or only
    // if ready (poll_one); how many were run.
    std::size_t runOne(bool wait);

    const std::size_t maxBatch_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    Hooks hooks_;
    std::mutex mutex_;
    std::deque<Task> queue_;    // guarded by mutex_
    bool drainPosted_ = false;  // guarded by mutex_: a drain waits in io_
    std::size_t handled_ = 0;   // the thread's: tasks run in the open batch
    std::thread thread_;
};

}  // namespace imserver
