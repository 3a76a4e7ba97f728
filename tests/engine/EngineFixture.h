// Test fixtures that drive the engine through its exports.
//
// EngineTest installs a fresh imservice::TestBackend and leaves start-up to
// the test; EngineFixture also runs ImInit (engine, worker thread, service
// started, engine as notification target) and forgets the calls ImInit made,
// so backend().calls() starts empty. Both tear down with ImUnInit and destroy
// any engine left over, so every test starts without an engine.
//
//   TEST_F(EngineFixture, AddUserGroupAnswersWithTheNewId) {
//       backend().answer<immessage::AddUserGroupArg>([](immessage::AddUserGroupAck& ack) {
//           ack.result_ = true;
//           ack.id_ = 42;
//       });
//       EXPECT_THAT(run(R"({"cmd":11,"sno":3,"param":{"name":"n","index":1}})"),
//                   ElementsAre(R"({"description":"qal_im_addusergroup","rsp":11,"sno":3,)"
//                               R"("result":0,"param":{"result":1,"id":"42"}})"));
//       EXPECT_THAT(sentNames(), ElementsAre("SendAndWait AddUserGroupArg"));
//   }
//
// run() hands the request in through IMRecvMsgImport and waits until the
// worker has finished it; runDirect() runs it through IMSendCmd in the
// test's thread. Both return every text queued meanwhile (responses and
// notifications, in queue order) and free them with IMFreeExportMsg.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ctk/json.h"
#include "imService/commandTable.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "imservice/Service.h"
#include "imservice/TestBackend.h"
#include "notify/MessageDispatch.h"
#include "qal_im_json.h"
#include "queuedTexts.h"

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = static_cast<imservice::TestBackend*>(
            imservice::UseBackend(std::make_unique<imservice::TestBackend>()));
    }

    void TearDown() override {
        messageDispatch().setHeartbeatPeriodForTests(MessageDispatch::kHeartbeatPeriodMs);
        // An engine made by IMSendCmd has no worker; one is started so that
        // ImUnInit's shut-down destroys the engine.
        IMServiceStartup();
        ImUnInit();
    }

    imservice::TestBackend& backend() { return *backend_; }

    // IMRecvMsgImport on a writable copy of request; the copy as the call
    // left it is available from lastImportBuffer().
    int import(std::string_view request) {
        importBuffer_.assign(request.begin(), request.end());
        importBuffer_.push_back('\0');
        return IMRecvMsgImport(importBuffer_.data(), static_cast<int>(request.size()));
    }
    const std::vector<char>& lastImportBuffer() const { return importBuffer_; }

    // Hands request in and returns the texts queued until the worker has run it.
    std::vector<std::string> run(std::string_view request) {
        import(request);
        return syncWithWorker();
    }

    // Runs request through IMSendCmd and returns the texts it queued.
    std::vector<std::string> runDirect(std::string_view request) {
        const std::string text(request);
        IMSendCmd(text.c_str());
        return collect();
    }

    // Waits until the worker has run everything handed in so far (a marker
    // request goes in behind it), then returns every text queued meanwhile.
    std::vector<std::string> syncWithWorker() {
        const std::string marker = R"({"cmd":62,"sno":)" + std::to_string(++markerSno_) +
                                   R"(,"description":")" + kMarkerDescription + R"("})";
        import(marker);
        const std::string answer = R"({"description":")" + std::string(kMarkerDescription) +
                                   R"(","rsp":62,"sno":)" + std::to_string(markerSno_) +
                                   R"(,"result":1,"reason":"no longer support p2p"})";
        std::vector<std::string> texts;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (std::string& text : collect()) {
                if (text == answer) return texts;
                texts.push_back(std::move(text));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the worker did not reach the marker request";
        return texts;
    }

    // Takes and frees every text queued now.
    std::vector<std::string> collect() { return testsupport::takeQueuedTexts(); }

    // Delivers message to the engine as the service would, and returns once
    // the receiver has handled it.
    void deliver(const immessage::BaseMessage& message) {
        backend_->inject(message);
        backend_->waitIdle();
    }

    // Names of the Send and SendAndWait calls so far ("Send Heartbeat", ...).
    std::vector<std::string> sentNames() const {
        std::vector<std::string> names;
        for (const auto& call : backend_->sent()) names.push_back(call.name());
        return names;
    }

    static constexpr const char* kMarkerDescription = "engine-fixture-marker";

  private:
    imservice::TestBackend* backend_ = nullptr;
    std::vector<char> importBuffer_;
    std::uint32_t markerSno_ = 4000000000u;
};

class EngineFixture : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(ImInit(), 0);
        backend().clear();
    }
};
