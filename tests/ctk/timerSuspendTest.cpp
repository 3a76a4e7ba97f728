// Suspending the timer manager ends its thread where the host's use of the
// library ends; the registered timers wait for the next thread. Every wait is
// for a condition with a generous deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ctk/timer.h"
#include "waitUntil.h"

namespace {

using ctk::OnTimerResult;
using ctk::Time;
using ctk::Timer_T;
using ctk::TimerManager;

constexpr std::uint32_t kPeriodMs = 5;

using ctktest::waitUntil;

struct Ticker {
    std::atomic<int> ticks{0};
    OnTimerResult onTick(void*) {
        ticks.fetch_add(1, std::memory_order_acq_rel);
        return OnTimerResult(Time(), OnTimerResult::kRepeat);
    }
    int count() const { return ticks.load(std::memory_order_acquire); }
    bool waitTicks(int more) {
        const int target = count() + more;
        return waitUntil([&] { return count() >= target; });
    }
};

TimerManager& manager() {
    return TimerManager::instance();
}

// Each test starts with the thread ended and leaves it so.
class TimerSuspendConcurrency : public ::testing::Test {
  protected:
    void SetUp() override { manager().suspend(); }
    void TearDown() override { manager().suspend(); }
};

TEST_F(TimerSuspendConcurrency, SuspendEndsTheThreadAndResumeFiresTheKeptTimers) {
    Ticker owner;
    Timer_T<Ticker> timer(1, "Ticker", kPeriodMs, &Ticker::onTick);
    ASSERT_EQ(timer.start(&owner, nullptr), 0);
    EXPECT_TRUE(manager().threadRunning());
    ASSERT_TRUE(owner.waitTicks(2));
    const std::size_t registered = manager().size();

    manager().suspend();
    EXPECT_FALSE(manager().threadRunning());
    const int atSuspend = owner.count();  // the thread is gone: nothing fires any more
    EXPECT_EQ(manager().size(), registered);
    EXPECT_TRUE(timer.running());
    // A start of a timer that is still registered changes nothing.
    EXPECT_EQ(timer.start(&owner, nullptr), 0);
    EXPECT_FALSE(manager().threadRunning());
    EXPECT_EQ(owner.count(), atSuspend);

    manager().resume();
    EXPECT_TRUE(manager().threadRunning());
    EXPECT_TRUE(owner.waitTicks(2));
}

TEST_F(TimerSuspendConcurrency, TheNextTimerStartsTheThreadAgain) {
    Ticker first;
    Timer_T<Ticker> kept(1, "Kept", kPeriodMs, &Ticker::onTick);
    ASSERT_EQ(kept.start(&first, nullptr), 0);
    manager().suspend();

    Ticker second;
    Timer_T<Ticker> next(1, "Next", kPeriodMs, &Ticker::onTick);
    ASSERT_EQ(next.start(&second, nullptr), 0);
    EXPECT_TRUE(manager().threadRunning());
    EXPECT_TRUE(second.waitTicks(2));
    EXPECT_TRUE(first.waitTicks(2));  // the kept timer fires on the new thread too
}

TEST_F(TimerSuspendConcurrency, ResumeWithoutTimersStartsNoThread) {
    {
        Ticker owner;
        Timer_T<Ticker> timer(1, "Ticker", kPeriodMs, &Ticker::onTick);
        ASSERT_EQ(timer.start(&owner, nullptr), 0);
    }  // stopped by its destructor
    manager().suspend();
    ASSERT_EQ(manager().size(), 0u);
    manager().resume();
    EXPECT_FALSE(manager().threadRunning());
}

// An expiry that suspends the manager: the call returns at once, and the
// thread ends once the expiry has returned.
struct SelfSuspender {
    std::atomic<int> ticks{0};
    OnTimerResult onTick(void*) {
        if (ticks.fetch_add(1, std::memory_order_acq_rel) == 0) TimerManager::instance().suspend();
        return OnTimerResult(Time(), OnTimerResult::kRepeat);
    }
};

TEST_F(TimerSuspendConcurrency, SuspendFromAnExpiryEndsTheThreadAfterIt) {
    SelfSuspender owner;
    Timer_T<SelfSuspender> timer(1, "SelfSuspender", kPeriodMs, &SelfSuspender::onTick);
    ASSERT_EQ(timer.start(&owner, nullptr), 0);
    ASSERT_TRUE(waitUntil([] { return !TimerManager::instance().threadRunning(); }));
    EXPECT_EQ(owner.ticks.load(), 1);
    EXPECT_TRUE(timer.running());

    manager().resume();
    EXPECT_TRUE(waitUntil([&] { return owner.ticks.load() >= 3; }));
}

TEST_F(TimerSuspendConcurrency, SuspendAndResumeRaceWithStartsAndStops) {
    Ticker owner;
    Timer_T<Ticker> timer(1, "Ticker", 1, &Ticker::onTick);
    std::thread lifecycle([] {
        for (int i = 0; i < 200; ++i) {
            TimerManager::instance().suspend();
            TimerManager::instance().resume();
        }
    });
    std::thread user([&] {
        for (int i = 0; i < 200; ++i) {
            timer.start(&owner, nullptr);
            timer.stop();
        }
    });
    lifecycle.join();
    user.join();

    // The manager still works after the race.
    ASSERT_EQ(timer.start(&owner, nullptr), 0);
    manager().resume();
    EXPECT_TRUE(owner.waitTicks(2));
}

}  // namespace
