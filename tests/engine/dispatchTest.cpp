#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "commandTexts.h"
#include "ctk/json.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/engineState.h"
#include "imService/errorReport.h"
#include "imService/qalImCmd.h"
#include "immessage/Session.h"

namespace {

using commandtexts::errorReport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Tail of a response, closing brace included, so the text put before it must end with the comma
// after sno.
constexpr const char* kP2pRefusal = R"("result":1,"reason":"no longer support p2p"})";

// One request with its exact response; name goes to SCOPED_TRACE, since the rows of a loop fail on
// the same source line. The response is a std::string because some rows are joined at run time
// from a literal and the refusal tail.
struct EnvelopeRow {
    const char* name;
    const char* request;
    std::string response;
};

// The same rules hold through the worker (IMRecvMsgImport) and in the
// caller's thread (IMSendCmd).
TEST_F(EngineFixture, ResponseEnvelopeEchoesCmdSnoAndDescription) {
    // A std::string copy is needed for the + in the rows, as two character pointers cannot be
    // added.
    const std::string p2p = kP2pRefusal;
    // Rsp and command choice are derived from cmd separately. 2147483710 is 2^31 + 62: its low 16
    // bits give 62 and thus the qal_im_p2p label, while the whole value does not fit int32 and rsp
    // becomes 0. Sno is reduced to 32 unsigned bits, so 4294967296 gives 0 and -1 gives
    // 4294967295; a sno that is not a number is left out of the response instead of being
    // converted.
    const EnvelopeRow rows[] = {
        {"label as description", R"({"cmd":1,"sno":7})",
         R"({"description":"qal_im_init","rsp":1,"sno":7,"result":0})"},
        {"own description", R"({"cmd":1,"description":"x"})",
         R"({"description":"x","rsp":1,"result":0})"},
        {"empty description means the label", R"({"cmd":1,"description":"","sno":2})",
         R"({"description":"qal_im_init","rsp":1,"sno":2,"result":0})"},
        {"sno -1 is unsigned", R"({"cmd":1,"sno":-1})",
         R"({"description":"qal_im_init","rsp":1,"sno":4294967295,"result":0})"},
        {"sno that is a string", R"({"cmd":1,"sno":"7"})",
         R"({"description":"qal_im_init","rsp":1,"result":0})"},
        {"sno beyond 32 bits", R"({"cmd":1,"sno":4294967296})",
         R"({"description":"qal_im_init","rsp":1,"sno":0,"result":0})"},
        {"cmd above 16 bits keeps its rsp", R"({"cmd":65537,"sno":3})",
         R"({"description":"qal_im_init","rsp":65537,"sno":3,"result":0})"},
        {"fractional cmd", R"({"cmd":1.7,"sno":3})",
         R"({"description":"qal_im_init","rsp":1,"sno":3,"result":0})"},
        {"rsp outside int32 is 0", R"({"cmd":2147483710,"sno":1})",
         R"({"description":"qal_im_p2p","rsp":0,"sno":1,)" + p2p},
        {"members in any order", R"({"sno":9,"param":{},"description":"d","cmd":62})",
         R"({"description":"d","rsp":62,"sno":9,)" + p2p},
    };
    for (const EnvelopeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows run command 1 again, once on each path, so it also has to answer result 0
        // when repeated.
        EXPECT_THAT(run(row.request), ElementsAre(row.response));
        EXPECT_THAT(runDirect(row.request), ElementsAre(row.response));
    }
}

TEST_F(EngineFixture, OnlyTheLow16BitsOfCmdSelectTheCommand) {
    const std::string p2p = kP2pRefusal;
    // 65598 is 65536 + 62, so the upper bits vanish for the lookup but stay in rsp. 62.9 is cut,
    // not rounded: rsp would otherwise be 63, a code that has the same label and refusal.
    const EnvelopeRow rows[] = {
        {"65598 is 62", R"({"cmd":65598,"sno":1})",
         R"({"description":"qal_im_p2p","rsp":65598,"sno":1,)" + p2p},
        {"62.9 is 62", R"({"cmd":62.9,"sno":1})",
         R"({"description":"qal_im_p2p","rsp":62,"sno":1,)" + p2p},
    };
    for (const EnvelopeRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(run(row.request), ElementsAre(row.response));
    }
}

// The five codes share one label and one refusal, so only rsp tells them apart.
TEST_F(EngineFixture, EveryRetiredPeerToPeerCodeIsRefused) {
    for (int code : {62, 63, 64, 65, 90}) {
        SCOPED_TRACE(code);
        const std::string request = R"({"cmd":)" + std::to_string(code) + R"(,"sno":5})";
        EXPECT_THAT(run(request), ElementsAre(R"({"description":"qal_im_p2p","rsp":)" +
                                              std::to_string(code) + R"(,"sno":5,)" + kP2pRefusal));
    }
    // The refusal is made inside the engine; nothing may go to the backend for these codes.
    EXPECT_THAT(sentNames(), IsEmpty());
}

TEST_F(EngineFixture, RequestsWithoutAHandlerAreDroppedSilently) {
    // These texts all parse, which is why silence is expected and not an error report. The array
    // and the bare number have no cmd member, "5" is a string and not a number, and 4294967295
    // selects 65535, which has no handler.
    const char* requests[] = {
        R"({"cmd":0,"sno":1})",
        R"({"cmd":102,"sno":1})",
        R"({"cmd":"5","sno":1})",
        R"({"cmd":4294967295,"sno":1})",
        R"({"sno":1})",
        R"({"cmd":null})",
        R"({"cmd":98,"sno":1})",  // IMSendCmd only: the import path runs it itself
        R"([1,2])",
        R"(5)",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        EXPECT_THAT(runDirect(request), IsEmpty());
    }
    for (const char* request : requests) {
        // Matches on the text of the request, which works because no other row contains the digits
        // 98. A new row with 98 anywhere in it, even in its sno, would be skipped here too.
        if (std::string(request).find("98") != std::string::npos) continue;
        SCOPED_TRACE(request);
        EXPECT_THAT(run(request), IsEmpty());
    }
    EXPECT_THAT(sentNames(), IsEmpty());
}

TEST_F(EngineFixture, TextThatDoesNotParseYieldsOneErrorReportWithTheTextAsSource) {
    const std::string request = R"({"cmd":62,"sno":)";
    const std::vector<std::string> texts = runDirect(request);
    // Fatal on purpose: texts[0] below must not be read when nothing was reported.
    ASSERT_THAT(texts, SizeIs(1));
    ctk::json::JsonInputStream report(texts[0].c_str());
    std::string message;
    // The wording of the message belongs to the parser, so the test takes it from the report,
    // requires it to be non-empty and then rebuilds the whole report around it.
    report.unit().find("param").find("message") >> message;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(texts[0], errorReport(request, message));
}

// Uses EngineTest and not EngineFixture because the state before command 1 is what counts here.
TEST_F(EngineTest, ErrorReportsNeedANotificationTarget) {
    // The engine exists (IMSendCmd made it) but no command 1 has run.
    EXPECT_THAT(runDirect(R"({"cmd":62,)"), IsEmpty());
    // An ordinary response does not depend on the notification target: the refusal still comes
    // back although the report for the broken text was dropped.
    EXPECT_THAT(
        runDirect(R"({"cmd":62,"sno":1})"),
        ElementsAre(std::string(R"({"description":"qal_im_p2p","rsp":62,"sno":1,)") + kP2pRefusal));
}

TEST_F(EngineFixture, RequestErrorsNameTheCommandOnceItsCodeIsKnown) {
    // A nonzero code replaces the request text as source, written in upper-case hex, so 62 becomes
    // "cmd = 0x3E". With code 0 the command is unknown and the text itself is the source.
    reportRequestError(0x3E, "the text", "boom");
    reportRequestError(0xFFFF, "the text", "boom");
    reportRequestError(0, "the text", "boom");
    EXPECT_THAT(collect(),
                ElementsAre(errorReport("cmd = 0x3E", "boom"), errorReport("cmd = 0xFFFF", "boom"),
                            errorReport("the text", "boom")));
}

TEST_F(EngineFixture, NotifyErrorFillsTheGivenTextsAndTheFlag) {
    _notifyError("src", "detail", "msg", 1);
    // Null texts turn into empty strings; the members stay in the notification, so a receiver can
    // count on all four.
    _notifyError(nullptr, nullptr, nullptr, 0);
    EXPECT_THAT(collect(),
                ElementsAre(R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,)"
                            R"("param":{"source":"src","detail":"detail","message":"msg",)"
                            R"("flag":true}})",
                            R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,)"
                            R"("param":{"source":"","detail":"","message":"","flag":false}})"));
}

