#include "core/CoreThread.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <memory>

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
    asio::post(io_, [this] { io_.stop(); });
    thread_.join();
    // Whatever was posted after the stop (a late completion) runs here, so
    // nothing it owns outlives the objects it refers to.
    io_.restart();
    if (hooks_.batchBegin) hooks_.batchBegin();
    std::size_t handled = io_.poll();
    if (hooks_.batchEnd) hooks_.batchEnd(handled);
}

// A store error that escapes a task (a read or a delivered mark in a write
// callback, with the database out of reach) ends that task only: the thread
// goes on. Requests catch their own and answer them.
std::size_t CoreThread::runOne(bool wait) {
    try {
        return wait ? io_.run_one() : io_.poll_one();
    } catch (const StoreError& error) {
        logEvent(LogLevel::Error, "task-failed", {{"error", error.what()}});
        return 1;
    }
}

void CoreThread::loop() {
    while (!io_.stopped()) {
        if (hooks_.batchBegin) hooks_.batchBegin();
        std::size_t handled = runOne(true);
        while (handled != 0 && handled < maxBatch_ && runOne(false) != 0) ++handled;
        if (hooks_.batchEnd) hooks_.batchEnd(handled);
    }
}

void CoreThread::runAndWait(const std::function<void()>& f) {
    if (!thread_.joinable() || onThread()) {
        f();
        return;
    }
    std::promise<void> done;
    asio::post(io_, [&] {
        try {
            f();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    // Blocks until f has run, which keeps the captured references valid, and rethrows its
    // exception. The batch-end hook may not have run yet.
    done.get_future().get();
}

void CoreThread::runLater(int delayMs, std::function<void()> f) {
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(delayMs));
    timer->async_wait([timer, f = std::move(f)](const asio::error_code& ec) {
        if (!ec) f();
    });
}

}  // namespace imserver
