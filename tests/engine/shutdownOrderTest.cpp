// Every order in which a host may stop the library, each while the service
// keeps delivering incoming messages on its own thread. A delivery that
// reaches an engine being destroyed is a use after free (ASan) or a data race
// (TSan); here it must instead be dropped or finish before the engine goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"

namespace {

using namespace std::chrono_literals;

// Injects incoming messages as fast as the service takes them, on a thread of
// its own, until stopped (or after a bounded count).
class Pusher {
  public:
    explicit Pusher(imservice::TestBackend& backend)
        : thread_([this, &backend] {
              for (int i = 0; i < kMaxPushes && !stop_.load(std::memory_order_acquire); ++i) {
                  backend.inject(immessage::SysUrlNotify{});
                  pushed_.fetch_add(1, std::memory_order_release);
                  // Bounded memory: the service's queue is let drain now and then.
                  if (i % kBatch == kBatch - 1) backend.waitIdle();
              }
          }) {}
    ~Pusher() { stop(); }

    // Returns once at least count messages were handed to the service.
    void waitForPushes(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pushed_.load(std::memory_order_acquire) < count &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    void stop() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }

  private:
    static constexpr int kMaxPushes = 200000;
    static constexpr int kBatch = 64;
    std::atomic<bool> stop_{false};
    std::atomic<int> pushed_{0};
    std::thread thread_;
};

class ShutdownOrderConcurrency : public EngineTest {
  protected:
    static constexpr int kRounds = 10;

    void TearDown() override {
        backend().waitIdle();
        EngineTest::TearDown();
    }

    // The texts left after the engine is gone: none can be taken.
    void expectNoEngine() {
        char* text = nullptr;
        EXPECT_FALSE(IMSendMsgExport(&text));
    }
};

TEST_F(ShutdownOrderConcurrency, ServiceShutDownWithoutUnInit) {
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(ImInit(), 0);
        Pusher pusher(backend());
        pusher.waitForPushes(200);
        collect();
        ASSERT_EQ(IMServiceShutDown(), 0);
        expectNoEngine();
        // Deliveries go on against no engine at all.
        pusher.waitForPushes(400);
    }
}

TEST_F(ShutdownOrderConcurrency, CommandTwoWithoutShutDown) {
    ASSERT_EQ(ImInit(), 0);
    Pusher pusher(backend());
    pusher.waitForPushes(200);
    EXPECT_THAT(
        run(R"({"cmd":2,"sno":9})"),
        ::testing::Contains(R"({"description":"qal_im_uninit","rsp":2,"sno":9,"result":0})"));
    // The worker still answers; the receiver is withdrawn, so the texts that
    // follow are answers only.
    backend().waitIdle();
    collect();
    EXPECT_THAT(run(R"({"cmd":63,"sno":4})"),
                ::testing::ElementsAre(R"({"description":"qal_im_p2p","rsp":63,"sno":4,)"
                                       R"("result":1,"reason":"no longer support p2p"})"));
}

TEST_F(ShutdownOrderConcurrency, UnInitTwice) {
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(ImInit(), 0);
        Pusher pusher(backend());
        pusher.waitForPushes(200);
        EXPECT_EQ(ImUnInit(), 0);
        EXPECT_EQ(ImUnInit(), 0);
        expectNoEngine();
    }
}

// A host thread blocked in IMWaitMsgExport is let go by the shut-down at once
// instead of waiting out its timeout on the queues of a destroyed engine.
TEST_F(ShutdownOrderConcurrency, ShutDownWhileWaitMsgExportWaits) {
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(ImInit(), 0);
        Pusher pusher(backend());
        std::atomic<bool> waiting{false};
        auto waiter = std::async(std::launch::async, [&waiting] {
            const auto start = std::chrono::steady_clock::now();
            char* text = nullptr;
            waiting.store(true, std::memory_order_release);
            while (IMWaitMsgExport(&text, 20000)) IMFreeExportMsg(text);
            return std::chrono::steady_clock::now() - start;
        });
        while (!waiting.load(std::memory_order_acquire)) std::this_thread::yield();
        pusher.waitForPushes(200);
        std::this_thread::sleep_for(2ms);
        ASSERT_EQ(IMServiceShutDown(), 0);
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        EXPECT_LT(waiter.get(), 15s);
    }
}

// A direct login that the server answers only after the engine has gone
// finishes without touching it: the refusal's error report is dropped.
TEST_F(ShutdownOrderConcurrency, ShutDownWhileImLoginWaits) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> asked{false};
    backend().answer<immessage::LoginArg>([&](immessage::LoginAck& ack) {
        asked.store(true, std::memory_order_release);
        released.wait();
        ack.result_ = false;
        return true;
    });
    ASSERT_EQ(ImInit(), 0);
    Pusher pusher(backend());
    auto login = std::async(std::launch::async, [] {
        ImLoginParam param{};
        std::snprintf(param.account, sizeof param.account, "alice");
        std::snprintf(param.password, sizeof param.password, "pw");
        std::snprintf(param.version, sizeof param.version, "1.0");
        param.authType = 1;
        ImLoginAckInfo ack{};
        const int result = ImLogin(&param, &ack);
        ImFreeAck(&ack);
        return result;
    });
    while (!asked.load(std::memory_order_acquire)) std::this_thread::yield();
    pusher.waitForPushes(200);
    ASSERT_EQ(IMServiceShutDown(), 0);
    release.set_value();
    EXPECT_EQ(login.get(), 1);
    expectNoEngine();
}

// Nobody collects: the outbound queue fills, and deliveries wait for room
// (back-pressure) while the engine shuts down under them.
TEST_F(ShutdownOrderConcurrency, ShutDownDuringAPushFlood) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ImInit(), 0);
        Pusher pusher(backend());
        pusher.waitForPushes(2048 + 500);
        ASSERT_EQ(IMServiceShutDown(), 0);
        expectNoEngine();
    }
}

}  // namespace
