// The direct login, logout and kick-out: ImLogin's checks and what it sends,
// the copy of the acknowledgement into the host's structure, the error report
// of a refused login, ImFreeAck, ImLogout and ImKickOut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "codec/secureClear.h"
#include "immessage/Session.h"
#include "notify/MessageDispatch.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A type 1 login that passes every check.
ImLoginParam passwordLogin() {
    // Zero-initialised, so ticket and token start out empty. The rows for types 3 and 4 rely on
    // that to provoke the missing ticket and missing token messages.
    ImLoginParam param{};
    std::strcpy(param.account, "alice");
    std::strcpy(param.password, "pa55");
    std::strcpy(param.version, "7.1");
    param.authType = 1;
    return param;
}

// The error report that a failed check queues. The message is pasted into the JSON as it is, so it
// must not contain characters that need escaping.
std::string loginError(const std::string& message) {
    return R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{)"
           R"("source":"qal_im_login","detail":"","message":")" +
           message + R"(","flag":true}})";
}

// Fixture for logins against the scripted backend. ack_ is shared by the calls of one test, and
// TearDown releases its array and stops a heartbeat that a successful login may have started, so
// neither outlives the test.
class DirectLogin : public EngineFixture {
  protected:
    void TearDown() override {
        ImFreeAck(&ack_);
        messageDispatch().stopHeartbeat();
        EngineFixture::TearDown();
    }

    // The LoginArg of the only request sent.
    immessage::LoginArg sentLoginArg() {
        const auto sent = backend().sent();
        EXPECT_EQ(sent.size(), 1u);
        // After the count check has recorded a failure, an empty LoginArg keeps the test going
        // instead of dereferencing a missing request or one of another type.
        if (sent.empty() || sent[0].as<immessage::LoginArg>() == nullptr) return {};
        return *sent[0].as<immessage::LoginArg>();
    }

    // Scripts a successful answer. result_ is set first, so fill can add members or override it;
    // an empty fill is skipped, as calling an empty std::function would throw. The script survives
    // backend().clear(), so loops can call this once before they start.
    void acceptLogin(std::function<void(immessage::LoginAck&)> fill = {}) {
        backend().answer<immessage::LoginArg>([fill](immessage::LoginAck& ack) {
            ack.result_ = true;
            if (fill) fill(ack);
        });
    }

    // Zeroed, so that ImFreeAck in TearDown finds a null array even if the test never logged in
    // successfully.
    ImLoginAckInfo ack_{};
};

