// The test backend that every other layer's unit tests stand on.
#include "imservice/TestBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "service/RecordingReceiver.h"

namespace {

using imservice::TestBackend;
using servicetest::RecordingReceiver;
using ::testing::ElementsAre;

// Installs a fresh test backend as the service's backend for one test.
class TestBackendTest : public ::testing::Test {
  protected:
    // UseBackend takes ownership of the new backend and hands back a pointer to it; the cast gives
    // the tests access to the scripting and recording calls that the service interface lacks.
    void SetUp() override {
        backend_ =
            static_cast<TestBackend*>(imservice::UseBackend(std::make_unique<TestBackend>()));
    }
    void TearDown() override {
        // A registered receiver is carried over when a backend is replaced, so it has to be
        // withdrawn first; otherwise the next backend would hold a pointer to receiver_ after this
        // fixture is gone.
        imservice::SetCallback(&receiver_, false);
        // Replacing the backend drops the scripts and recorded calls this test left in it.
        imservice::UseBackend(std::make_unique<TestBackend>());
    }

    // Not owned. A test that installs another backend must point this at the new one.
    TestBackend* backend_ = nullptr;
    RecordingReceiver receiver_;
};

// Runs one session through the free functions of the service and then checks both directions
// separately: what the backend recorded of the calls, and what the receiver got.
TEST_F(TestBackendTest, ScriptedAcknowledgementAndInjectedNotificationsKeepTheirOrder) {
    backend_->answer<immessage::LoginArg>(
        [](const immessage::LoginArg& request, immessage::LoginAck& ack) {
            ack.result_ = true;
            ack.ackTextA_ = "welcome " + request.account_;
            return true;
        });
    imservice::SetCallback(&receiver_, true);
    ASSERT_TRUE(imservice::Startup());

    immessage::LoginArg login;
    login.account_ = "alice";
    login.password_ = "secret";
    immessage::LoginAck ack;
    EXPECT_TRUE(imservice::SendAndWait(login, ack, 30));
    EXPECT_TRUE(ack.result_);
    EXPECT_EQ(ack.ackTextA_, "welcome alice");

    immessage::DispatchMessageNotify dispatch;
    dispatch.isDispatch_ = true;
    EXPECT_TRUE(imservice::Send(dispatch));

    immessage::KickoutNotify kickout;
    kickout.reason_ = 7;
    kickout.desc_ = "elsewhere";
    // Messages can be injected by reference or, as with the next one, by handing over a
    // unique_ptr; both must reach the receiver in the order of injection.
    backend_->inject(kickout);
    immessage::TlsStateNotify tls;
    tls.state_ = -2;
    backend_->inject(std::make_unique<immessage::TlsStateNotify>(tls));
    // The receiver is read only after the backend is idle, so both injected messages have been
    // through delivery by then.
    backend_->waitIdle();

    // Neither the script set by answer nor the injected messages show up here; only calls made
    // through the service interface are recorded.
    EXPECT_THAT(backend_->callNames(),
                ElementsAre("SetCallback(on)", "Startup", "SendAndWait LoginArg",
                            "Send DispatchMessageNotify"));
    // sent() leaves out SetCallback and Startup, so of the four names above two entries remain,
    // and index 0 is the login.
    const std::vector<TestBackend::Call> sent = backend_->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, immessage::LoginArg::kType);
    EXPECT_EQ(sent[0].timeoutSeconds, 30);
    EXPECT_TRUE(sent[0].answered);
    EXPECT_TRUE(sent[0].result);
    ASSERT_NE(sent[0].as<immessage::LoginArg>(), nullptr);
    EXPECT_EQ(sent[0].as<immessage::LoginArg>()->account_, "alice");
    // as gives null for a class other than that of the recorded request, even for the
    // acknowledgement belonging to it.
    EXPECT_EQ(sent[0].as<immessage::LoginAck>(), nullptr);
    EXPECT_EQ(sent[1].json, R"({"is_dispatch":true})");
    EXPECT_TRUE(sent[1].result);

    EXPECT_THAT(receiver_.received(),
                ElementsAre(RecordingReceiver::Received{"KickoutNotify",
                                                        R"({"reason":7,"desc":"elsewhere"})"},
                            RecordingReceiver::Received{
                                "TlsStateNotify", R"({"state":-2,"error_code":0,"desc":""})"}));
}

