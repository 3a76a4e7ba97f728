// The connection commands through the JSON interface: setserveraddress,
// the refused JSON login, logout, heartbeat, kick-out, server time and the
// forced logout that overtakes queued requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "commandTexts.h"
#include "connectionSettingsGuard.h"
#include "ctk/json.h"
#include "imService/connectionSettings.h"
#include "immessage/Session.h"
#include "notify/MessageDispatch.h"

namespace {

using commandtexts::refusal;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes the members without their braces, so a row can leave out a member or give it the wrong
// type. An empty param gives an empty object.
std::string setServerAddress(const std::string& param) {
    return R"({"cmd":3,"sno":1,"param":{)" + param + "}}";
}

// A 1024-character server text that scans as an address, so it is sent as it
// is without any name resolution.
std::string addressOfLength(std::size_t length) {
    // The text is cut or padded to length: 1024 gives the 8 characters of the address and 1016
    // times x. A length below 8 would cut the address itself.
    std::string text = "10.1.2.3";
    text.resize(length, 'x');
    return text;
}

class ConnectionCommands : public EngineFixture {
  protected:
    // The ConnectArg of the only request sent.
    immessage::ConnectArg sentConnectArg() {
        const auto sent = backend().sent();
        EXPECT_EQ(sent.size(), 1u);
        // Records the failure above and returns an empty argument instead of indexing an empty
        // list or dereferencing null, so the caller's comparisons fail without a crash.
        if (sent.empty() || sent[0].as<immessage::ConnectArg>() == nullptr) return {};
        return *sent[0].as<immessage::ConnectArg>();
    }
    // Without a scripted answer a connect counts as failed and the command answers 1, so tests
    // that expect success call this first.
    void acceptConnect() {
        backend().answer<immessage::ConnectArg>(
            [](immessage::ConnectAck& ack) { ack.result_ = true; });
    }
};

TEST_F(ConnectionCommands, SetServerAddressRefusesBadMembersInCheckOrder) {
    struct Row {
        const char* name;
        std::string param;
        const char* reason;
    };
    // The row with only a bad ip also lacks the port, yet reports the ip, which pins the order of
    // the checks. 1025 characters is the first refused length, as the next test sends 1024. Names
    // under .invalid are reserved and never resolve, so these rows need no particular network.
    const Row rows[] = {
        {"ip missing", R"("port":5222)", "server ip is null"},
        {"ip not a string", R"("ip":10,"port":5222)", "server ip is null"},
        {"ip checked before port", R"("ip":5)", "server ip is null"},
        {"ip of 1025 characters", R"("ip":")" + addressOfLength(1025) + R"(","port":5222)",
         "server ip is too long"},
        {"port missing", R"("ip":"10.1.2.3")", "get server port error"},
        {"port given as a string", R"("ip":"10.1.2.3","port":"5222")", "get server port error"},
        {"octet above 255 is a name that does not resolve",
         R"("ip":"10.1.2.300.invalid","port":5222)", "Server DNS Resolve is failed"},
        {"server name that does not resolve", R"("ip":"no-such-host.invalid","port":5222)",
         "Server DNS Resolve is failed"},
        {"proxy name that does not resolve",
         R"("ip":"10.1.2.3","port":5222,"proxy_ip":"no-such-proxy.invalid")",
         "Proxy DNS Resolve is failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // A refusal queues two texts, the error report and then the answer, and the comparison
        // covers both in that order.
        EXPECT_EQ(run(setServerAddress(row.param)),
                  refusal("qal_im_setserveraddress", 3, row.reason));
        // A failed check ends the command before anything reaches the service.
        EXPECT_THAT(sentNames(), IsEmpty());
    }
}

TEST_F(ConnectionCommands, SetServerAddressSendsAddressesAndProxy) {
    struct Row {
        const char* name;
        std::string param;
        std::string serverIp;
        std::uint16_t serverPort;
        std::string proxyIp;
        std::uint16_t proxyPort;
        bool proxyAuth;
        std::string proxyUsername;
        std::string proxyPwd;
    };
    // Port 70000 does not fit in 16 bits and is sent as 0, not as the wrapped value 70000 - 65536
    // = 4464. Proxy authentication follows the user name alone: a password without one is still
    // passed on, but proxyAuth_ stays false. The localhost rows expect the machine to resolve that
    // name to 127.0.0.1.
    const Row rows[] = {
        {"dotted quad sent as is, proxy members absent", R"("ip":"10.1.2.3","port":5222)",
         "10.1.2.3", 5222, "", 0, false, "", ""},
        {"text after the fourth number is kept", R"("ip":"10.1.2.3:99","port":1)", "10.1.2.3:99", 1,
         "", 0, false, "", ""},
        {"1024 characters pass", R"("ip":")" + addressOfLength(1024) + R"(","port":1)",
         addressOfLength(1024), 1, "", 0, false, "", ""},
        {"server name resolved", R"("ip":"localhost","port":5222)", "127.0.0.1", 5222, "", 0, false,
         "", ""},
        {"port that does not fit becomes 0", R"("ip":"10.1.2.3","port":70000)", "10.1.2.3", 0, "",
         0, false, "", ""},
        {"empty ip is sent empty", R"("ip":"","port":5222)", "", 5222, "", 0, false, "", ""},
        {"proxy name resolved, user name sets auth",
         R"("ip":"10.1.2.3","port":5222,"proxy_ip":"localhost","proxy_port":3128,)"
         R"("proxy_username":"u","proxy_pwd":"p")",
         "10.1.2.3", 5222, "127.0.0.1", 3128, true, "u", "p"},
        {"proxy password without user name gives no auth",
         R"("ip":"10.1.2.3","port":5222,"proxy_ip":"127.0.0.1","proxy_pwd":"p")", "10.1.2.3", 5222,
         "127.0.0.1", 0, false, "", "p"},
        // The resolver reads 010 as octal, so only a resolved text changes.
        {"a proxy dotted quad is resolved, the server's is not",
         R"("ip":"010.1.2.3","port":1,"proxy_ip":"010.1.2.3")", "010.1.2.3", 1, "8.1.2.3", 0, false,
         "", ""},
    };
    // Scripted once for the whole table: clear() in the loop forgets the recorded calls but leaves
    // the scripted answer in place.
    acceptConnect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        EXPECT_THAT(run(setServerAddress(row.param)),
                    ElementsAre(R"({"description":"qal_im_setserveraddress","rsp":3,"sno":1,)"
                                R"("result":0})"));
        const immessage::ConnectArg arg = sentConnectArg();
        EXPECT_EQ(arg.serverIp_, row.serverIp);
        EXPECT_EQ(arg.serverPort_, row.serverPort);
        EXPECT_EQ(arg.proxyIp_, row.proxyIp);
        EXPECT_EQ(arg.proxyPort_, row.proxyPort);
        EXPECT_EQ(arg.proxyAuth_, row.proxyAuth);
        EXPECT_EQ(arg.proxyUsername_, row.proxyUsername);
        EXPECT_EQ(arg.proxyPwd_, row.proxyPwd);
        EXPECT_FALSE(arg.connectOption_);
        // Guards the index on the next line, as sentConnectArg() only records a wrong count and
        // lets the test run on.
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].timeoutSeconds, 30);
    }
}

