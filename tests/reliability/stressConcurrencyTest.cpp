// Eight host threads run requests through IMSendCmd while the service
// delivers notifications at over 10,000 a second and one host thread
// collects. Every response and every notification must reach the collector
// exactly once, in its producer's order; ThreadSanitizer watches the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "ctk/json.h"
#include "engine/EngineFixture.h"
#include "imService/MsgQueues.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"

namespace {

using namespace std::chrono_literals;

constexpr int kHosts = 8;
constexpr auto kRunTime = 3s;
// Notifications per millisecond tick: 20 a tick is 20,000 a second.
constexpr int kNotificationsPerTick = 20;
constexpr std::int64_t kUtcTime = 1700000000123;

// sno = host * kSnoStride + index, so the collector knows each text's producer.
constexpr std::uint32_t kSnoStride = 10000000;

std::string utcRequest(int host, std::uint32_t index) {
    return R"({"cmd":89,"sno":)" + std::to_string(std::uint32_t(host) * kSnoStride + index) + "}";
}

struct Tally {
    std::vector<std::vector<std::uint32_t>> responses =
        std::vector<std::vector<std::uint32_t>>(kHosts);
    std::vector<std::uint32_t> notifications;
    std::vector<std::string> unexpected;

    void add(const std::string& text) {
        ctk::json::JsonInputStream parsed(text);
        const ctk::json::JsonUnit& root = parsed.unit();
        std::string value;
        if (!root.find("notify").isNull()) {
            root.find("param").find("result_code") >> value;
            notifications.push_back(std::uint32_t(std::stoul(value)));
            return;
        }
        std::string result;
        std::string utc;
        root.find("result") >> result;
        root.find("param").find("utc_time") >> utc;
        root.find("sno") >> value;
        if (result != "0" || utc != std::to_string(kUtcTime) || value.empty()) {
            unexpected.push_back(text);
            return;
        }
        const auto sno = std::uint32_t(std::stoul(value));
        responses[sno / kSnoStride].push_back(sno % kSnoStride);
    }
};

// 0, 1, ..., count - 1: what an unbroken, ordered stream from one producer is.
std::vector<std::uint32_t> sequence(std::uint32_t count) {
    std::vector<std::uint32_t> out(count);
    for (std::uint32_t i = 0; i < count; ++i) out[i] = i;
    return out;
}

class StressConcurrency : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        immessage::GetCurrentUtcTimeAck ack;
        ack.result_ = true;
        ack.utcTime_ = kUtcTime;
        backend().answer<immessage::GetCurrentUtcTimeArg>(ack);
    }

    void injectNotification(std::uint32_t index) {
        immessage::SysUrlNotify notify;
        notify.resultCode_ = std::int32_t(index);
        backend().inject(notify);
    }
};

TEST_F(StressConcurrency, EveryResponseAndNotificationArrivesOnceAndInOrder) {
    // Producers take a credit per text and the collector returns it, so no
    // more texts wait than the outbound ring holds: none may be lost.
    std::counting_semaphore<MsgQueues::kCapacity> credits(MsgQueues::kCapacity);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> produced{0};
    std::vector<std::uint32_t> sentPerHost(kHosts, 0);
    std::uint32_t injected = 0;

    Tally tally;
    std::uint64_t collected = 0;
    std::atomic<bool> producersDone{false};
    std::thread collector([&] {
        char* text = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + kRunTime + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (IMWaitMsgExport(&text, 10)) {
                tally.add(text);
                IMFreeExportMsg(text);
                ++collected;
                credits.release();
            } else if (producersDone.load(std::memory_order_acquire) &&
                       collected == produced.load(std::memory_order_acquire)) {
                break;
            }
        }
    });

    std::vector<std::thread> hosts;
    for (int host = 0; host < kHosts; ++host) {
        hosts.emplace_back([&, host] {
            std::uint32_t index = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                credits.acquire();
                produced.fetch_add(1, std::memory_order_release);
                IMSendCmd(utcRequest(host, index++).c_str());
            }
            sentPerHost[std::size_t(host)] = index;
        });
    }
    std::thread service([&] {
        auto tick = std::chrono::steady_clock::now();
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < kNotificationsPerTick; ++i) {
                credits.acquire();
                produced.fetch_add(1, std::memory_order_release);
                injectNotification(injected++);
            }
            tick += 1ms;
            std::this_thread::sleep_until(tick);
        }
        backend().waitIdle();
    });

    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRunTime);
    stop.store(true, std::memory_order_relaxed);
    for (std::thread& host : hosts) host.join();
    service.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    producersDone.store(true, std::memory_order_release);
    collector.join();

    RecordProperty("notifications_per_second", std::to_string(int(injected / seconds)));
    std::uint64_t requests = 0;
    for (std::uint32_t sent : sentPerHost) requests += sent;
    RecordProperty("requests", std::to_string(requests));
    EXPECT_THAT(tally.unexpected, ::testing::IsEmpty());
    EXPECT_EQ(collected, requests + injected);
    EXPECT_EQ(tally.notifications, sequence(injected));
    for (int host = 0; host < kHosts; ++host) {
        SCOPED_TRACE("host " + std::to_string(host));
        EXPECT_EQ(tally.responses[std::size_t(host)], sequence(sentPerHost[std::size_t(host)]));
    }
}

// With nobody collecting, eight hosts and the service overfill the outbound
// ring at once: the first push to find it full waits out the collector-stall
// bound and the pushes after it are refused at once, so exactly its capacity
// of texts waits, each one whole and once, and the rest are dropped.
TEST_F(StressConcurrency, FullRingKeepsItsCapacityAndDropsTheRest) {
    constexpr std::uint32_t kPerHost = 300;
    constexpr std::uint32_t kNotifications = 400;
    std::vector<std::thread> hosts;
    for (int host = 0; host < kHosts; ++host) {
        hosts.emplace_back([host] {
            for (std::uint32_t i = 0; i < kPerHost; ++i) IMSendCmd(utcRequest(host, i).c_str());
        });
    }
    std::thread service([&] {
        for (std::uint32_t i = 0; i < kNotifications; ++i) injectNotification(i);
        backend().waitIdle();
    });
    for (std::thread& host : hosts) host.join();
    service.join();

    Tally tally;
    for (const std::string& text : collect()) tally.add(text);
    EXPECT_THAT(tally.unexpected, ::testing::IsEmpty());
    std::uint64_t kept = tally.notifications.size();
    for (const auto& responses : tally.responses) kept += responses.size();
    const std::uint64_t dropped = kHosts * kPerHost + kNotifications - kept;
    RecordProperty("dropped", std::to_string(dropped));
    EXPECT_EQ(kept, MsgQueues::kCapacity);
    EXPECT_EQ(dropped, kHosts * kPerHost + kNotifications - MsgQueues::kCapacity);
    // What was kept is, per producer, an ordered run without repeats.
    auto ascending = [](const std::vector<std::uint32_t>& v) {
        for (std::size_t i = 1; i < v.size(); ++i)
            if (v[i] <= v[i - 1]) return false;
        return true;
    };
    EXPECT_TRUE(ascending(tally.notifications));
    for (const auto& responses : tally.responses) EXPECT_TRUE(ascending(responses));
    // Once collected, the ring takes texts again.
    EXPECT_THAT(runDirect(utcRequest(0, 7)), ::testing::SizeIs(1));
}

}  // namespace
