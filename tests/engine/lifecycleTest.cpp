/*
 * Checks which exported calls make, start, stop and remove the engine, and which calls to the
 * service follow. Two things have separate states: the engine with its worker, seen through
 * currentEngine(), and the service, seen through the calls the backend recorded. IMServiceStartup
 * and IMServiceShutDown change only the first, commands 1 and 2 start and stop the second, and
 * ImInit and ImUnInit do both. Tests on EngineTest begin without an engine; those on EngineFixture
 * begin with engine and service running.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests compare these lists in order, so moving a call within the start or stop sequence fails
// them.
constexpr const char* kStartCalls[] = {"Startup", "SetCallback(on)", "Send DispatchMessageNotify"};
constexpr const char* kStopCalls[] = {"Shutdown", "SetCallback(off)", "Send DispatchMessageNotify",
                                      "Send CancelAllSendingMessage"};

void noCallback() {}

TEST_F(EngineTest, ExportsBeforeStartUpHaveNoEffect) {
    // Not null on purpose: a call that read or freed what this points to would most likely crash.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_FALSE(IMSendMsgExport(&text));
    EXPECT_FALSE(SendMsgExport(nullptr));
    // Without an engine there is no queue to take the request, so the import fails and the buffer
    // keeps its text.
    EXPECT_NE(import(R"({"cmd":62,"sno":1})"), 0);
    EXPECT_EQ(std::string(lastImportBuffer().data()), R"({"cmd":62,"sno":1})");
    RegisterKickOutCallback(noCallback);
    RegisterGeneralNotifyCallback(nullptr);
    IMFreeExportMsg(nullptr);
    // None of the calls above makes an engine as a side effect, unlike IMSendCmd in the next test.
    EXPECT_EQ(currentEngine(), nullptr);
    EXPECT_THAT(backend().callNames(), IsEmpty());
}

TEST_F(EngineTest, SendCmdBeforeStartUpMakesTheEngineAndRunsInTheCallersThread) {
    EXPECT_EQ(IMSendCmd(R"({"cmd":63,"sno":8})"), 0);
    ASSERT_NE(currentEngine(), nullptr);
    EXPECT_THAT(collect(), ElementsAre(R"({"description":"qal_im_p2p","rsp":63,"sno":8,)"
                                       R"("result":1,"reason":"no longer support p2p"})"));
    // The alias does the same.
    EXPECT_EQ(ProcessRecvMsg(R"({"cmd":90})"), 0);
    // The request had no "sno", and the answer leaves the member out instead of writing 0.
    EXPECT_THAT(collect(), ElementsAre(R"({"description":"qal_im_p2p","rsp":90,)"
                                       R"("result":1,"reason":"no longer support p2p"})"));
}

TEST_F(EngineTest, RequestsImportedBeforeTheWorkerStartsWaitForIt) {
    // An import needs an engine to queue into; this call makes one without starting a worker.
    IMSendCmd("{}");
    EXPECT_EQ(import(R"({"cmd":62,"sno":1})"), 0);
    EXPECT_THAT(collect(), IsEmpty());
    ASSERT_EQ(IMServiceStartup(), 0);
    EXPECT_THAT(syncWithWorker(), ElementsAre(R"({"description":"qal_im_p2p","rsp":62,"sno":1,)"
                                              R"("result":1,"reason":"no longer support p2p"})"));
}

TEST_F(EngineTest, StartUpTwiceAndShutDownOnce) {
    EXPECT_EQ(IMServiceStartup(), 0);
    // Kept to show that a second start-up leaves the same engine in place. A new one would lose
    // the queued requests and texts.
    qalImCmd* engine = currentEngine();
    EXPECT_EQ(ServiceStartup(), 0);
    EXPECT_EQ(currentEngine(), engine);
    // Start-ups are not counted: one shut-down ends the engine after two of them.
    EXPECT_EQ(IMServiceShutDown(), 0);
    EXPECT_EQ(currentEngine(), nullptr);
    char* text = nullptr;
    EXPECT_FALSE(IMSendMsgExport(&text));
    // No thread any more: nothing to do.
    EXPECT_EQ(ServiceShutDown(), 0);
    EXPECT_THAT(backend().callNames(), IsEmpty());
}

TEST_F(EngineTest, ImInitStartsTheServiceWithoutAResponse) {
    ASSERT_EQ(ImInit(), 0);
    EXPECT_THAT(backend().callNames(), ElementsAre(kStartCalls[0], kStartCalls[1], kStartCalls[2]));
    const auto sent = backend().sent();
    ASSERT_EQ(sent.size(), 1u);
    // The cast gives null for another message type, so it is asserted before the next line
    // dereferences it.
    ASSERT_NE(sent[0].as<immessage::DispatchMessageNotify>(), nullptr);
    // The flag is false in the stop sequence too, so its value does not tell a start from a stop.
    EXPECT_FALSE(sent[0].as<immessage::DispatchMessageNotify>()->isDispatch_);
    EXPECT_THAT(syncWithWorker(), IsEmpty());

    // Command 1 answers, and does not start the service again.
    backend().clear();
    EXPECT_THAT(run(R"({"cmd":1,"sno":5})"),
                ElementsAre(R"({"description":"qal_im_init","rsp":1,"sno":5,"result":0})"));
    EXPECT_THAT(backend().callNames(), IsEmpty());
}

TEST_F(EngineTest, CommandOneStartsTheServiceAndMakesTheEngineTheTarget) {
    ASSERT_EQ(IMServiceStartup(), 0);
    // No target yet: a bad request is not reported.
    EXPECT_THAT(run(R"({"cmd":)"), IsEmpty());
    // Besides starting the service, command 1 makes the engine the target. The malformed request
    // that went unreported above therefore yields one report at the end of this test.
    EXPECT_THAT(run(R"({"cmd":1,"sno":5})"),
                ElementsAre(R"({"description":"qal_im_init","rsp":1,"sno":5,"result":0})"));
    EXPECT_THAT(backend().callNames(), ElementsAre(kStartCalls[0], kStartCalls[1], kStartCalls[2]));
    // The target is held as an EventSink pointer, so the engine is converted to that base before
    // the two are compared.
    EXPECT_EQ(messageDispatch().target().current(), static_cast<EventSink*>(currentEngine()));
    EXPECT_EQ(run(R"({"cmd":)").size(), 1u);
}

TEST_F(EngineFixture, ImUnInitStopsTheServiceThenTheEngine) {
    EXPECT_EQ(ImUnInit(), 0);
    // The service is stopped while the engine still exists, and only then is the engine removed.
    EXPECT_THAT(backend().callNames(),
                ElementsAre(kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[3]));
    const auto sent = backend().sent();
    // Only messages are in this list, so index 0 is the third entry of the recorded calls.
    ASSERT_NE(sent[0].as<immessage::DispatchMessageNotify>(), nullptr);
    EXPECT_FALSE(sent[0].as<immessage::DispatchMessageNotify>()->isDispatch_);
    EXPECT_EQ(currentEngine(), nullptr);
    // The target must be cleared along with the engine, or a later service event would reach a
    // destroyed object.
    EXPECT_EQ(messageDispatch().target().current(), nullptr);
    char* text = nullptr;
    EXPECT_FALSE(IMSendMsgExport(&text));

    // A second ImUnInit calls nothing, and neither does command 2 on a fresh
    // engine: the service was stopped once.
    backend().clear();
    ImUnInit();
    // Run directly, the command makes a fresh engine. It still answers with result 0 although
    // there is no service left to stop.
    EXPECT_THAT(runDirect(R"({"cmd":2,"sno":3})"),
                ElementsAre(R"({"description":"qal_im_uninit","rsp":2,"sno":3,"result":0})"));
    EXPECT_THAT(backend().callNames(), IsEmpty());
}

TEST_F(EngineFixture, TextTakenBeforeShutDownIsReleasedAfterIt) {
    // Runs in this thread, so the answer can be taken right after the call.
    IMSendCmd(R"({"cmd":1,"sno":2})");
    char* text = nullptr;
    ASSERT_TRUE(IMSendMsgExport(&text));
    EXPECT_STREQ(text, R"({"description":"qal_im_init","rsp":1,"sno":2,"result":0})");
    ImUnInit();
    ASSERT_EQ(currentEngine(), nullptr);
    // The host owns the text until it frees it, engine or not (the sanitizer
    // builds report the text as leaked otherwise).
    IMFreeExportMsg(text);
}

TEST_F(EngineFixture, CommandTwoStopsTheServiceOnceAndTheWorkerKeepsRunning) {
    EXPECT_THAT(run(R"({"cmd":2,"sno":1})"),
                ElementsAre(R"({"description":"qal_im_uninit","rsp":2,"sno":1,"result":0})"));
    EXPECT_THAT(backend().callNames(),
                ElementsAre(kStopCalls[0], kStopCalls[1], kStopCalls[2], kStopCalls[3]));
    backend().clear();
    // Getting an answer again shows that the worker outlived the first command 2. The service is
    // already stopped, so neither this command nor the ImUnInit below calls it.
    EXPECT_THAT(run(R"({"cmd":2,"sno":2})"),
                ElementsAre(R"({"description":"qal_im_uninit","rsp":2,"sno":2,"result":0})"));
    ImUnInit();
    EXPECT_THAT(backend().callNames(), IsEmpty());
}

TEST_F(EngineFixture, ServiceEventsStopWithTheEngine) {
    ImUnInit();
    // A fresh engine that is not the target yet.
    ASSERT_EQ(IMServiceStartup(), 0);
    // The cast to a const reference allows the address of a temporary to be taken. The message
    // lives until the end of this statement, so the pointer is valid only during the call.
    messageDispatch().onMessage(
        &static_cast<const immessage::BaseMessage&>(immessage::SysUrlNotify{}));
    EXPECT_THAT(collect(), IsEmpty());
}

TEST_F(EngineTest, LogParamsGoToTheServiceWithOrWithoutAnEngine) {
    // No engine exists yet, and the settings must still reach the service. Level 3 arrives as
    // Warning, and level 1 below as Debug.
    ImSetLogParams("/tmp/im.log", 3, 1024, 5);
    auto call = backend().lastLogParams();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->logPath, "/tmp/im.log");
    EXPECT_EQ(call->logLevel, immessage::LogLevel::Warning);
    EXPECT_EQ(call->logMaxSizeKb, 1024);
    EXPECT_EQ(call->logFileCount, 5);

    ASSERT_EQ(ImInit(), 0);
    // A null path is passed on as an empty text.
    ImSetLogParams(nullptr, 1, 2, 3);
    call = backend().lastLogParams();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->logPath, "");
    EXPECT_EQ(call->logLevel, immessage::LogLevel::Debug);
}

}  // namespace
