// Connect, login, kick-out, logout, heartbeat and idle close against a
// running server.
#include "ServerFixture.h"
#include "auth/LoginTokens.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

TEST_F(ServerTest, LoginAcceptsTheRightPasswordOnly) {
    struct Row {
        const char* name;
        const char* account;
        const char* password;
        bool accepted;
    };
    // The near misses differ from a good login by a trailing space or by the case of one letter,
    // so both account and password must match exactly.
    const Row rows[] = {
        {"right password", "alice", "alice-pw", true},
        {"wrong password", "alice", "alice-pw ", false},
        {"empty password", "bob", "", false},
        {"unknown account", "mallory", "mallory-pw", false},
        {"account differs in case", "Alice", "alice-pw", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new connection for each row keeps the accepted login of the first row from affecting
        // the refusals after it.
        Client& client = connect();
        LoginAck ack = client.login(row.account, row.password);
        EXPECT_EQ(ack.result_, row.accepted);
        if (row.accepted) {
            EXPECT_EQ(ack.errorCode_, 0);
            EXPECT_EQ(ack.loginResult_, kLoginAccepted);
        } else {
            // An unknown account gets the same code and text as a wrong password, so the answer
            // does not tell which accounts exist.
            EXPECT_EQ(ack.errorCode_, code(ErrorCode::BadCredentials));
            EXPECT_EQ(ack.loginResult_, kLoginRefused);
            EXPECT_EQ(ack.errorText_, "wrong account or password");
        }
    }
}

TEST_F(ServerTest, LoginOfUnsupportedTypeIsRefused) {
    Client& client = connect();
    // Built by hand because Client::login sends type 1. The credentials are right, so the type
    // alone causes the refusal.
    LoginArg arg;
    arg.account_ = "alice";
    arg.password_ = "alice-pw";
    arg.authType_ = 3;
    LoginAck ack = client.request<LoginAck>(arg);
    EXPECT_FALSE(ack.result_);
    EXPECT_EQ(ack.errorCode_, code(ErrorCode::UnsupportedAuthType));
}

TEST_F(ServerTest, TokenFromAPasswordLoginLogsInLater) {
    Client& first = connect();
    LoginAck ack = first.login("alice", "alice-pw");
    ASSERT_TRUE(ack.result_);
    ASSERT_FALSE(ack.ackTextE_.empty());

    Client& second = connect();
    LoginArg arg;
    arg.account_ = "alice";
    arg.authType_ = 4;
    // The altered token goes first: its refusal must leave the real one usable, which the next
    // login on the same connection proves.
    arg.token_ = ack.ackTextE_ + "x";
    EXPECT_FALSE(second.request<LoginAck>(arg).result_);
    arg.token_ = ack.ackTextE_;
    EXPECT_TRUE(second.request<LoginAck>(arg).result_);
}

// The devices of one account (one session per client type) each log in
// again with their own token, in any order, as they do together after a
// server restart; a token is its kind of client's, and a device's logout
// ends its token only.
TEST_F(ServerTest, EachKindOfClientLogsInAgainWithItsOwnToken) {
    // Type 4 logs in by token, and loginValueA_ carries the client type. The acknowledgement
    // brings the replacement token in ackTextE_, which the next token login has to use.
    const auto tokenLogin = [](Client& client, const std::string& token, std::int32_t clientType) {
        LoginArg arg;
        arg.account_ = "alice";
        arg.authType_ = 4;
        arg.token_ = token;
        arg.loginValueA_ = clientType;
        return client.request<LoginAck>(arg);
    };
    const std::string desktop = connect().login("alice", "alice-pw", 0).ackTextE_;
    const std::string phone = connect().login("alice", "alice-pw", 1).ackTextE_;
    ASSERT_FALSE(desktop.empty());
    ASSERT_FALSE(phone.empty());
    // The phone's token is refused for client type 0, and this attempt does not use it up: the
    // same token is accepted below with type 1.
    EXPECT_FALSE(tokenLogin(connect(), phone, 0).result_);
    LoginAck desktopAgain = tokenLogin(connect(), desktop, 0);
    ASSERT_TRUE(desktopAgain.result_) << desktopAgain.errorText_;
    // Kept in a variable because this session logs out further down.
    Client& phoneSession = connect();
    LoginAck phoneAgain = tokenLogin(phoneSession, phone, 1);
    ASSERT_TRUE(phoneAgain.result_) << phoneAgain.errorText_;
    // Each token was replaced by its own login.
    EXPECT_FALSE(tokenLogin(connect(), desktop, 0).result_);

    phoneSession.send(LogoutArg{});
    // Waiting for the notice makes sure that the server has handled the logout before the phone's
    // token is tried again.
    phoneSession.waitFor<LogoutNotify>();
    EXPECT_FALSE(tokenLogin(connect(), phoneAgain.ackTextE_, 1).result_);
    EXPECT_TRUE(tokenLogin(connect(), desktopAgain.ackTextE_, 0).result_);
}

// The stored form: the single token of a database written before tokens
// were kept per client type is any type's until a login replaces it; the
// types that logged in last keep theirs.
TEST(LoginTokens, KeepOnePerClientTypeAndReadTheOldSingleToken) {
    // A stored value without a client type in front is the old form, and its hash answers for
    // whatever type is asked, here 0 and 7.
    LoginTokens old("pbkdf2-sha256$1000$aa$bb");
    EXPECT_EQ(old.hashFor(0), "pbkdf2-sha256$1000$aa$bb");
    EXPECT_EQ(old.hashFor(7), "pbkdf2-sha256$1000$aa$bb");
    // The first replacement drops the old token for the other types too: afterwards type 0 has no
    // hash.
    old.replace(1, "h1");
    EXPECT_EQ(old.stored(), "1:h1");
    EXPECT_EQ(old.hashFor(0), "");

    LoginTokens tokens(old.stored());
    // Client types may be negative, and the stored text must bring the sign back when it is read
    // again.
    tokens.replace(-3, "hm");
    // Revoking needs the matching hash. With another one it returns false and leaves the entry, so
    // a token that was already replaced cannot end its successor.
    EXPECT_FALSE(tokens.revoke(1, "other"));
    EXPECT_EQ(LoginTokens(tokens.stored()).hashFor(-3), "hm");
    EXPECT_TRUE(tokens.revoke(1, "h1"));
    EXPECT_EQ(tokens.stored(), "-3:hm");

    // Logs in two types more than are kept, on top of -3. If kKept were 3, types 0 to 4 would be
    // added and 2, 3 and 4 would remain, with -3, 0 and 1 pushed out as the oldest.
    for (int type = 0; type < int(LoginTokens::kKept) + 2; ++type) {
        tokens.replace(type, "t" + std::to_string(type));
    }
    EXPECT_EQ(tokens.hashFor(-3), "");
    EXPECT_EQ(tokens.hashFor(1), "");
    EXPECT_EQ(tokens.hashFor(2), "t2");
    EXPECT_EQ(tokens.hashFor(int(LoginTokens::kKept) + 1),
              "t" + std::to_string(LoginTokens::kKept + 1));
}

TEST_F(ServerTest, RequestsBeforeLoginAreRefused) {
    Client& client = connect();
    GetUserInfoArg arg;
    arg.account_ = "bob";
    bool answered = false;
    GetUserInfoAck ack = client.request<GetUserInfoAck>(arg, &answered);
    // The refusal has to be a real reply with an error code; silence until the timeout would also
    // leave result_ unset.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(ack.result_);
    EXPECT_EQ(ack.errorCode_, code(ErrorCode::NotLoggedIn));
    // The server's clock needs no login.
    GetCurrentUtcTimeAck time = client.request<GetCurrentUtcTimeAck>(GetCurrentUtcTimeArg{});
    EXPECT_TRUE(time.result_);
    // A count of seconds since 1970 would be about a thousand times smaller, so the bound also
    // checks that the unit is milliseconds.
    EXPECT_GT(time.utcTime_, 1700000000000);
}

// Both logins use the default client type 0, and an account has one session per type, so the newer
// login wins.
TEST_F(ServerTest, SecondLoginKicksTheFirstSessionOut) {
    Client& first = loggedIn("alice");
    Client& second = loggedIn("alice");
    KickoutNotify kick = first.waitFor<KickoutNotify>();
    EXPECT_EQ(kick.reason_, 1);
    EXPECT_EQ(kick.desc_, "the account logged in elsewhere");
    EXPECT_TRUE(first.waitDisconnected());
    // The new session carries on.
    GetUserInfoArg arg;
    arg.account_ = "bob";
    EXPECT_TRUE(second.request<GetUserInfoAck>(arg).result_);
    // has() makes a round trip first, so a notice still on its way to the second client would be
    // seen.
    EXPECT_FALSE(second.has<KickoutNotify>());
}

// The client type decides who is affected: another type is told through MultiDeviceNotify, with
// opType_ 1 for a login and 2 for a logout, while the same type is kicked out.
TEST_F(ServerTest, DevicesOfOtherClientTypesStayAndHearOfEachOther) {
    Client& desktop = loggedIn("alice", 0);
    Client& phone = loggedIn("alice", 1);
    MultiDeviceNotify signedIn = desktop.waitFor<MultiDeviceNotify>();
    EXPECT_EQ(signedIn.account_, "alice");
    EXPECT_EQ(signedIn.deviceType_, 1);
    EXPECT_EQ(signedIn.opType_, 1);
    EXPECT_FALSE(desktop.has<KickoutNotify>());

    phone.send(LogoutArg{});
    // The phone has logged out by this point, so the later phone logins start without a session of
    // type 1.
    phone.waitFor<LogoutNotify>();
    MultiDeviceNotify signedOut = desktop.waitFor<MultiDeviceNotify>();
    EXPECT_EQ(signedOut.deviceType_, 1);
    EXPECT_EQ(signedOut.opType_, 2);

    // A second phone login replaces the first phone only.
    Client& phone2 = loggedIn("alice", 1);
    Client& phone3 = loggedIn("alice", 1);
    phone2.waitFor<KickoutNotify>();
    EXPECT_FALSE(desktop.has<KickoutNotify>());
    EXPECT_FALSE(phone3.has<KickoutNotify>());
}

TEST_F(ServerTest, LogoutIsAnsweredWithTheLogoutNoticeAndEndsTheLogin) {
    Client& client = loggedIn("alice");
    client.send(LogoutArg{});
    LogoutNotify notice = client.waitFor<LogoutNotify>();
    EXPECT_EQ(notice.reason_, 0);
    GetUserInfoArg arg;
    arg.account_ = "bob";
    // The session is gone but the connection still answers, so the request is refused with a code
    // and not cut off.
    EXPECT_EQ(client.request<GetUserInfoAck>(arg).errorCode_, code(ErrorCode::NotLoggedIn));
    // The connection stays open for another login.
    EXPECT_TRUE(client.login("bob", "bob-pw").result_);
}

TEST_F(ServerTest, HeartbeatIsAnsweredWithTheHeartbeatReply) {
    Client& client = loggedIn("alice");
    // The reply arrives as a push and not as an acknowledgement, hence send and waitFor in place
    // of request.
    client.send(Heartbeat{});
    HeartbeatReplyNotify reply = client.waitFor<HeartbeatReplyNotify>();
    EXPECT_GT(reply.utcTime_, 1700000000000);
}

TEST_F(ServerTest, ClientKickOutEndsItsOwnSession) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    // The client sends the notice type itself to end its session. The confirmation has reason 2,
    // where a login elsewhere gives reason 1.
    alice.send(KickoutNotify{});
    KickoutNotify confirmation = alice.waitFor<KickoutNotify>();
    EXPECT_EQ(confirmation.reason_, 2);
    EXPECT_TRUE(alice.waitDisconnected());
    EXPECT_FALSE(bob.has<KickoutNotify>());
}

