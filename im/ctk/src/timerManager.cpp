// The timer thread: waits for the earliest due timer, calls its object outside
// the lock, then reschedules it from the object's answer.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ctk/timer.h"

namespace ctk {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

struct TimerManager::Impl {
    struct Entry {
        std::uint32_t type;
        Clock::duration period;
        ITimerObject* object;
        void* arg;
        Clock::time_point due;
    };

    mutable std::mutex mutex;
    std::condition_variable wake;      // the timer thread: timers changed or shutdown
    std::condition_variable finished;  // killers: an expiry has returned
    std::condition_variable ended;     // enders: the thread's loop has returned
    std::map<std::uint64_t, Entry> entries;
    std::uint64_t nextId = 1;
    std::uint64_t firing = 0;  // id whose object is being called, 0 when none
    std::thread thread;        // empty once handed to the thread's ender
    std::thread::id threadId;
    // From the thread's start until its loop has returned; no second thread
    // starts before that, so only one ever fires.
    bool threadRunning = false;
    bool ending = false;  // the running thread was asked to end
    // Threads are numbered as they start; the last one whose loop returned.
    std::uint64_t threadsStarted = 0;
    std::uint64_t threadsEnded = 0;
    bool stopping = false;  // for good: no thread starts again

    void run();
    void fire(std::unique_lock<std::mutex>& lock, std::uint64_t id, Entry entry);
    // Caller holds mutex.
    void startThreadLocked();
    // Asks the thread to end and waits for it, unless called from the thread
    // itself, which then ends once its expiry has returned.
    void endThread(bool forGood);
};

void TimerManager::Impl::startThreadLocked() {
    if (threadRunning || stopping) return;
    // The new thread waits for the lock, so it sees these set.
    thread = std::thread([this] { run(); });
    threadId = thread.get_id();
    threadRunning = true;
    ending = false;
    ++threadsStarted;
}

void TimerManager::Impl::endThread(bool forGood) {
    std::unique_lock<std::mutex> lock(mutex);
    if (forGood) stopping = true;
    if (!threadRunning) return;
    ending = true;
    wake.notify_all();
    std::thread ender = std::move(thread);  // empty when an earlier call has it
    if (threadId == std::this_thread::get_id()) {
        // Called from an expiry (or exit() from one): the thread ends once
        // it returns, if ever.
        if (ender.joinable()) ender.detach();
        return;
    }
    // Also a thread that an expiry let go ends before this returns; one that
    // a later setTimer starts meanwhile is not waited for.
    const std::uint64_t mine = threadsStarted;
    ended.wait(lock, [this, mine] { return threadsEnded >= mine; });
    lock.unlock();
    if (ender.joinable()) ender.join();
}

void TimerManager::Impl::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping && !ending) {
        if (entries.empty()) {
            wake.wait(lock);
            continue;
        }
        auto next = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second.due < next->second.due) next = it;
        }
        if (const Clock::time_point due = next->second.due; due > Clock::now()) {
            // A copy: the entry may be erased while the thread waits.
            wake.wait_until(lock, due);
            continue;
        }
        fire(lock, next->first, next->second);
    }
    threadRunning = false;
    ending = false;
    threadId = std::thread::id();
    threadsEnded = threadsStarted;
    ended.notify_all();
}

void TimerManager::Impl::fire(std::unique_lock<std::mutex>& lock, std::uint64_t id, Entry entry) {
    const TimerId timerId(id);
    firing = id;
    lock.unlock();
    const OnTimerResult result = entry.object->onTimer(timerId, entry.type, entry.arg);
    lock.lock();
    firing = 0;
    finished.notify_all();

    auto it = entries.find(id);
    if (it == entries.end()) return;
    if (result.value == OnTimerResult::kStop) {
        entries.erase(it);
        return;
    }
    // Keep the rhythm of the period; after a slow expiry start afresh
    // instead of firing a burst to catch up.
    const Clock::time_point now = Clock::now();
    Entry& e = it->second;
    e.due += e.period;
    if (e.due < now) e.due = now + e.period;
}

TimerManager::TimerManager() : impl_(std::make_unique<Impl>()) {}
TimerManager::~TimerManager() {
    // Normally the host's shut-down has suspended the thread already and there
    // is nothing left to join. A host that never shut down gets the thread
    // stopped and joined here, except in a Windows DLL: there this runs under
    // the loader lock, which an ending thread needs (and at process exit the
    // thread has been ended already), so a join would never return. The
    // thread and what it uses are then left behind.
#if defined(_WIN32)
    bool running;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        running = impl_->threadRunning;
    }
    if (running) {
        if (impl_->thread.joinable()) impl_->thread.detach();
        (void)impl_.release();
        return;
    }
#endif
    shutdown();
}

TimerManager& TimerManager::instance() {
    // Made on first use and destroyed when the library is unloaded or the
    // process exits. Every timer asks for the manager when it is built, so the
    // manager is destroyed after every timer, whose destructor kills it.
    static TimerManager manager;
    return manager;
}

bool TimerManager::setTimer(TimerId& id, const String& /*name*/, std::uint32_t type,
                            std::uint32_t periodMs, ITimerObject* object, std::uint32_t setting,
                            void* arg) {
    if (object == nullptr || periodMs == 0 || setting != 0) return false;
    const Clock::duration period = std::chrono::milliseconds(periodMs);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping) return false;
    impl_->startThreadLocked();
    Impl::Entry entry{type, period, object, arg, Clock::now() + period};
    auto existing = impl_->entries.find(id.value());
    if (!id.empty() && existing != impl_->entries.end()) {
        existing->second = std::move(entry);
    } else {
        const std::uint64_t newId = impl_->nextId++;
        impl_->entries.emplace(newId, std::move(entry));
        id = TimerId(newId);
    }
    impl_->wake.notify_one();
    return true;
}

bool TimerManager::killTimer(const TimerId& id) {
    if (id.empty()) return false;
    std::unique_lock<std::mutex> lock(impl_->mutex);
    const bool found = impl_->entries.erase(id.value()) != 0;
    if (std::this_thread::get_id() != impl_->threadId) {
        impl_->finished.wait(lock, [&] { return impl_->firing != id.value(); });
    }
    impl_->wake.notify_one();
    return found;
}

std::size_t TimerManager::size() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->entries.size();
}

void TimerManager::suspend() {
    impl_->endThread(false);
}

void TimerManager::resume() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->entries.empty()) impl_->startThreadLocked();
}

bool TimerManager::threadRunning() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->threadRunning;
}

void TimerManager::shutdown() {
    // exit() called from an expiry: the thread is the caller and ends with the process.
    impl_->endThread(true);
}

}  // namespace ctk