// The texts are refused both when empty and when they fill their field without leaving room for a
// zero byte. Rows with two faults show the order by which message comes back.
TEST_F(DirectLogin, RefusesTextsThatDoNotFitInCheckOrder) {
    struct Row {
        const char* name;
        std::function<void(ImLoginParam&)> change;
        const char* message;
    };
    const Row rows[] = {
        {"account of 129 characters without zero byte",
         [](ImLoginParam& p) { std::memset(p.account, 'a', sizeof p.account); },
         "login account length invalidate"},
        {"empty account", [](ImLoginParam& p) { p.account[0] = '\0'; },
         "login account length invalidate"},
        {"account checked before password",
         [](ImLoginParam& p) {
             // Two faults at once: the account message must win, which shows that the password is
             // looked at later.
             p.account[0] = '\0';
             p.password[0] = '\0';
         },
         "login account length invalidate"},
        {"empty password", [](ImLoginParam& p) { p.password[0] = '\0'; },
         "login password length invalidate"},
        {"password filling its field",
         [](ImLoginParam& p) { std::memset(p.password, 'p', sizeof p.password); },
         "login password length invalidate"},
        {"empty version after account and password", [](ImLoginParam& p) { p.version[0] = '\0'; },
         "version length invalidate"},
        {"version filling its field",
         [](ImLoginParam& p) { std::memset(p.version, '7', sizeof p.version); },
         "version length invalidate"},
        {"token login with empty account",
         [](ImLoginParam& p) {
             // Type 4 has its own message for an empty account, unlike the type 1 rows above.
             p.authType = 4;
             p.account[0] = '\0';
         },
         "login by token account length invalidate"},
        {"token login without token", [](ImLoginParam& p) { p.authType = 4; },
         "auth by token ,token length invalidate"},
        {"token login checks the version first",
         [](ImLoginParam& p) {
             // The token is empty here too, since passwordLogin never sets it, so the version
             // message shows that the version is checked before the token.
             p.authType = 4;
             p.version[0] = '\0';
         },
         "version length invalidate"},
        {"ticket login without ticket", [](ImLoginParam& p) { p.authType = 3; },
         "auth by third part ticket length invalidate"},
        {"ticket filling its field",
         [](ImLoginParam& p) {
             p.authType = 3;
             std::memset(p.ticket, 't', sizeof p.ticket);
         },
         "auth by third part ticket length invalidate"},
        {"other type needs a version",
         [](ImLoginParam& p) {
             // Type 2 sends neither account nor password, yet it still cannot do without a
             // version.
             p.authType = 2;
             p.version[0] = '\0';
         },
         "version length invalidate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        ImLoginParam param = passwordLogin();
        row.change(param);
        ImLoginAckInfo ack;
        // A known pattern in the whole structure, so that a refusal which cleared or filled part
        // of it would lower the count of 0x5A bytes below sizeof ack.
        std::memset(&ack, 0x5A, sizeof ack);
        EXPECT_EQ(ImLogin(&param, &ack), 1);
        EXPECT_THAT(collect(), ElementsAre(loginError(row.message)));
        EXPECT_THAT(sentNames(), IsEmpty());
        // The host's structure is not touched.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ack);
        EXPECT_EQ(std::count(bytes, bytes + sizeof ack, 0x5A), long(sizeof ack));
    }
    // None of the refused logins may have started the heartbeat.
    EXPECT_FALSE(messageDispatch().heartbeatRunning());
}

// Type 1 sends account and password, type 3 the ticket, type 4 the account and the decoded token;
// types 0 and 2 send none of these. The version goes out with each of them. passwordLogin always
// fills account and password, so an empty expectation means the value was held back, not that it
// was missing.
TEST_F(DirectLogin, SendsWhatEachAuthenticationTypeUses) {
    struct Row {
        const char* name;
        std::function<void(ImLoginParam&)> change;
        std::string account;
        std::string password;
        std::string ticket;
        std::string token;
    };
    // The longest account that passes: 128 characters plus the zero byte fill the 129-byte field.
    // One more character would leave no zero byte, which the previous test shows being refused.
    const std::string account128(128, 'a');
    const Row rows[] = {
        {"password login", [](ImLoginParam&) {}, "alice", "pa55", "", ""},
        {"128-character account",
         [&](ImLoginParam& p) { std::strcpy(p.account, account128.c_str()); }, account128, "pa55",
         "", ""},
        {"type 2 sends neither account nor password", [](ImLoginParam& p) { p.authType = 2; }, "",
         "", "", ""},
        {"ticket login",
         [](ImLoginParam& p) {
             p.authType = 3;
             std::strcpy(p.ticket, "TGT-1");
         },
         "", "", "TGT-1", ""},
        {"other types send no ticket or token",
         [](ImLoginParam& p) {
             // Ticket and token are both filled in, so their absence from the request is due to
             // the type and not to empty input.
             p.authType = 0;
             std::strcpy(p.ticket, "TGT-1");
             std::strcpy(p.token, "dG9rZW4=");
         },
         "", "", "", ""},
        {"token login decodes the token",
         [](ImLoginParam& p) {
             p.authType = 4;
             std::strcpy(p.token, "dG9rZW4=");
         },
         "alice", "", "", "token"},
        {"token decoding to a zero byte is cut there",
         [](ImLoginParam& p) {
             p.authType = 4;
             std::strcpy(p.token, "YWIAY2Q=");  // "ab\0cd"
         },
         "alice", "", "", "ab"},
        {"malformed token is sent empty",
         [](ImLoginParam& p) {
             p.authType = 4;
             // The space and the exclamation mark are not in the base64 alphabet. This is no local
             // refusal: the login goes out with an empty token and the decision is left to the
             // server's answer.
             std::strcpy(p.token, "not base64!");
         },
         "alice", "", "", ""},
    };
    acceptLogin();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // ack_ is reused by the rows, so whatever the previous login put into it is released
        // before the next one fills it.
        ImFreeAck(&ack_);
        ImLoginParam param = passwordLogin();
        row.change(param);
        EXPECT_EQ(ImLogin(&param, &ack_), 0);
        const immessage::LoginArg arg = sentLoginArg();
        EXPECT_EQ(arg.authType_, param.authType);
        EXPECT_EQ(arg.account_, row.account);
        EXPECT_EQ(arg.password_, row.password);
        EXPECT_EQ(arg.ticket_, row.ticket);
        EXPECT_EQ(arg.token_, row.token);
        EXPECT_EQ(arg.version_, "7.1");
    }
}