TEST(ServerIdle, SessionSilentForThreePeriodsIsClosed) {
    ServerConfig config;
    // Three periods make 600 ms, well inside the time a waiting test allows. The test sends
    // nothing after the login.
    config.heartbeatPeriodMs = 200;
    auto server = startServer(":memory:", true, config);
    Client quiet(server->port());
    ASSERT_TRUE(quiet.connected());
    quiet.loginOk("alice", "alice-pw");
    EXPECT_TRUE(quiet.waitDisconnected());
}

TEST(ServerIdle, HeartbeatsKeepASessionOpen) {
    ServerConfig config;
    // Silence would end the session after 900 ms. The loop lasts at least 12 times 100 ms, so the
    // session outlives that limit only if heartbeats restart the count.
    config.heartbeatPeriodMs = 300;
    auto server = startServer(":memory:", true, config);
    Client busy(server->port());
    busy.loginOk("alice", "alice-pw");
    // Heartbeats a third of a period apart, for more than three periods in all.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        busy.send(Heartbeat{});
    }
    busy.sync();
    EXPECT_TRUE(busy.connected());
    GetUserInfoArg arg;
    arg.account_ = "bob";
    // This request needs a logged-in session, so its success shows that the session itself
    // survived.
    EXPECT_TRUE(busy.request<GetUserInfoAck>(arg).result_);
}

}  // namespace
}  // namespace imserver::test
