// The thread that runs the server's requests: every handler, the store and
// the sessions live on it, so their state needs no locks. Other threads (the
// I/O threads, the hash pool) hand it work with post().
//
// Work runs in batches: the thread takes what is ready (up to a bound), then
// calls the batch-end hook once. The server uses the hook to commit the
// store's writes of the whole batch with one sync and only then send the
// answers (group commit).
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>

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

    template <class F>
    void post(F&& f) {
        asio::post(io_, std::forward<F>(f));
    }
    // Runs f on the thread (inside a batch) and waits for it; runs it
    // directly when called on the thread or when the thread is not running.
    void runAndWait(const std::function<void()>& f);
    // Runs f on the thread after delayMs, unless the thread stops first.
    void runLater(int delayMs, std::function<void()> f);

    asio::io_context& context() { return io_; }

  private:
    void loop();
    // One task: waiting for it (run_one) or only if ready (poll_one).
    std::size_t runOne(bool wait);

    const std::size_t maxBatch_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    Hooks hooks_;
    std::thread thread_;
};

}  // namespace imserver
