#include "core/CoreThread.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "imserver/ServerLog.h"
#include "imserver/store/StoreError.h"
#include "util/ThreadName.h"

namespace imserver {

CoreThread::CoreThread(std::size_t maxBatch) : maxBatch_(maxBatch == 0 ? 1 : maxBatch) {}

CoreThread::~CoreThread() {
    stop();
}

void CoreThread::start() {
    if (thread_.joinable()) return;
    io_.restart();
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] {
        nameThisThread("core");
        loop();
    });
}

void CoreThread::stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    // Queued behind everything posted so far, so that runs first.
    post([this] { io_.stop(); });
    thread_.join();
    // Whatever was posted after the stop (a late completion) runs here, so
    // nothing it owns outlives the objects it refers to.
    io_.restart();
    if (hooks_.batchBegin) hooks_.batchBegin();
    handled_ = 0;
    std::size_t handled = io_.poll();
    for (;;) {
        std::deque<Task> left;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            left.swap(queue_);
            drainPosted_ = false;
        }
        if (left.empty()) break;
        for (Task& task : left) runTask(task);
    }
    if (hooks_.batchEnd) hooks_.batchEnd(handled + handled_);
}

void CoreThread::enqueue(Task task) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
        first = !std::exchange(drainPosted_, true);
    }
    if (first) asio::post(io_, [this] { drain(); });
}

void CoreThread::drain() {
    std::deque<Task> taken;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t room = handled_ < maxBatch_ ? maxBatch_ - handled_ : 1;
        while (!queue_.empty() && taken.size() < room) {
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        more = !queue_.empty();
        drainPosted_ = more;
    }
    // The rest in a later batch, behind what else waits in io_.
    if (more) asio::post(io_, [this] { drain(); });
    for (Task& task : taken) runTask(task);
}

// A store error that escapes a task (a read or a delivered mark in a write
// callback, with the database out of reach) ends that task only: the thread
// goes on. Requests catch their own and answer them.
void CoreThread::runTask(Task& task) {
    ++handled_;
    try {
        task();
    } catch (const StoreError& error) {
        logEvent(LogLevel::Error, "task-failed", {{"error", error.what()}});
    }
}

std::size_t CoreThread::runOne(bool wait) {
    std::size_t before = handled_;
    std::size_t ran = 0;
    try {
        ran = wait ? io_.run_one() : io_.poll_one();
    } catch (const StoreError& error) {
        logEvent(LogLevel::Error, "task-failed", {{"error", error.what()}});
        ran = 1;
    }
    // A drain counted its tasks; any other handler counts as one.
    if (ran != 0 && handled_ == before) handled_ += ran;
    return ran;
}

void CoreThread::loop() {
    while (!io_.stopped()) {
        if (hooks_.batchBegin) hooks_.batchBegin();
        handled_ = 0;
        std::size_t ran = runOne(true);
        while (ran != 0 && handled_ < maxBatch_ && (ran = runOne(false)) != 0) {
        }
        if (hooks_.batchEnd) hooks_.batchEnd(handled_);
    }
}

void CoreThread::runAndWait(const std::function<void()>& f) {
    if (!thread_.joinable() || onThread()) {
        f();
        return;
    }
    std::promise<void> done;
    post([&] {
        try {
            f();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void CoreThread::runLater(int delayMs, std::function<void()> f) {
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(delayMs));
    timer->async_wait([timer, f = std::move(f)](const asio::error_code& ec) {
        if (!ec) f();
    });
}

}  // namespace imserver
