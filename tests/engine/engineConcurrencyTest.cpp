#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "ctk/json.h"
#include "imService/engineState.h"
#include "immessage/Notifications.h"

namespace {

class EngineConcurrency : public EngineFixture {};
class EngineLifecycleConcurrency : public EngineTest {};

unsigned snoOf(const std::string& text) {
    ctk::json::JsonInputStream parsed(text.c_str());
    std::string value;
    parsed.unit().find("sno") >> value;
    return value.empty() ? 0 : unsigned(std::stoul(value));
}

// The worker, two host threads running requests directly and the service's
// delivery thread all push onto the outbound queue while the test collects;
// nothing is lost and each producer's texts keep their order.
TEST_F(EngineConcurrency, EveryProducerReachesTheHost) {
    constexpr unsigned kPerProducer = 300;
    std::atomic<bool> done{false};
    std::vector<std::string> texts;
    std::thread collector([&] {
        while (!done.load(std::memory_order_acquire)) {
            for (std::string& text : collect()) texts.push_back(std::move(text));
            std::this_thread::yield();
        }
    });
    std::thread direct1([&] {
        for (unsigned i = 0; i < kPerProducer; ++i) {
            IMSendCmd((R"({"cmd":63,"sno":)" + std::to_string(100000 + i) + "}").c_str());
        }
    });
    std::thread direct2([&] {
        for (unsigned i = 0; i < kPerProducer; ++i) {
            IMSendCmd((R"({"cmd":64,"sno":)" + std::to_string(200000 + i) + "}").c_str());
        }
    });
    std::thread events([&] {
        for (unsigned i = 0; i < kPerProducer; ++i) backend().inject(immessage::SysUrlNotify{});
        backend().waitIdle();
    });
    // The test's thread is the one host thread that imports.
    for (unsigned i = 0; i < kPerProducer; ++i) {
        const std::string request = R"({"cmd":62,"sno":)" + std::to_string(300000 + i) + "}";
        while (true) {
            std::vector<char> buffer(request.begin(), request.end());
            buffer.push_back('\0');
            if (IMRecvMsgImport(buffer.data(), int(request.size())) == 0) break;
        }
    }
    direct1.join();
    direct2.join();
    events.join();
    done.store(true, std::memory_order_release);
    collector.join();
    for (std::string& text : syncWithWorker()) texts.push_back(std::move(text));

    std::vector<unsigned> bySource[4];
    for (const std::string& text : texts) {
        if (text.find("IM_E_EVENT_IM_SYSURLRET_NOTIFY") != std::string::npos) {
            bySource[0].push_back(0);
            continue;
        }
        const unsigned sno = snoOf(text);
        bySource[sno / 100000].push_back(sno % 100000);
    }
    EXPECT_EQ(bySource[0].size(), kPerProducer);
    for (int source = 1; source <= 3; ++source) {
        SCOPED_TRACE(source);
        ASSERT_EQ(bySource[source].size(), kPerProducer);
        for (unsigned i = 0; i < kPerProducer; ++i) ASSERT_EQ(bySource[source][i], i);
    }
}

// Start-up and shut-down cycles with requests in flight leave no engine and
// no text behind (ASan and TSan check the rest).
TEST_F(EngineLifecycleConcurrency, RepeatedStartAndStop) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(ImInit(), 0);
        for (unsigned sno = 0; sno < 20; ++sno) {
            import(R"({"cmd":62,"sno":)" + std::to_string(sno) + "}");
        }
        backend().inject(immessage::SysUrlNotify{});
        backend().waitIdle();
        collect();
        ASSERT_EQ(ImUnInit(), 0);
        ASSERT_EQ(currentEngine(), nullptr);
    }
}

}  // namespace