TEST_F(DirectLogin, PassesTheOtherMembersThroughAndWaitsAsAsked) {
    ImLoginParam param = passwordLogin();
    std::strcpy(param.loginTextA, "text a");
    std::strcpy(param.loginTextB, "text b");
    // A negative number must arrive with its sign.
    param.loginValueA = -5;
    std::strcpy(param.loginTextC, "text c");
    // The switches are integers in the host's structure and booleans in the request: 7 and -1 both
    // become true, 0 becomes false.
    param.loginSwitchA = 7;
    std::strcpy(param.loginTextD, "text d");
    param.loginSwitchB = 0;
    param.loginSwitchC = -1;
    std::memset(param.loginTextE, 'e', sizeof param.loginTextE);  // no zero byte
    acceptLogin();
    struct Row {
        const char* name;
        std::int32_t waitSeconds;
        int expectedTimeout;
    };
    // Zero stands for the default wait of 30 seconds; a positive value such as 5 is used as given.
    const Row rows[] = {{"0 waits 30 seconds", 0, 30}, {"5 waits 5 seconds", 5, 5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the recorded requests, so that the count of one below holds for this row, but
        // keeps the scripted answer.
        backend().clear();
        ImFreeAck(&ack_);
        param.waitSeconds = row.waitSeconds;
        EXPECT_EQ(ImLogin(&param, &ack_), 0);
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].timeoutSeconds, row.expectedTimeout);
        const immessage::LoginArg arg = sentLoginArg();
        EXPECT_EQ(arg.loginTextA_, "text a");
        EXPECT_EQ(arg.loginTextB_, "text b");
        EXPECT_EQ(arg.loginValueA_, -5);
        EXPECT_EQ(arg.loginTextC_, "text c");
        EXPECT_TRUE(arg.loginSwitchA_);
        EXPECT_EQ(arg.loginTextD_, "text d");
        EXPECT_FALSE(arg.loginSwitchB_);
        EXPECT_TRUE(arg.loginSwitchC_);
        // The full field length arrives, so the copy stops at the end of the field when there is
        // no zero byte. Unlike an account that fills its field, this text does not get the login
        // refused.
        EXPECT_EQ(arg.loginTextE_, std::string(sizeof param.loginTextE, 'e'));
    }
}

// Follows one acknowledgement from the server's form into the host's C structure, including texts
// at and beyond their limits and the item array, which the host later gives back through
// ImFreeAck.
TEST_F(DirectLogin, SuccessFillsTheStructureAndStartsTheHeartbeat) {
    acceptLogin([](immessage::LoginAck& ack) {
        ack.loginResult_ = 3;
        ack.ackTextA_ = "text a";
        ack.ackValueA_ = 11;
        ack.ackValueB_ = 12;
        ack.ackValueC_ = 13;
        ack.ackTextB_ = "text b";
        ack.ackTextC_ = "fourteen chars";                // 14 characters fit 15 bytes
        // 129 characters would need 130 bytes with the zero byte. Such a text arrives as an empty
        // string and is not cut short, as the check on ackTextD shows.
        ack.ackTextD_ = std::string(129, 'd');           // does not fit 129 bytes
        ack.ackItems_ = {{1, 99, 2, 3}, {4, 99, 5, 6}};  // valueC_, -, valueA_, valueB_
        // This is -(2^53 + 1), which a double cannot hold exactly, so the check fails if the value
        // takes a detour through floating point.
        ack.ackValueD_ = -9007199254740993;
        ack.ackValueE_ = 15;
        ack.ackValueF_ = 16;
        ack.ackTextE_ = "text e";
        ack.ackTextF_ = std::string(1023, 'f');
    });
    ImLoginParam param = passwordLogin();
    ASSERT_EQ(ImLogin(&param, &ack_), 0);
    EXPECT_EQ(ack_.result, 1);
    EXPECT_EQ(ack_.loginResult, 3);
    EXPECT_EQ(ack_.ackValueA, 11);
    EXPECT_EQ(ack_.ackValueB, 12);
    EXPECT_EQ(ack_.ackValueC, 13);
    EXPECT_STREQ(ack_.ackTextA, "text a");
    EXPECT_STREQ(ack_.ackTextB, "text b");
    EXPECT_STREQ(ack_.ackTextC, "fourteen chars");
    EXPECT_STREQ(ack_.ackTextD, "");
    EXPECT_EQ(ack_.ackValueD, -9007199254740993);
    EXPECT_EQ(ack_.ackValueE, 15);
    EXPECT_EQ(ack_.ackValueF, 16);
    EXPECT_STREQ(ack_.ackTextE, "text e");
    EXPECT_EQ(std::string(ack_.ackTextF), std::string(1023, 'f'));
    // Count and pointer are asserted before the items are indexed, as a failure here would
    // otherwise turn into a bad memory access.
    ASSERT_EQ(ack_.itemCount, 2u);
    ASSERT_NE(ack_.items, nullptr);
    // The members change order on the way: {1, 99, 2, 3} becomes A = 2, B = 3, C = 1. The 99 is
    // not passed on, and reserved stays 0.
    EXPECT_EQ(ack_.items[0].itemValueA, 2);
    EXPECT_EQ(ack_.items[0].itemValueB, 3);
    EXPECT_EQ(ack_.items[0].itemValueC, 1);
    EXPECT_EQ(ack_.items[0].reserved, 0);
    EXPECT_EQ(ack_.items[1].itemValueA, 5);
    EXPECT_EQ(ack_.items[1].itemValueB, 6);
    EXPECT_EQ(ack_.items[1].itemValueC, 4);
    EXPECT_EQ(ack_.items[1].reserved, 0);
    EXPECT_TRUE(messageDispatch().heartbeatRunning());
    EXPECT_THAT(collect(), IsEmpty());

    // Frees the array and resets pointer and count, but leaves the plain values readable:
    // ackValueF is still 16.
    ImFreeAck(&ack_);
    EXPECT_EQ(ack_.items, nullptr);
    EXPECT_EQ(ack_.itemCount, 0u);
    EXPECT_EQ(ack_.ackValueF, 16);
}

