// A full outbound queue holds its pushers back while the host collects and
// refuses once the host has stopped taking texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ctk/json.h"
#include "engine/EngineFixture.h"
#include "imService/MsgQueues.h"
#include "immessage/Notifications.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Fills the outbound queue with the texts "fill 0", "fill 1", ...
void fill(MsgQueues& queues) {
    for (std::uint32_t i = 0; i < MsgQueues::kCapacity; ++i) {
        const std::string text = "fill " + std::to_string(i);
        ASSERT_TRUE(queues.pushOutbound(text.data(), text.size()));
    }
}

bool push(MsgQueues& queues, const std::string& text) {
    return queues.pushOutbound(text.data(), text.size());
}

// Takes one text on the calling thread, which the queue then knows as the
// host's collector.
std::string take(MsgQueues& queues) {
    char* text = nullptr;
    if (!queues.popOutbound(&text)) return "<none>";
    std::string taken(text);
    releaseQueuedText(text);
    return taken;
}

// Several producers push well past the queue's capacity onto a full queue
// while one thread collects, more slowly than they push: every text arrives
// once, each producer's in its order.
TEST(OutboundBackPressureConcurrency, FullQueueLosesNothingWhileTheHostCollects) {
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 3000;
    // Far beyond any scheduling hiccup: the host never counts as stalled here.
    MsgQueues queues(10s);
    fill(queues);

    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                if (!push(queues, std::to_string(p) + " " + std::to_string(i)))
                    refused.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    std::vector<std::string> fills;
    std::vector<std::vector<int>> byProducer(kProducers);
    std::atomic<bool> producersDone{false};
    std::thread collector([&] {
        int taken = 0;
        char* text = nullptr;
        for (;;) {
            // Read before the take: a failed take after the producers ended
            // means everything was taken.
            const bool done = producersDone.load(std::memory_order_acquire);
            if (!queues.popOutbound(&text)) {
                if (done) return;
                continue;
            }
            const std::string value(text);
            releaseQueuedText(text);
            const std::size_t space = value.find(' ');
            if (value.starts_with("fill ")) {
                fills.push_back(value);
            } else {
                byProducer[std::stoul(value.substr(0, space))].push_back(
                    std::stoi(value.substr(space + 1)));
            }
            // Slower than the producers, so the queue stays full most of the time.
            if (++taken % 64 == 0) std::this_thread::sleep_for(100us);
        }
    });
    for (std::thread& producer : producers) producer.join();
    producersDone.store(true, std::memory_order_release);
    collector.join();

    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(fills.size(), MsgQueues::kCapacity);
    for (std::uint32_t i = 0; i < MsgQueues::kCapacity; ++i)
        ASSERT_EQ(fills[i], "fill " + std::to_string(i));
    std::vector<int> expected(kPerProducer);
    for (int i = 0; i < kPerProducer; ++i) expected[std::size_t(i)] = i;
    for (int p = 0; p < kProducers; ++p) {
        SCOPED_TRACE("producer " + std::to_string(p));
        EXPECT_EQ(byProducer[std::size_t(p)], expected);
    }
}

// Nobody collects: the first push onto the full queue gives up after the
// stall bound, the next ones at once, and the queue keeps what it held.
TEST(OutboundBackPressureConcurrency, FullQueueWithNobodyCollectingRefusesAfterTheBound) {
    constexpr auto kStall = 300ms;
    MsgQueues queues(kStall);
    fill(queues);

    auto start = Clock::now();
    EXPECT_FALSE(push(queues, "first"));
    EXPECT_GE(Clock::now() - start, kStall);

    start = Clock::now();
    EXPECT_FALSE(push(queues, "second"));
    EXPECT_FALSE(push(queues, "third"));
    EXPECT_LT(Clock::now() - start, kStall);

    EXPECT_EQ(queues.outbound().size(), MsgQueues::kCapacity);
    EXPECT_EQ(take(queues), "fill 0");
}

// After a stall, one text taken makes room for one push at once, and the
// push after it waits for the host again instead of being refused.
TEST(OutboundBackPressureConcurrency, ATakeAfterAStallMakesPushesWaitAgain) {
    MsgQueues queues(1s);
    fill(queues);
    ASSERT_FALSE(push(queues, "refused"));
    ASSERT_EQ(take(queues), "fill 0");
    EXPECT_TRUE(push(queues, "fits the freed slot"));

    std::atomic<bool> pushed{false};
    std::thread pusher([&] { pushed.store(push(queues, "waited"), std::memory_order_release); });
    // Give the pusher time to find the queue full; refused at once, it would
    // have returned false by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(take(queues), "fill 1");
    pusher.join();
    EXPECT_TRUE(pushed.load(std::memory_order_acquire));
    EXPECT_EQ(queues.outbound().size(), MsgQueues::kCapacity);
}

// The thread that collects does not wait for itself: its push onto the full
// queue is refused at once even though the bound is long.
TEST(OutboundBackPressureConcurrency, TheCollectorsOwnPushIsRefusedAtOnce) {
    MsgQueues queues(30s);
    fill(queues);
    ASSERT_EQ(take(queues), "fill 0");
    ASSERT_TRUE(push(queues, "refills"));

    const auto start = Clock::now();
    EXPECT_FALSE(push(queues, "own push"));
    EXPECT_LT(Clock::now() - start, 10s);
}

class NotificationBurstConcurrency : public EngineFixture {};

// The service delivers three queues' worth of notifications back to back;
// the host starts collecting through IMWaitMsgExport once the queue is full:
// every one reaches it, in order.
TEST_F(NotificationBurstConcurrency, EveryNotificationReachesACollectingHost) {
    constexpr std::uint32_t kBurst = 3 * MsgQueues::kCapacity;
    for (std::uint32_t i = 0; i < kBurst; ++i) {
        immessage::SysUrlNotify notify;
        notify.resultCode_ = std::int32_t(i);
        backend().inject(notify);
    }
    const RingBuffer& outbound = currentEngine()->queues().outbound();
    const auto fullBy = Clock::now() + 10s;
    while (outbound.size() < MsgQueues::kCapacity && Clock::now() < fullBy)
        std::this_thread::yield();
    ASSERT_EQ(outbound.size(), MsgQueues::kCapacity);
    std::vector<std::uint32_t> codes;
    char* text = nullptr;
    // Ends once two seconds pass without a text: a lost one ends it early.
    while (codes.size() < kBurst && IMWaitMsgExport(&text, 2000)) {
        ctk::json::JsonInputStream parsed(text);
        IMFreeExportMsg(text);
        std::string code;
        parsed.unit().find("param").find("result_code") >> code;
        codes.push_back(std::uint32_t(std::stoul(code)));
    }
    std::vector<std::uint32_t> expected(kBurst);
    for (std::uint32_t i = 0; i < kBurst; ++i) expected[i] = i;
    EXPECT_EQ(codes, expected);
}

}  // namespace