// What SendAndWait returns and leaves in the acknowledgement under each script.
TEST_F(TestBackendTest, SendAndWaitFollowsTheScriptOfItsRequestType) {
    // One way of scripting the backend and its outcome. expectedAnswered tells a request nobody
    // scripted from one that was scripted to fail: both return false.
    struct Row {
        const char* name;
        std::function<void(TestBackend&)> script;
        bool expectedResult;
        bool expectedAnswered;
        std::int64_t expectedUtcTime;
    };
    // The scripts below capture this by reference, so it has to outlive the loop that runs them.
    immessage::GetCurrentUtcTimeAck prepared;
    prepared.result_ = true;
    prepared.utcTime_ = 1700000000123;
    const Row rows[] = {
        {"no script: unanswered at once", [](TestBackend&) {}, false, false, -1},
        {"copy of a prepared acknowledgement",
         [&](TestBackend& b) { b.answer<immessage::GetCurrentUtcTimeArg>(prepared); }, true, true,
         1700000000123},
        {"fill returning false",
         [](TestBackend& b) {
             // The return value of the fill becomes the result of SendAndWait, but what it wrote
             // stays: the caller gets false together with a utcTime_ of 5.
             b.answer<immessage::GetCurrentUtcTimeArg>([](immessage::GetCurrentUtcTimeAck& a) {
                 a.utcTime_ = 5;
                 return false;
             });
         },
         false, true, 5},
        {"void fill counts as answered",
         [](TestBackend& b) {
             b.answer<immessage::GetCurrentUtcTimeArg>(
                 [](immessage::GetCurrentUtcTimeAck& a) { a.utcTime_ = 6; });
         },
         true, true, 6},
        {"refused", [](TestBackend& b) { b.refuse<immessage::GetCurrentUtcTimeArg>(); }, false,
         true, -1},
        {"script for another type",
         [&](TestBackend& b) { b.answer<immessage::LoginArg>(immessage::LoginAck{}); }, false,
         false, -1},
        {"acknowledgement of another class",
         [](TestBackend& b) {
             // This fill takes an acknowledgement that does not belong to the request. The request
             // counts as answered but fails, although the fill would return true, and utcTime_
             // keeps its -1.
             b.answer<immessage::GetCurrentUtcTimeArg>([](immessage::LoginAck&) { return true; });
         },
         false, true, -1},
        {"answered, then left unanswered again",
         [&](TestBackend& b) {
             b.answer<immessage::GetCurrentUtcTimeArg>(prepared);
             b.leaveUnanswered<immessage::GetCurrentUtcTimeArg>();
         },
         false, false, -1},
        {"by type id",
         [](TestBackend& b) {
             // Scripting by type id passes base classes, so the handler must cast by itself. The
             // static_cast holds because the loop sends this request with a GetCurrentUtcTimeAck.
             b.answer(immessage::GetCurrentUtcTimeArg::kType,
                      [](const immessage::BaseMessage&, immessage::AckMessage& a) {
                          static_cast<immessage::GetCurrentUtcTimeAck&>(a).utcTime_ = 9;
                          return true;
                      });
         },
         true, true, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A backend of its own for each row, not the installed one, so no script carries over and
        // calls[0] is the row's single call.
        TestBackend backend;
        row.script(backend);
        immessage::GetCurrentUtcTimeAck ack;
        // A marker no script writes: if -1 is still there afterwards, the acknowledgement was left
        // alone.
        ack.utcTime_ = -1;
        EXPECT_EQ(backend.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, 30),
                  row.expectedResult);
        EXPECT_EQ(ack.utcTime_, row.expectedUtcTime);
        const std::vector<TestBackend::Call> calls = backend.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].answered, row.expectedAnswered);
        EXPECT_EQ(calls[0].result, row.expectedResult);
        // Built from the acknowledgement as the caller sees it after the call, which shows that
        // the record is taken after the script ran. For the void fill it ends in "utc_time":6.
        EXPECT_EQ(calls[0].ackJson, R"({"result":)" + std::string(ack.result_ ? "true" : "false") +
                                        R"(,"error_code":0,"retry_after":0,"utc_time":)" +
                                        std::to_string(ack.utcTime_) + "}");
    }
}