TEST_F(ConnectionCommands, SetServerAddressAnswersARefusedConnectWithoutReason) {
    struct Row {
        const char* name;
        bool scripted;
        bool waitResult;
    };
    // Three ways for the connect to fail: no answer, an answer that says no, and a wait that
    // fails. Each gives result 1 with neither a reason nor an error report, unlike the failed
    // checks above.
    const Row rows[] = {
        {"unanswered", false, false},
        {"answered with failure", true, true},
        {"wait failed", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // clear() keeps scripted answers, so they are dropped separately to stop one row's script
        // from serving the next.
        backend().clearAnswers();
        if (row.scripted) {
            const bool waitResult = row.waitResult;
            backend().answer<immessage::ConnectArg>([waitResult](immessage::ConnectAck& ack) {
                ack.result_ = false;
                // The callback's return value becomes the outcome of the wait, separate from the
                // flag inside the ack.
                return waitResult;
            });
        }
        EXPECT_THAT(run(setServerAddress(R"("ip":"10.1.2.3","port":5222)")),
                    ElementsAre(R"({"description":"qal_im_setserveraddress","rsp":3,"sno":1,)"
                                R"("result":1})"));
        EXPECT_THAT(sentNames(), ElementsAre("SendAndWait ConnectArg"));
    }
}

// The stored settings ride along with every connect of the command.
TEST_F(ConnectionCommands, SetServerAddressSendsTheStoredSettings) {
    // Created before the first setter runs, because the setters below change settings that are
    // held outside this test.
    ConnectionSettingsGuard restoreSettings;
    // Zeroed, so the members not filled in below are 0 or empty strings.
    ImTlsConfig tls{};
    tls.tlsVersion = 12;
    tls.tlsVerifyMode = 2;
    std::strcpy(tls.rootCertPath, "/ca.pem");
    std::strcpy(tls.clientPrivkeyPwd, "key secret");
    setTlsConfig(tls);
    updateCipherList({0x0300002F, 0x1301}, false);
    acceptConnect();
    struct Row {
        const char* name;
        std::int32_t mode;
        std::int32_t tlsVersion;
        std::string rootCertPath;
        std::string clientPrivkeyPwd;
    };
    // The TLS settings are stored before the loop and stay the same for each row; only the mode
    // decides whether they are sent. Mode 0 therefore expects 0 and empty texts although version
    // 12 and both strings are stored.
    const Row rows[] = {
        {"mode 0 sends no TLS members", 0, 0, "", ""},
        {"mode 1 sends the block", 1, 12, "/ca.pem", "key secret"},
        {"mode 2 sends the block", 2, 12, "/ca.pem", "key secret"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // The mode is read when the connect is built, so it has to be set before the request is
        // run.
        setNetAccessMode(row.mode);
        run(setServerAddress(R"("ip":"10.1.2.3","port":5222)"));
        const immessage::ConnectArg arg = sentConnectArg();
        EXPECT_EQ(arg.netAccessMode_, row.mode);
        EXPECT_EQ(arg.tlsVersion_, row.tlsVersion);
        EXPECT_EQ(arg.rootCertPath_, row.rootCertPath);
        EXPECT_EQ(arg.clientPrivkeyPwd_, row.clientPrivkeyPwd);
        // The cipher list does not depend on the mode: it goes out in stored order even with mode
        // 0, which leaves out the TLS members.
        EXPECT_THAT(arg.cipherList_, ElementsAre(0x0300002F, 0x1301));
    }
}

TEST_F(ConnectionCommands, JsonLoginIsRefused) {
    const char* reason = "no more support json interface to login";
    EXPECT_EQ(run(R"({"cmd":4,"sno":1,"param":{"account":"a","password":"p"}})"),
              refusal("qal_im_login", 4, reason));
    EXPECT_THAT(sentNames(), IsEmpty());
    // A refused login must not leave a heartbeat running for a session that was never opened.
    EXPECT_FALSE(messageDispatch().heartbeatRunning());
}

// Logout, heartbeat and kick-out are fire-and-forget and answer 0 even when
// the service was never started or refuses the send.
TEST_F(EngineTest, FireAndForgetCommandsAnswerZeroWithoutAStartedService) {
    struct Row {
        const char* name;
        int cmd;
        const char* label;
        const char* sent;
    };
    const Row rows[] = {
        {"logout", 5, "qal_im_logout", "Send LogoutArg"},
        {"heartbeat", 84, "qal_im_sendheartbeat", "Send Heartbeat"},
        {"kick-out", 88, "qal_im_kick_out", "Send KickoutNotify"},
    };
    // Makes the service refuse sends, so the zeros expected below cannot come from a successful
    // send.
    backend().setSendResult(false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        const std::string cmd = std::to_string(row.cmd);
        // runDirect executes the command on the test's thread, which is why no worker and no
        // ImInit are needed here.
        EXPECT_THAT(runDirect(R"({"cmd":)" + cmd + R"(,"sno":1})"),
                    ElementsAre(R"({"description":")" + std::string(row.label) + R"(","rsp":)" +
                                cmd + R"(,"sno":1,"result":0})"));
        EXPECT_THAT(sentNames(), ElementsAre(row.sent));
        EXPECT_FALSE(messageDispatch().heartbeatRunning());
    }
}

// The outer result is 0 only if both the wait and the ack succeed, while param copies the ack as
// it stands. When the wait fails after a success flag, the answer therefore reads result 1 outside
// and result 1 inside, with opposite meanings: failure outside, success inside.
TEST_F(ConnectionCommands, ServiceUtcTimeWritesParamAlsoOnFailure) {
    struct Row {
        const char* name;
        bool scripted;
        bool waitResult;
        bool ackResult;
        const char* expected;
    };
    const Row rows[] = {
        {"answered with success", true, true, true,
         R"({"description":"qal_im_get_service_utc_time","rsp":89,"sno":1,"result":0,)"
         R"("param":{"result":1,"utc_time":1766400000123}})"},
        {"answered with failure", true, true, false,
         R"({"description":"qal_im_get_service_utc_time","rsp":89,"sno":1,"result":1,)"
         R"("param":{"result":0,"utc_time":1766400000123}})"},
        {"wait failed after a success flag", true, false, true,
         R"({"description":"qal_im_get_service_utc_time","rsp":89,"sno":1,"result":1,)"
         R"("param":{"result":1,"utc_time":1766400000123}})"},
        {"unanswered", false, false, false,
         R"({"description":"qal_im_get_service_utc_time","rsp":89,"sno":1,"result":1,)"
         R"("param":{"result":0,"utc_time":0}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // The last row expects no answer at all, so the script of the row before it has to go.
        backend().clearAnswers();
        if (row.scripted) {
            const bool waitResult = row.waitResult;
            const bool ackResult = row.ackResult;
            backend().answer<immessage::GetCurrentUtcTimeArg>(
                [waitResult, ackResult](immessage::GetCurrentUtcTimeAck& ack) {
                    ack.result_ = ackResult;
                    // Larger than 32 bits can hold, so a time cut short on its way into the JSON
                    // text would show.
                    ack.utcTime_ = 1766400000123;
                    return waitResult;
                });
        }
        EXPECT_THAT(run(R"({"cmd":89,"sno":1})"), ElementsAre(row.expected));
        EXPECT_THAT(sentNames(), ElementsAre("SendAndWait GetCurrentUtcTimeArg"));
        EXPECT_EQ(backend().sent()[0].timeoutSeconds, 30);
    }
}

// The forced logout overtakes queued requests: no worker runs here (the
// engine was made by IMSendCmd), so the requests wait in the inbound queue.
TEST_F(EngineTest, ForcedLogoutAnswersQueuedRequestsInOrderThenItself) {
    struct Row {
        const char* name;
        const char* forcedLogout;
        const char* ownAnswer;
    };
    // 65634 is 65536 + 98: the low 16 bits select the command, while the answer repeats the full
    // number as rsp. The second row also shows that a description in the request replaces the
    // command label.
    const Row rows[] = {
        {"code 98", R"({"cmd":98,"sno":9})",
         R"({"description":"qal_im_logout_force","rsp":98,"sno":9,"result":0})"},
        {"98 plus 2^16", R"({"cmd":65634,"sno":9,"description":"mine"})",
         R"({"description":"mine","rsp":65634,"sno":9,"result":0})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runDirect(R"({"cmd":0})");  // creates the engine without a worker
        // Started so that the check after the forced logout can show that it stops the heartbeat.
        ASSERT_TRUE(messageDispatch().startHeartbeat() == 0);
        backend().clear();
        import(R"({"cmd":5,"sno":1})");
        import(R"({"cmd":10,"sno":2,"description":"info"})");
        import(R"({"cmd":89,"sno":3,"param":{}})");
        // Nothing has been sent, which shows that the three requests are still queued and not yet
        // run.
        EXPECT_THAT(sentNames(), IsEmpty());
        import(row.forcedLogout);
        // A cancelled request gets result 1 and keeps its own description if it had one, but no
        // command label is filled in. The texts are there as soon as import returns, so the forced
        // logout ran inside that call and not through the queue.
        EXPECT_THAT(collect(), ElementsAre(R"({"rsp":5,"sno":1,"result":1})",
                                           R"({"description":"info","rsp":10,"sno":2,"result":1})",
                                           R"({"rsp":89,"sno":3,"result":1})", row.ownAnswer));
        // The queued logout and time request were dropped without running, or their own sends
        // would be listed here too.
        EXPECT_THAT(sentNames(), ElementsAre("Send CancelAllSendingMessage"));
        EXPECT_FALSE(messageDispatch().heartbeatRunning());
        // The queue is empty afterwards: a second forced logout answers only itself.
        import(row.forcedLogout);
        EXPECT_THAT(collect(), ElementsAre(row.ownAnswer));
    }
}

// With the worker running, the forced logout and the worker take from the
// same queue: every request is answered exactly once, either run (result 0)
// or cancelled (result 1), and the forced logout answers itself.
TEST_F(EngineFixture, ForcedLogoutConcurrencyAnswersEachQueuedRequestOnce) {
    // Enough requests that the worker is likely still taking them when the forced logout arrives.
    constexpr int kRequests = 1000;
    for (int sno = 1; sno <= kRequests; ++sno) {
        import(R"({"cmd":84,"sno":)" + std::to_string(sno) + "}");
    }
    // Once the worker has answered its first request it is busy taking more.
    std::vector<std::string> texts;
    // Polls without a pause, as sleeping would give the worker time to empty the queue before the
    // forced logout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (texts.empty() && std::chrono::steady_clock::now() < deadline) texts = collect();
    ASSERT_FALSE(texts.empty()) << "the worker answered nothing";
    import(R"({"cmd":98,"sno":99999})");
    for (std::string& text : collect()) texts.push_back(std::move(text));
    // A request the worker had already taken may be answered after the collect above. Waiting for
    // the marker behind it gathers that answer too, and the marker's own answer is left out of the
    // returned texts.
    for (std::string& text : syncWithWorker()) texts.push_back(std::move(text));

    // Indexed by sno, which starts at 1, so entry 0 stays unused.
    std::vector<int> answers(kRequests + 1, 0);
    int ownAnswers = 0;
    for (const std::string& text : texts) {
        ctk::json::JsonInputStream in(text.c_str());
        const std::string sno(in["sno"].numberValue().text());
        if (sno == "99999") {
            EXPECT_EQ(text,
                      R"({"description":"qal_im_logout_force","rsp":98,"sno":99999,"result":0})");
            ++ownAnswers;
            // 99999 lies outside the answers vector and must not reach the indexing below.
            continue;
        }
        const int n = std::stoi(sno);
        // Stops the test before an unexpected sno could index outside the vector.
        ASSERT_TRUE(n >= 1 && n <= kRequests) << text;
        ++answers[n];
        const std::string sent =
            R"({"description":"qal_im_sendheartbeat","rsp":84,"sno":)" + sno + R"(,"result":0})";
        // The missing label tells a cancelled request from one that was run, besides the result.
        const std::string cancelled = R"({"rsp":84,"sno":)" + sno + R"(,"result":1})";
        EXPECT_TRUE(text == sent || text == cancelled) << text;
    }
    EXPECT_EQ(ownAnswers, 1);
    // A count of 0 would mean a request lost between the two takers, and 2 one that was both run
    // and cancelled.
    for (int sno = 1; sno <= kRequests; ++sno) EXPECT_EQ(answers[sno], 1) << "sno " << sno;
}

}  // namespace