TEST_F(DirectLogin, EmptyItemListGivesNoArrayAndFreeingItIsHarmless) {
    acceptLogin();
    ImLoginParam param = passwordLogin();
    ASSERT_EQ(ImLogin(&param, &ack_), 0);
    EXPECT_EQ(ack_.items, nullptr);
    EXPECT_EQ(ack_.itemCount, 0u);
    // The first call already finds a null array, so repeating it must change nothing. A null
    // structure is accepted as well.
    ImFreeAck(&ack_);
    ImFreeAck(&ack_);
    ImFreeAck(nullptr);
    EXPECT_EQ(ack_.items, nullptr);
    EXPECT_EQ(ack_.itemCount, 0u);
}

// A null parameter structure is refused without a request; a null output
// structure only skips the copy.
TEST_F(DirectLogin, NullStructures) {
    EXPECT_EQ(ImLogin(nullptr, &ack_), 1);
    EXPECT_THAT(sentNames(), IsEmpty());
    // The answer carries an item, so there is something to copy that the call with a null output
    // structure has to leave out.
    acceptLogin([](immessage::LoginAck& ack) { ack.ackItems_ = {{1, 2, 3, 4}}; });
    ImLoginParam param = passwordLogin();
    EXPECT_EQ(ImLogin(&param, nullptr), 0);
    EXPECT_THAT(sentNames(), ElementsAre("SendAndWait LoginArg"));
}

