/*
 * Drives the heartbeat through the shared receiver and through receivers of its own, and checks
 * when its timer is registered, sends and ends. The checks look at two places: the size of the
 * process-wide timer manager and the names of the messages that went out. Beats come from the
 * timer thread, so tests that need them poll with a deadline and compare with a count taken
 * earlier. Tests on the shared receiver end with the heartbeat stopped, so that no timer carries
 * over into the next one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "ctk/timer.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "notify/MessageDispatch.h"
#include "notify/heartbeat.h"

namespace {

using ::testing::Each;
using ::testing::IsEmpty;

constexpr std::uint32_t kShortPeriodMs = 5;

// Counts the timers of the whole process, not just the heartbeat's, so callers take a value
// beforehand and expect before + 1 instead of a fixed number.
std::size_t registeredTimers() {
    return ctk::TimerManager::instance().size();
}

class HeartbeatTest : public EngineFixture {
  protected:
    std::size_t heartbeatsSent() {
        const auto names = sentNames();
        return std::size_t(std::count(names.begin(), names.end(), "Send Heartbeat"));
    }
    // Waits (bounded) until at least count heartbeats went out.
    bool waitForHeartbeats(std::size_t count) {
        // The steady clock is immune to changes of the wall clock. The ten seconds only bound a
        // failing run; a passing one returns at the first look that finds enough beats.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (heartbeatsSent() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(HeartbeatTest, StartTwiceRegistersOneTimerAndStopRemovesIt) {
    const std::size_t before = registeredTimers();
    EXPECT_EQ(startHeartbeat(), 0);
    // The second start also reports 0 but must reuse the running timer. A second registration
    // would give before + 2, and the single stop below would leave one behind.
    EXPECT_EQ(startHeartbeat(), 0);
    EXPECT_TRUE(messageDispatch().heartbeatRunning());
    EXPECT_EQ(registeredTimers(), before + 1);
    stopHeartbeat();
    EXPECT_FALSE(messageDispatch().heartbeatRunning());
    EXPECT_EQ(registeredTimers(), before);
    // Stopping a stopped heartbeat changes nothing.
    stopHeartbeat();
    EXPECT_EQ(registeredTimers(), before);
}

TEST_F(HeartbeatTest, SendsAHeartbeatAtEveryExpiryUntilStopped) {
    messageDispatch().setHeartbeatPeriodForTests(kShortPeriodMs);
    startHeartbeat();
    // Three beats show that the timer repeats and does not fire just once.
    ASSERT_TRUE(waitForHeartbeats(3));
    stopHeartbeat();
    // Read after the stop, so a beat that slipped in between the wait and the stop is already
    // counted and the later comparison can be exact.
    const std::size_t sent = heartbeatsSent();
    EXPECT_THAT(sentNames(), Each(std::string("Send Heartbeat")));
    // After stop has returned no expiry runs any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kShortPeriodMs));
    EXPECT_EQ(heartbeatsSent(), sent);
    // Heartbeats go to the server only; the host sees no text for them.
    EXPECT_THAT(collect(), IsEmpty());
}

TEST_F(HeartbeatTest, LogoutAndKickOutMessagesStopIt) {
    const std::shared_ptr<immessage::BaseMessage> stoppers[] = {
        std::make_shared<immessage::LogoutNotify>(),
        std::make_shared<immessage::KickoutNotify>(),
    };
    for (const auto& message : stoppers) {
        SCOPED_TRACE(message->typeName());
        startHeartbeat();
        ASSERT_TRUE(messageDispatch().heartbeatRunning());
        deliver(*message);
        EXPECT_FALSE(messageDispatch().heartbeatRunning());
        // Each of these messages also yields one text for the host. Collecting it here keeps the
        // second round's count at 1.
        EXPECT_EQ(collect().size(), 1u);
    }
}

TEST_F(HeartbeatTest, OtherMessagesLeaveItRunning) {
    startHeartbeat();
    deliver(immessage::HeartbeatReplyNotify{});
    deliver(immessage::SysUrlNotify{});
    EXPECT_TRUE(messageDispatch().heartbeatRunning());
    stopHeartbeat();
}

TEST_F(HeartbeatTest, RefusedRegistrationLeavesItOffAndALaterStartTriesAgain) {
    // The manager refuses a zero period.
    messageDispatch().setHeartbeatPeriodForTests(0);
    // The start returns 0 even when no timer was registered; only heartbeatRunning() shows the
    // difference.
    EXPECT_EQ(startHeartbeat(), 0);
    EXPECT_FALSE(messageDispatch().heartbeatRunning());
    messageDispatch().setHeartbeatPeriodForTests(kShortPeriodMs);
    startHeartbeat();
    EXPECT_TRUE(messageDispatch().heartbeatRunning());
    stopHeartbeat();
}

TEST(MessageDispatch, DestroyingTheReceiverKillsItsRunningTimer) {
    // This test has no fixture, so it installs a backend itself before the receiver exists.
    imservice::UseBackend(std::make_unique<imservice::TestBackend>());
    const std::size_t before = registeredTimers();
    {
        MessageDispatch receiver(kShortPeriodMs);
        // No stop follows: the timer must go with the receiver at the end of the block, or a later
        // expiry would call into a destroyed object.
        receiver.startHeartbeat();
        ASSERT_EQ(registeredTimers(), before + 1);
    }
    EXPECT_EQ(registeredTimers(), before);
}

TEST(HeartbeatConcurrency, StartAndStopRaceWithExpiries) {
    imservice::UseBackend(std::make_unique<imservice::TestBackend>());
    // With a period of 1 ms, expiries fall between the 600 calls of the two threads. Their
    // interleaving is open, so nothing is checked until both have ended; a deadlock would show as
    // a hanging test.
    MessageDispatch receiver(1);
    std::thread starter([&] {
        for (int i = 0; i < 300; ++i) receiver.startHeartbeat();
    });
    std::thread stopper([&] {
        for (int i = 0; i < 300; ++i) receiver.stopHeartbeat();
    });
    starter.join();
    stopper.join();
    // The last call to run may have been a start, so one more stop makes the final state certain.
    receiver.stopHeartbeat();
    EXPECT_FALSE(receiver.heartbeatRunning());
}

// The heartbeat across a shut-down of the engine: the shut-down ends the
// timer thread in the host's call, so that the library can be unloaded with
// no thread of its own left; a heartbeat still running (no logout came) stays
// registered and fires again after the next start-up.
TEST_F(HeartbeatTest, ShutDownEndsTheTimerThreadAndStartUpFiresTheHeartbeatAgain) {
    struct Row {
        const char* name;
        int (*shutDown)();
        int (*startUp)();
    };
    const Row rows[] = {
        {"ImUnInit, then ImInit", &ImUnInit, &ImInit},
        {"IMServiceShutDown, then IMServiceStartup", &IMServiceShutDown, &IMServiceStartup},
    };
    ctk::TimerManager& timers = ctk::TimerManager::instance();
    messageDispatch().setHeartbeatPeriodForTests(kShortPeriodMs);
    startHeartbeat();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(waitForHeartbeats(heartbeatsSent() + 2));

        ASSERT_EQ(row.shutDown(), 0);
        EXPECT_FALSE(timers.threadRunning());
        // Taken when the timer thread has ended, so the count stands still until the start-up. The
        // two further beats awaited below therefore come from the restarted thread.
        const std::size_t atShutDown = heartbeatsSent();
        EXPECT_TRUE(messageDispatch().heartbeatRunning());

        ASSERT_EQ(row.startUp(), 0);
        EXPECT_TRUE(timers.threadRunning());
        EXPECT_TRUE(waitForHeartbeats(atShutDown + 2));
    }
    stopHeartbeat();
}

TEST_F(HeartbeatTest, ShutDownWithoutAWorkerStillEndsTheTimerThread) {
    // Takes the engine and its worker away first. The heartbeat then brings the timer thread back
    // without them, and the shut-down must end that thread although it has no worker to stop.
    ASSERT_EQ(ImUnInit(), 0);
    startHeartbeat();
    ASSERT_TRUE(ctk::TimerManager::instance().threadRunning());
    ASSERT_EQ(IMServiceShutDown(), 0);
    EXPECT_FALSE(ctk::TimerManager::instance().threadRunning());
    stopHeartbeat();
}

}  // namespace
