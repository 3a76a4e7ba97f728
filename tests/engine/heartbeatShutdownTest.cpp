// The heartbeat across a shut-down of the engine: the shut-down ends the
// timer thread in the host's call, so that the library can be unloaded with
// no thread of its own left; a heartbeat still running (no logout came) stays
// registered and fires again after the next start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "ctk/timer.h"
#include "notify/MessageDispatch.h"
#include "notify/heartbeat.h"

namespace {

constexpr std::uint32_t kShortPeriodMs = 5;

class HeartbeatShutdown : public EngineFixture {
  protected:
    std::size_t heartbeatsSent() {
        const auto names = sentNames();
        return std::size_t(std::count(names.begin(), names.end(), "Send Heartbeat"));
    }
    // Waits (bounded) until at least count heartbeats went out.
    bool waitForHeartbeats(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (heartbeatsSent() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(HeartbeatShutdown, ShutDownEndsTheTimerThreadAndStartUpFiresTheHeartbeatAgain) {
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
        const std::size_t atShutDown = heartbeatsSent();
        EXPECT_TRUE(messageDispatch().heartbeatRunning());

        ASSERT_EQ(row.startUp(), 0);
        EXPECT_TRUE(timers.threadRunning());
        EXPECT_TRUE(waitForHeartbeats(atShutDown + 2));
    }
    stopHeartbeat();
}

TEST_F(HeartbeatShutdown, ShutDownWithoutAWorkerStillEndsTheTimerThread) {
    ASSERT_EQ(ImUnInit(), 0);
    startHeartbeat();
    ASSERT_TRUE(ctk::TimerManager::instance().threadRunning());
    ASSERT_EQ(IMServiceShutDown(), 0);
    EXPECT_FALSE(ctk::TimerManager::instance().threadRunning());
    stopHeartbeat();
}

}  // namespace