// ---- The builders ----

TEST_F(EngineFixture, BuildersAddReasonOrParamAfterTheResult) {
    qalImCmd& engine = *currentEngine();
    ctk::json::JsonInputStream request(R"({"cmd":10,"sno":7})");
    ctk::json::JsonUnit param;
    param["result"] << 1;
    param["id"] << "42";
    engine._makeRetMsg(0, request.unit(), "qal_im_getuserinfo");
    engine._makeRetMsgWithReason(1, request.unit(), "qal_im_getuserinfo", "name is null");
    engine._makeRetMsgWithReason(1, request.unit(), "qal_im_getuserinfo", nullptr);
    engine._makeRetMsgWithParam(0, param, request.unit(), "qal_im_getuserinfo");
    engine._makeRetMsg(0, request.unit(), nullptr);
    EXPECT_THAT(
        collect(),
        ElementsAre(
            R"({"description":"qal_im_getuserinfo","rsp":10,"sno":7,"result":0})",
            R"({"description":"qal_im_getuserinfo","rsp":10,"sno":7,"result":1,"reason":"name is null"})",
            R"({"description":"qal_im_getuserinfo","rsp":10,"sno":7,"result":1})",
            R"({"description":"qal_im_getuserinfo","rsp":10,"sno":7,"result":0,"param":{"result":1,"id":"42"}})",
            R"({"rsp":10,"sno":7,"result":0})"));
}

