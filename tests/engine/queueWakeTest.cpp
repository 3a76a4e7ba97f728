// A push wakes a thread waiting on its queue, however closely the push and
// the wait start together: a pusher that finds nobody waiting skips the
// wake-up, so a wait that began just before the push must still see the
// text. A lost wake-up shows as a wait that runs to its full timeout with a
// text queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "imService/MsgQueues.h"

namespace {

constexpr unsigned kTimeoutMs = 3000;

struct QueueSide {
    const char* name;
    bool (MsgQueues::*push)(const char*, std::size_t);
    bool (MsgQueues::*pop)(char**);
    // The wait of the side's consumer: until a text is queued, and at the
    // latest until release (below) ends it.
    void (*wait)(MsgQueues&, const std::atomic<bool>& stop);
    // Ends a wait that missed its wake-up.
    void (*release)(MsgQueues&, std::atomic<bool>& stop);
};

// The worker's idle wait has no timeout of its own: a wait that missed its
// wake-up is ended by setting its stop flag, as the shut-down does.
void waitInbound(MsgQueues& queues, const std::atomic<bool>& stop) {
    queues.waitForInboundOrStop(stop);
}
void releaseInbound(MsgQueues& queues, std::atomic<bool>& stop) {
    stop.store(true, std::memory_order_release);
    queues.wakeInboundWaiters();
}
void waitOutbound(MsgQueues& queues, const std::atomic<bool>&) {
    queues.waitForOutbound(kTimeoutMs);
}
void releaseOutbound(MsgQueues&, std::atomic<bool>&) {}  // the wait times out

TEST(MsgQueuesConcurrency, APushAlwaysWakesAThreadWaitingOnItsQueue) {
    constexpr int kRounds = 2000;
    const QueueSide sides[] = {
        {"inbound", &MsgQueues::pushInbound, &MsgQueues::popInbound, waitInbound, releaseInbound},
        {"outbound", &MsgQueues::pushOutbound, &MsgQueues::popOutbound, waitOutbound,
         releaseOutbound},
    };
    for (const QueueSide& side : sides) {
        SCOPED_TRACE(side.name);
        MsgQueues queues;
        std::atomic<bool> stop{false};
        // The round the waiter is about to wait in; kStopped once it gave up
        // after a lost wake-up.
        constexpr int kStopped = -2;
        std::atomic<int> waiting{-1};
        int lostWakeUps = 0;
        int taken = 0;
        std::thread waiter([&] {
            for (int round = 0; round < kRounds; ++round) {
                waiting.store(round, std::memory_order_release);
                char* text = nullptr;
                while (!(queues.*side.pop)(&text)) {
                    const auto start = std::chrono::steady_clock::now();
                    side.wait(queues, stop);
                    if (std::chrono::steady_clock::now() - start >=
                        std::chrono::milliseconds(kTimeoutMs)) {
                        ++lostWakeUps;
                    }
                }
                if (lostWakeUps != 0) {
                    releaseQueuedText(text);
                    waiting.store(kStopped, std::memory_order_release);
                    return;
                }
                if (std::string(text) == std::to_string(round)) ++taken;
                releaseQueuedText(text);
            }
        });
        for (int round = 0; round < kRounds; ++round) {
            // Pushed the moment the waiter is on its way into the wait; a
            // waiter that does not come back for the next round within the
            // timeout missed the push's wake-up, and is let go.
            const auto pushed = std::chrono::steady_clock::now();
            bool released = false;
            int seen = waiting.load(std::memory_order_acquire);
            while (seen != round && seen != kStopped) {
                if (!released && std::chrono::steady_clock::now() - pushed >=
                                     std::chrono::milliseconds(kTimeoutMs)) {
                    side.release(queues, stop);
                    released = true;
                }
                std::this_thread::yield();
                seen = waiting.load(std::memory_order_acquire);
            }
            if (seen == kStopped) break;
            const std::string text = std::to_string(round);
            ASSERT_TRUE((queues.*side.push)(text.c_str(), text.size()));
        }
        waiter.join();
        EXPECT_EQ(taken, kRounds);
        EXPECT_EQ(lostWakeUps, 0);
    }
}

}  // namespace