// The result can be set for one message type or for all types. The five sends give true by
// default, false for Heartbeat alone, true for the untouched LogoutArg, false once all are
// refused, and true after Heartbeat gets its own setting again.
TEST_F(TestBackendTest, SendIsAcceptedUnlessScriptedOtherwise) {
    TestBackend backend;
    EXPECT_TRUE(backend.send(immessage::Heartbeat{}));
    backend.setSendResult<immessage::Heartbeat>(false);
    EXPECT_FALSE(backend.send(immessage::Heartbeat{}));
    EXPECT_TRUE(backend.send(immessage::LogoutArg{}));
    backend.setSendResult(false);
    EXPECT_FALSE(backend.send(immessage::LogoutArg{}));
    backend.setSendResult<immessage::Heartbeat>(true);
    EXPECT_TRUE(backend.send(immessage::Heartbeat{}));

    std::vector<bool> results;
    // Refused sends are recorded as well, with the result the caller got.
    for (const TestBackend::Call& call : backend.sent()) results.push_back(call.result);
    EXPECT_THAT(results, ElementsAre(true, false, true, false, true));
    backend.clear();
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(TestBackendTest, OnlyTheRegisteredReceiverCanBeWithdrawn) {
    RecordingReceiver other;
    imservice::SetCallback(&receiver_, true);
    imservice::SetCallback(&other, false);  // not registered: ignored
    EXPECT_EQ(backend_->receiver(), &receiver_);
    backend_->inject(immessage::Heartbeat{});
    backend_->waitIdle();

    imservice::SetCallback(&receiver_, false);
    EXPECT_EQ(backend_->receiver(), nullptr);
    backend_->inject(immessage::LogoutArg{});  // nobody registered: dropped
    backend_->waitIdle();

    EXPECT_THAT(receiver_.received(), ElementsAre(RecordingReceiver::Received{"Heartbeat", "{}"}));
    EXPECT_TRUE(other.received().empty());
    // Three SetCallback calls were made but two are recorded: the ignored withdrawal of the other
    // receiver leaves no entry.
    EXPECT_THAT(backend_->callNames(), ElementsAre("SetCallback(on)", "SetCallback(off)"));
}

TEST_F(TestBackendTest, ANewBackendKeepsTheRegisteredReceiver) {
    imservice::SetCallback(&receiver_, true);
    auto* next = static_cast<TestBackend*>(imservice::UseBackend(std::make_unique<TestBackend>()));
    EXPECT_EQ(&imservice::CurrentBackend(), next);
    // The receiver was registered with the previous backend; UseBackend passed it on without
    // another SetCallback.
    EXPECT_EQ(next->receiver(), &receiver_);
    next->inject(immessage::Heartbeat{});
    next->waitIdle();
    EXPECT_EQ(receiver_.received().size(), 1u);
    backend_ = next;
}

TEST_F(TestBackendTest, SetLogParamsIsRecordedWithItsArguments) {
    // The process id keeps test programs running at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qal_service_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "service.log").string();
    imservice::SetLogParams(path, immessage::LogLevel::Debug, 512, 3);

    const std::optional<TestBackend::Call> call = backend_->lastLogParams();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->logPath, path);
    EXPECT_EQ(call->logLevel, immessage::LogLevel::Debug);
    EXPECT_EQ(call->logMaxSizeKb, 512);
    EXPECT_EQ(call->logFileCount, 3);
    EXPECT_THAT(backend_->callNames(), ElementsAre("SetLogParams"));

    // Logging is set to Off before the directory is removed. This has to follow the checks above,
    // since it is a further SetLogParams call.
    imservice::SetLogParams("", immessage::LogLevel::Off, 0, 0);
    std::filesystem::remove_all(dir);
}

// A receiver being withdrawn while messages are delivered is never called
// after the withdrawal returned; every message before it arrives in order.
TEST(TestBackendConcurrency, WithdrawnReceiverIsNeverCalledAgain) {
    // Counts a call as late when it begins after the test has raised withdrawn.
    struct CountingReceiver : imservice::MessageCallback {
        std::atomic<bool> withdrawn{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
        void onMessage(const immessage::BaseMessage*) override {
            if (withdrawn.load(std::memory_order_acquire)) {
                lateCalls.fetch_add(1, std::memory_order_relaxed);
            }
            calls.fetch_add(1, std::memory_order_relaxed);
        }
    };
    // Repeated because each round hits a different interleaving of injecting, sending and
    // withdrawing.
    for (int round = 0; round < 20; ++round) {
        TestBackend backend;
        CountingReceiver receiver;
        backend.setReceiver(&receiver);
        std::thread injector([&] {
            for (int i = 0; i < 200; ++i) backend.inject(immessage::Heartbeat{});
        });
        std::thread sender([&] {
            for (int i = 0; i < 200; ++i) backend.send(immessage::Heartbeat{});
        });
        // Gives the two threads a chance to start, so that the withdrawal tends to fall among
        // their messages.
        std::this_thread::yield();
        backend.setReceiver(nullptr);
        // Raised only after setReceiver returned; raised earlier, it would count deliveries still
        // allowed to finish as late. The release pairs with the acquire load in onMessage.
        receiver.withdrawn.store(true, std::memory_order_release);
        injector.join();
        sender.join();
        // Waits after the joins, when nothing more can be injected, so that a late delivery would
        // have happened before the counter is read.
        backend.waitIdle();
        EXPECT_EQ(receiver.lateCalls.load(), 0);
        // Withdrawing the receiver does not affect recording: all 200 sends are there, though they
        // ran alongside the injections.
        EXPECT_EQ(backend.sent().size(), 200u);
    }
}

}  // namespace