TEST_F(EngineFixture, AnswerFromRawTextHasNoLabelAndReportsBadText) {
    qalImCmd& engine = *currentEngine();
    engine._makeRetMsgAndSend(1, R"({"cmd":7,"sno":3})");
    engine._makeRetMsgAndSend(1, R"({"cmd":65543,"sno":-1,"description":"mine"})");
    // With neither cmd nor sno in the text, both are left out and only the result remains.
    engine._makeRetMsgAndSend(0, R"({"param":{}})");
    const std::vector<std::string> texts = collect();
    ASSERT_THAT(texts, SizeIs(3));
    EXPECT_EQ(texts[0], R"({"rsp":7,"sno":3,"result":1})");
    EXPECT_EQ(texts[1], R"({"description":"mine","rsp":65543,"sno":4294967295,"result":1})");
    EXPECT_EQ(texts[2], R"({"result":0})");

    // Cut off after the comma, so parsing fails. The error report then takes the place of the
    // response; the two are not sent together.
    const char* bad = R"({"cmd":7,)";
    engine._makeRetMsgAndSend(1, bad);
    const std::vector<std::string> reports = collect();
    ASSERT_THAT(reports, SizeIs(1));
    ctk::json::JsonInputStream report(reports[0].c_str());
    std::string message;
    report.unit().find("param").find("message") >> message;
    EXPECT_EQ(reports[0], errorReport(bad, message));
}

// ---- The handler helper ----

// ---- Reading a request through its declaration ----

using namespace request;

constexpr RequestStep kTestRequest[] = {
    text("name", "name is null"),
    number("index"),
    text("code", "code is empty").notEmpty(),
    int64("str_id", "id is not right").orNext(),
    int64("id"),
    check("index is too big"),
    list("items"),
    anyText("account").within(),
    object("info"),
    flag("on", "on is null").within(),
};
const CommandRow kTestRow = {0x0B, "qal_im_test", nullptr, kTestRequest};

struct TestValues {
    std::string name;
    std::uint32_t index = 0;
    std::string code;
    std::int64_t id = 0;
    std::vector<std::string> accounts;
    bool on = false;
};

// Reads kTestRequest as a handler does; false once the request failed.
bool readTestRequest(Command& cmd, TestValues& out) {
    if (!cmd.read(out.name)) return false;
    cmd.read(out.index);
    if (!cmd.read(out.code)) return false;
    if (!cmd.read(out.id)) return false;
    if (!cmd.check(out.index <= 9)) return false;
    cmd.list().appendEach(out.accounts);
    RequestReader info = cmd.object();
    return info.read(out.on);
}

struct DeclaredReadRow {
    const char* name;
    const char* param;
    const char* reason;  // null: every step passed
    std::int64_t id = 0;
    std::vector<std::string> accounts{};
};

