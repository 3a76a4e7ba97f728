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

struct QueueSide {
    const char* name;
    bool (MsgQueues::*push)(const char*, std::size_t);
    bool (MsgQueues::*wait)(unsigned);
    bool (MsgQueues::*pop)(char**);
};

TEST(MsgQueuesConcurrency, APushAlwaysWakesAThreadWaitingOnItsQueue) {
    constexpr int kRounds = 2000;
    constexpr unsigned kTimeoutMs = 3000;
    const QueueSide sides[] = {
        {"inbound", &MsgQueues::pushInbound, &MsgQueues::waitForInbound, &MsgQueues::popInbound},
        {"outbound", &MsgQueues::pushOutbound, &MsgQueues::waitForOutbound,
         &MsgQueues::popOutbound},
    };
    for (const QueueSide& side : sides) {
        SCOPED_TRACE(side.name);
        MsgQueues queues;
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
                    (queues.*side.wait)(kTimeoutMs);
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
            // Pushed the moment the waiter is on its way into the wait.
            int seen = waiting.load(std::memory_order_acquire);
            while (seen != round && seen != kStopped) {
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
