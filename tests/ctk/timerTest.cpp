// Timers on the manager's thread. Every wait is for a condition with a
// generous deadline; nothing depends on how long an expiry takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ctk/timer.h"
#include "waitUntil.h"

namespace {

using ctk::OnTimerResult;
using ctk::Time;
using ctk::Timer_T;
using ctk::TimerManager;

// At 10 ms a period, the three ticks awaited first take about 30 ms, far inside the 20-second
// deadline of waitUntil.
constexpr std::uint32_t kPeriodMs = 10;

using ctktest::waitUntil;

// onTick runs on the manager's thread while the test reads, so both fields are atomic. lastArg is
// stored before the releasing increment of ticks, so a reader that sees a tick through count()
// also sees that tick's argument.
struct Counter {
    std::atomic<int> ticks{0};
    std::atomic<void*> lastArg{nullptr};
    OnTimerResult onTick(void* arg) {
        lastArg.store(arg, std::memory_order_relaxed);
        ticks.fetch_add(1, std::memory_order_acq_rel);
        // A value of 1 keeps the timer registered; OneShot below returns kStop to end it instead.
        return OnTimerResult(Time(), 1);
    }
    int count() const { return ticks.load(std::memory_order_acquire); }
};

// Counts its own expiries; used to let time pass without measuring it.
struct Witness {
    // Declared before timer, so it is destroyed after it: the timer's destructor stops the
    // expiries while the counter they write to still exists.
    Counter counter;
    Timer_T<Counter> timer{2, "Witness", kPeriodMs, &Counter::onTick};
    Witness() { timer.start(&counter, nullptr); }
    // Counts from the ticks already seen: with 2 ticks so far and more = 5 it waits for 7. Returns
    // false if the deadline passes first.
    bool waitTicks(int more) {
        const int target = counter.count() + more;
        return waitUntil([&] { return counter.count() >= target; });
    }
};

TEST(TimerConcurrency, FiresRepeatedlyUntilStopped) {
    Counter counter;
    int arg = 0;
    Timer_T<Counter> timer(1, "Counter", kPeriodMs, &Counter::onTick);
    EXPECT_FALSE(timer.running());
    ASSERT_EQ(timer.start(&counter, &arg), 0);
    EXPECT_TRUE(timer.running());
    ASSERT_TRUE(waitUntil([&] { return counter.count() >= 3; }));
    EXPECT_EQ(counter.lastArg.load(), &arg);

    timer.stop();
    EXPECT_FALSE(timer.running());
    const int afterStop = counter.count();  // no expiry is running once stop returns
    Witness witness;
    // Five witness periods, about 50 ms, give the stopped timer time in which a stray expiry would
    // raise the count above afterStop.
    ASSERT_TRUE(witness.waitTicks(5));
    EXPECT_EQ(counter.count(), afterStop);
}

TEST(TimerConcurrency, StartTwiceRegistersOnce) {
    Counter counter;
    // The manager is shared, so sizes are compared with this starting value rather than with fixed
    // numbers.
    const std::size_t before = TimerManager::instance().size();
    {
        Timer_T<Counter> timer(1, "Counter", kPeriodMs, &Counter::onTick);
        ASSERT_EQ(timer.start(&counter, nullptr), 0);
        // The second start also reports success, yet the size below has grown by one, not two.
        ASSERT_EQ(timer.start(&counter, nullptr), 0);
        EXPECT_EQ(TimerManager::instance().size(), before + 1);
        timer.stop();
        timer.stop();  // stopping a stopped timer calls nothing
        EXPECT_EQ(TimerManager::instance().size(), before);
        ASSERT_EQ(timer.start(&counter, nullptr), 0);  // a stopped timer starts again
        EXPECT_EQ(TimerManager::instance().size(), before + 1);
    }  // the destructor stops it
    EXPECT_EQ(TimerManager::instance().size(), before);
}

// timer has to be set before the timer starts, because onTick dereferences it without a check.
struct SelfStopper {
    Timer_T<SelfStopper>* timer = nullptr;
    std::atomic<int> ticks{0};
    OnTimerResult onTick(void*) {
        ticks.fetch_add(1, std::memory_order_acq_rel);
        // This stop runs on the manager's thread within the expiry it would otherwise wait for, so
        // waiting here would never end.
        timer->stop();  // kills its own timer from inside the expiry
        // The result asks to go on, but the stop above wins: the test sees no second tick.
        return OnTimerResult(Time(), 1);
    }
};

TEST(TimerConcurrency, KillFromInsideTheExpiry) {
    SelfStopper owner;
    Timer_T<SelfStopper> timer(1, "SelfStopper", kPeriodMs, &SelfStopper::onTick);
    owner.timer = &timer;
    const std::size_t before = TimerManager::instance().size();
    ASSERT_EQ(timer.start(&owner, nullptr), 0);
    ASSERT_TRUE(waitUntil([&] { return owner.ticks.load() >= 1; }));
    // The tick is counted before onTick calls stop, so seeing one tick does not yet mean the timer
    // has stopped.
    ASSERT_TRUE(waitUntil([&] { return !timer.running(); }));
    Witness witness;
    ASSERT_TRUE(witness.waitTicks(5));
    EXPECT_EQ(owner.ticks.load(), 1);
    EXPECT_EQ(TimerManager::instance().size(), before + 1);  // only the witness
}

// Holds an expiry open until the test lets it go. inside and release are guarded by mutex;
// finished is atomic because the stopping thread reads it without the lock.
struct Blocker {
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    std::atomic<bool> finished{false};
    OnTimerResult onTick(void*) {
        std::unique_lock<std::mutex> lock(mutex);
        if (finished.load(std::memory_order_acquire)) return OnTimerResult(Time(), 1);
        inside = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the test see inside and set release.
        cv.wait(lock, [&] { return release; });
        finished.store(true, std::memory_order_release);
        return OnTimerResult(Time(), 1);
    }
};

TEST(TimerConcurrency, StopWaitsForARunningExpiry) {
    Blocker owner;
    Timer_T<Blocker> timer(1, "Blocker", kPeriodMs, &Blocker::onTick);
    ASSERT_EQ(timer.start(&owner, nullptr), 0);
    {
        std::unique_lock<std::mutex> lock(owner.mutex);
        ASSERT_TRUE(owner.cv.wait_for(lock, ctktest::kWaitDeadline, [&] { return owner.inside; }));
    }
    std::atomic<bool> finishedWhenStopReturned{false};
    // stop blocks until the expiry ends, and the expiry ends once this test sets release. Calling
    // stop on the test's own thread would therefore deadlock.
    std::thread stopper([&] {
        timer.stop();
        finishedWhenStopReturned.store(owner.finished.load(std::memory_order_acquire));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let stop start waiting
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.release = true;
    }
    owner.cv.notify_all();
    stopper.join();
    EXPECT_TRUE(finishedWhenStopReturned.load());
}

struct OneShot {
    std::atomic<int> ticks{0};
    OnTimerResult onTick(void*) {
        ticks.fetch_add(1, std::memory_order_acq_rel);
        return OnTimerResult(Time(), OnTimerResult::kStop);
    }
};

TEST(TimerConcurrency, ResultZeroRemovesTheTimer) {
    OneShot owner;
    const std::size_t before = TimerManager::instance().size();
    Timer_T<OneShot> timer(1, "OneShot", kPeriodMs, &OneShot::onTick);
    ASSERT_EQ(timer.start(&owner, nullptr), 0);
    // Waits on the manager's size rather than on ticks, because the timer is removed after onTick
    // has returned.
    ASSERT_TRUE(waitUntil([&] { return TimerManager::instance().size() == before; }));
    EXPECT_EQ(owner.ticks.load(), 1);
}

TEST(TimerConcurrency, ExpiriesOfOtherTimersAreIgnored) {
    Counter counter;
    // An hour's period keeps real expiries out of the test, so a tick could come only from the
    // direct onTimer calls.
    Timer_T<Counter> timer(1, "Counter", 3600 * 1000, &Counter::onTick);
    // Stopped: nothing is called and the answer keeps a timer running.
    OnTimerResult result = timer.onTimer(ctk::TimerId(), 1, nullptr);
    EXPECT_EQ(result.value, 1);
    EXPECT_EQ(result.time, Time());
    ASSERT_EQ(timer.start(&counter, nullptr), 0);
    // Running, but an empty id or another type is not this timer's expiry.
    EXPECT_EQ(timer.onTimer(ctk::TimerId(), 1, nullptr).value, 1);
    EXPECT_EQ(counter.count(), 0);
    timer.stop();
}

TEST(TimerConcurrency, ManagerRefusesBadArguments) {
    Counter counter;
    Timer_T<Counter> zeroPeriod(1, "Zero", 0, &Counter::onTick);
    EXPECT_EQ(zeroPeriod.start(&counter, nullptr), 1);
    EXPECT_FALSE(zeroPeriod.running());
    ctk::TimerId id;
    // A refused call leaves the id empty, so there is nothing to kill afterwards.
    EXPECT_FALSE(TimerManager::instance().setTimer(id, "x", 1, 10, nullptr, 0, nullptr));
    EXPECT_TRUE(id.empty());
    // No setting exists: one the manager does not know is refused.
    Timer_T<Counter> withSetting(1, "Setting", 10, &Counter::onTick, 1);
    EXPECT_EQ(withSetting.start(&counter, nullptr), 1);
    EXPECT_FALSE(withSetting.running());
    EXPECT_FALSE(TimerManager::instance().killTimer(ctk::TimerId()));
}

}  // namespace