TEST_F(EngineFixture, CommandReadsTheDeclaredStepsInTurnAndFailsOnTheFirstRequiredOne) {
    const DeclaredReadRow rows[] = {
        {"everything given",
         R"({"name":"n","index":3,"code":"c","str_id":"42",)"
         R"("items":[{"account":"a"},{"account":""},{"account":7},5],)"
         R"("info":{"on":true}})",
         nullptr,
         42,
         {"a", "7"}},
        {"the alternative stands in",
         R"({"name":"n","code":"c","str_id":"x","id":9,"info":{"on":1}})",
         nullptr,
         9,
         {}},
        {"a required member missing", R"({"code":"c","id":1,"info":{"on":true}})", "name is null"},
        {"a required member of another type", R"({"name":5,"code":"c","id":1})", "name is null"},
        {"a text that must not be empty", R"({"name":"n","code":"","id":1})", "code is empty"},
        {"neither alternative", R"({"name":"n","code":"c","id":"x"})", "id is not right"},
        {"a check of what was read", R"({"name":"n","index":12,"code":"c","id":1})",
         "index is too big"},
        {"a required member inside an object", R"({"name":"n","code":"c","id":1,"info":{}})",
         "on is null"},
    };
    qalImCmd& engine = *currentEngine();
    for (const DeclaredReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = std::string(R"({"cmd":11,"sno":4,"param":)") + row.param + "}";
        ctk::json::JsonInputStream request(text.c_str());
        Command cmd(engine, request.unit(), kTestRow);
        TestValues values;
        const bool passed = readTestRequest(cmd, values);
        if (row.reason == nullptr) {
            EXPECT_TRUE(passed);
            EXPECT_EQ(values.id, row.id);
            EXPECT_EQ(values.accounts, row.accounts);
            EXPECT_TRUE(values.on);
            EXPECT_THAT(collect(), IsEmpty());
        } else {
            EXPECT_FALSE(passed);
            EXPECT_THAT(
                collect(),
                ElementsAre(errorReport("qal_im_test", row.reason),
                            std::string(R"({"description":"qal_im_test","rsp":11,"sno":4,)") +
                                R"("result":1,"reason":")" + row.reason + R"("})"));
        }
    }
}

// A handler that strays from its declaration cannot answer: the dispatcher
// then reports the request as it reports any exception.
TEST_F(EngineFixture, CommandRefusesReadsAndAnswersAgainstItsDeclaration) {
    qalImCmd& engine = *currentEngine();
    ctk::json::JsonInputStream request(R"({"cmd":11,"param":{"name":"n"}})");
    {
        Command cmd(engine, request.unit(), kTestRow);
        bool flag = false;
        EXPECT_THROW(cmd.read(flag), std::logic_error);  // "name" is a text
    }
    {
        Command cmd(engine, request.unit(), kTestRow);
        std::string name;
        ASSERT_TRUE(cmd.read(name));
        EXPECT_THROW(cmd.answer(0), std::logic_error);    // "index" and the rest unread
        EXPECT_THROW(cmd.check(true), std::logic_error);  // the next step is a member
    }
    {
        Command cmd(engine, request.unit(), *commandRow(0x54));  // declares nothing
        std::string name;
        EXPECT_THROW(cmd.read(name), std::logic_error);
    }
    EXPECT_THAT(collect(), IsEmpty());
}

TEST_F(EngineFixture, CommandSendsThroughTheService) {
    qalImCmd& engine = *currentEngine();
    ctk::json::JsonInputStream request(R"({"cmd":84})");
    Command cmd(engine, request.unit(), *commandRow(0x54));
    EXPECT_TRUE(cmd.send(immessage::Heartbeat{}));
    immessage::GetCurrentUtcTimeAck ack;
    // No answer is set up yet, so the wait fails. The attempt is still recorded, which is why
    // sentNames lists this message twice.
    EXPECT_FALSE(cmd.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack));
    backend().answer<immessage::GetCurrentUtcTimeArg>([](immessage::GetCurrentUtcTimeAck& out) {
        out.result_ = true;
        out.utcTime_ = 77;
    });
    EXPECT_TRUE(cmd.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, 5));
    EXPECT_EQ(ack.utcTime_, 77);
    EXPECT_THAT(sentNames(), ElementsAre("Send Heartbeat", "SendAndWait GetCurrentUtcTimeArg",
                                         "SendAndWait GetCurrentUtcTimeArg"));
    const auto sent = backend().sent();
    // Index 0 is the heartbeat. The call without a timeout argument waits 30 seconds, the later
    // one the 5 it was given.
    EXPECT_EQ(sent[1].timeoutSeconds, 30);
    EXPECT_EQ(sent[2].timeoutSeconds, 5);
}

}  // namespace