// A login succeeds when the wait finished and the acknowledgement says so; each row lacks at least
// one of the two. The structure is filled all the same, one report is queued and no heartbeat
// starts. The report's flag is true for the negative login result -3 and false for 2 and 0.
TEST_F(DirectLogin, RefusedLoginFillsTheStructureAndReports) {
    struct Row {
        const char* name;
        bool scripted;
        bool waitResult;
        bool ackResult;
        std::int32_t loginResult;
        std::string expectedReport;
        // The scripted rows set ackValueB_ to 0 themselves. Without an answer the acknowledgement
        // keeps its initial -1, which is what the host then sees.
        std::int32_t expectedValueB;
    };
    const Row rows[] = {
        {"negative login result flags the report", true, true, false, -3,
         R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{)"
         R"("source":"auth","detail":"7","message":"errorCode_:7, loginResult:-3 denied",)"
         R"("flag":true}})",
         0},
        {"positive login result does not", true, true, false, 2,
         R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{)"
         R"("source":"auth","detail":"7","message":"errorCode_:7, loginResult:2 denied",)"
         R"("flag":false}})",
         0},
        {"success flag without a finished wait", true, false, true, 0,
         R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{)"
         R"("source":"auth","detail":"7","message":"errorCode_:7, loginResult:0 denied",)"
         R"("flag":false}})",
         0},
        {"unanswered", false, false, false, 0,
         R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,"param":{)"
         R"("source":"","detail":"0","message":"errorCode_:0, loginResult:0 ","flag":false}})",
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // clear() leaves scripted answers in place, so they are dropped separately. Otherwise the
        // last row would be answered by the script of the row before it.
        backend().clearAnswers();
        if (row.scripted) {
            // Captured by value, so the scripted answer does not refer to the loop's row.
            const Row copy = row;
            backend().answer<immessage::LoginArg>([copy](immessage::LoginAck& ack) {
                ack.result_ = copy.ackResult;
                ack.errorCode_ = 7;
                ack.loginResult_ = copy.loginResult;
                ack.ackValueB_ = 0;
                ack.ackTextA_ = "why";
                ack.errorSource_ = "auth";
                ack.errorText_ = "denied";
                // The return value plays the outcome of the wait. False together with result_ true
                // gives the third row, which must still count as a refusal.
                return copy.waitResult;
            });
        }
        ImLoginParam param = passwordLogin();
        // Zeroed before the call, so the -1 expected in the unanswered row can only come from the
        // copy made by ImLogin.
        ImLoginAckInfo ack{};
        EXPECT_EQ(ImLogin(&param, &ack), 1);
        EXPECT_EQ(ack.result, row.ackResult ? 1 : 0);
        EXPECT_EQ(ack.loginResult, row.loginResult);
        EXPECT_EQ(ack.ackValueB, row.expectedValueB);
        EXPECT_STREQ(ack.ackTextA, row.scripted ? "why" : "");
        EXPECT_THAT(collect(), ElementsAre(row.expectedReport));
        EXPECT_THAT(sentNames(), ElementsAre("SendAndWait LoginArg"));
        EXPECT_FALSE(messageDispatch().heartbeatRunning());
    }
}

TEST(LoginSecrets, SecureClearZeroesEveryOwnedByte) {
    std::string secret(100, 's');
    // Address and capacity are taken before the clearing, because the checks below must look at
    // the old buffer and at its full capacity, not just at the 100 characters in use.
    const char* bytes = secret.data();
    const std::size_t capacity = secret.capacity();
    secureClear(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), bytes);  // still the same buffer, now all zeros
    EXPECT_EQ(std::count(bytes, bytes + capacity, '\0'), long(capacity));
}

// No command has created an engine at this point. The calls must return without reaching the
// backend, and the 42 shows that ImLogin leaves the output structure alone in this case.
TEST_F(EngineTest, DirectInterfaceWithoutEngineDoesNothing) {
    ImLoginParam param = passwordLogin();
    ImLoginAckInfo ack{};
    ack.ackValueA = 42;
    EXPECT_EQ(ImLogin(&param, &ack), 1);
    EXPECT_EQ(ack.ackValueA, 42);
    ImLogout();
    ImKickOut();
    EXPECT_THAT(backend().calls(), IsEmpty());
}

TEST_F(DirectLogin, KickOutSendsAndQueuesNothing) {
    // Started by hand so that the last check can show the kick-out leaving it running, in contrast
    // to ImLogout, which stops it.
    ASSERT_EQ(messageDispatch().startHeartbeat(), 0);
    ImKickOut();
    EXPECT_THAT(sentNames(), ElementsAre("Send KickoutNotify"));
    EXPECT_THAT(collect(), IsEmpty());
    EXPECT_TRUE(messageDispatch().heartbeatRunning());
}

// ImLogout answers what is still queued, stops the heartbeat, cancels the
// sends and tells the server; the logout itself queues no answer. No worker
// runs, so the requests stay queued until the logout takes them.
TEST_F(EngineTest, LogoutAnswersQueuedRequestsThenSendsTheLogout) {
    runDirect(R"({"cmd":0})");  // creates the engine without a worker
    ASSERT_EQ(messageDispatch().startHeartbeat(), 0);
    import(R"({"cmd":10,"sno":1})");
    import(R"({"cmd":11,"sno":2})");
    import(R"({"cmd":12,"sno":3})");
    ImLogout();
    // The three requests are answered with result 1 in the order in which they were queued, and
    // nothing follows them.
    EXPECT_THAT(collect(),
                ElementsAre(R"({"rsp":10,"sno":1,"result":1})", R"({"rsp":11,"sno":2,"result":1})",
                            R"({"rsp":12,"sno":3,"result":1})"));
    // The pending sends are cancelled before the server is told about the logout.
    EXPECT_THAT(sentNames(), ElementsAre("Send CancelAllSendingMessage", "Send LogoutArg"));
    EXPECT_FALSE(messageDispatch().heartbeatRunning());
}

}  // namespace
