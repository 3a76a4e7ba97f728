// The server under clients that do not play fair: guessing passwords and
// tokens, spoofing names, sending texts that are not UTF-8, messages too
// large to pass on, more than their share of storage and rate. Each case is
// what an attacker tried against the server.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "RawClient.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"
#include "imservice/FrameCodec.h"

namespace imserver::test {
namespace {

using namespace immessage;
using Clock = std::chrono::steady_clock;

// The local id is the number with an "l" in front, so 7 becomes "l7". Messages sent over one
// client need different numbers, since sendChat tells their receipts apart by this id alone.
SendIMArg chatTo(const std::string& target, const std::string& content, int localId) {
    SendIMArg arg;
    arg.chatType_ = 0;
    arg.target_ = target;
    arg.content_ = content;
    arg.localMsgID_ = "l" + std::to_string(localId);
    return arg;
}

// Matches the receipt by local id, so the result returned belongs to this message and not to
// another one sent over the same connection.
MessageSendAckNotify sendChat(Client& from, const SendIMArg& arg) {
    from.send(arg);
    return from.waitFor<MessageSendAckNotify>(
        [&](const MessageSendAckNotify& r) { return r.localMsgID_ == arg.localMsgID_; });
}

// The token decides the kind of login: an empty one gives authType_ 1, a login by password, and
// any other gives 4. A test that means to try a token must therefore make sure that it is not
// empty.
LoginArg loginArg(const std::string& account, const std::string& password,
                  const std::string& token = "") {
    LoginArg arg;
    arg.account_ = account;
    arg.password_ = password;
    arg.token_ = token;
    arg.authType_ = token.empty() ? 1 : 4;
    arg.version_ = "test";
    return arg;
}

// A server of its own with some limits changed.
class LimitsTest : public ::testing::Test {
  protected:
    // Has to run before connect() or loggedIn(), which read the port through server_.
    void start(ServerConfig config) { server_ = startServer(":memory:", true, std::move(config)); }
    // The reference stays good while further clients connect, because the vector holds pointers
    // and only those move when it grows. It ends with TearDown(), which destroys the clients.
    Client& connect() {
        clients_.push_back(std::make_unique<Client>(server_->port()));
        EXPECT_TRUE(clients_.back()->connected());
        return *clients_.back();
    }
    Client& loggedIn(const std::string& account) {
        Client& client = connect();
        client.loginOk(account, passwordOf(account));
        return client;
    }
    // Clients go before the server they are connected to. Running it twice does no harm, as
    // clearing an empty vector and resetting a null pointer do nothing; a test may thus call it
    // between two servers, and the framework calls it again at the end.
    void TearDown() override {
        clients_.clear();
        server_.reset();
    }
    std::unique_ptr<Server> server_;
    std::vector<std::unique_ptr<Client>> clients_;
};

// Folds the answer into one number, 0 for a login that succeeded, so that success and each kind of
// refusal can be compared in the same way.
std::int32_t loginError(Client& client, const LoginArg& arg) {
    LoginAck ack = client.request<LoginAck>(arg);
    return ack.result_ ? 0 : ack.errorCode_;
}

constexpr std::int32_t kBad = code(ErrorCode::BadCredentials);

TEST_F(LimitsTest, WrongTokenTakesAsLongForKnownAndUnknownAccounts) {
    ServerConfig config;
    // The test makes 120 failing logins, 60 of each kind, over one connection. With limits of a
    // million none of them comes near a threshold, so the times compare the token check itself.
    config.loginFreeFailures = 1000000;  // every probe is checked
    config.loginLockoutFailures = 1000000;
    config.accountFreeFailures = 1000000;
    config.addressFreeFailures = 1000000;
    start(config);
    Client& alice = connect();
    ASSERT_TRUE(alice.login("alice", "alice-pw").result_);  // alice now has a token
    Client& prober = connect();
    // Gives the microseconds of one whole round trip, from building the request to reading the
    // refusal. The password is empty and the token is not, so loginArg makes it a login by token.
    auto probe = [&](const std::string& account) {
        auto begin = Clock::now();
        EXPECT_EQ(loginError(prober, loginArg(account, "", "00wrong00")), kBad);
        return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    };
    std::vector<double> known;
    std::vector<double> unknown;
    // Enough pairs that each kind has some probes no other process held up.
    for (int i = 0; i < 60; ++i) {
        // The two kinds take turns, so a change in the machine's load during the run touches both.
        // Each unknown name is used once, from "nobody-0" to "nobody-59".
        known.push_back(probe("alice"));
        unknown.push_back(probe("nobody-" + std::to_string(i)));
    }
    // The fastest of each: what the server's work costs, without the waits
    // for a core that a loaded machine adds to any probe (and that swing
    // even a median of these by half either way).
    double fastestKnown = *std::min_element(known.begin(), known.end());
    double fastestUnknown = *std::min_element(unknown.begin(), unknown.end());
    double ratio = fastestUnknown / fastestKnown;
    RecordProperty("known_us", int(fastestKnown));
    RecordProperty("unknown_us", int(fastestUnknown));
    // The bounds are about 3/4 and 4/3, the same leeway either way. If the known account takes 200
    // us, the unknown one has to take more than 150 and less than 266.
    EXPECT_GT(ratio, 0.75) << "known " << fastestKnown << " us, unknown " << fastestUnknown;
    EXPECT_LT(ratio, 1.33) << "known " << fastestKnown << " us, unknown " << fastestUnknown;
}

TEST_F(ServerTest, EndingASessionRevokesItsToken) {
    struct Row {
        const char* name;
        // Ends the session and waits until the server has reacted, with a LogoutNotify or by
        // disconnecting. Without the wait, the login that follows could reach the server before
        // the session has ended.
        std::function<void(Client&)> end;
    };
    const Row rows[] = {
        {"logout",
         [](Client& c) {
             c.send(LogoutArg{});
             c.waitFor<LogoutNotify>();
         }},
        {"own kick-out",
         [](Client& c) {
             c.send(KickoutNotify{});
             c.waitDisconnected();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Client& first = connect();
        LoginAck ack = first.login("alice", "alice-pw");
        ASSERT_TRUE(ack.result_);
        // ackTextE_ carries the token. Were it empty, loginArg would turn the later attempt into a
        // login with an empty password, and its refusal would say nothing about the token.
        ASSERT_FALSE(ack.ackTextE_.empty());
        row.end(first);
        Client& later = connect();
        EXPECT_EQ(loginError(later, loginArg("alice", "", ack.ackTextE_)), kBad);
    }
    // A session that is still on keeps its token usable.
    Client& on = connect();
    // The counterpart to the rows above: the same kind of login succeeds while the first session
    // is on, so the refusals there come from ending the session and not from tokens failing in
    // general.
    LoginAck ack = on.login("alice", "alice-pw");
    Client& second = connect();
    EXPECT_EQ(loginError(second, loginArg("alice", "", ack.ackTextE_)), 0);
}

TEST_F(ServerTest, ChatCarriesTheSendersStoredName) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    // The request claims a name that is not alice's. Bob has to see the one stored for her
    // account, whatever displayName_ says.
    SendIMArg arg = chatTo("bob", "hello, it is Carol", 1);
    arg.displayName_ = "Carol Wang";
    ASSERT_EQ(sendChat(alice, arg).resultCode_, 0);
    EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.name_, "Alice Chen");
}

TEST_F(ServerTest, TextsThatAreNotUtf8AreRefused) {
    loggedIn("bob");
    RawClient raw(server().port());
    raw.sendMessage(loginArg("alice", "alice-pw"), 1);
    ASSERT_TRUE(raw.nextOf<LoginAck>()->result_);
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"stray continuation byte", "caf\x80"},
        {"overlong slash", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"cut short", "ok \xe4\xbd"},
    };
    // Goes up twice in each row, once for the message's local id and once for the query: the first
    // row uses 11 and 12, the last 17 and 18. No receipt or answer shares a number with another.
    int id = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        raw.sendMessage(chatTo("bob", row.text, ++id), 0);
        auto receipt = raw.nextOf<MessageSendAckNotify>();
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->resultCode_, code(ErrorCode::InvalidText));
        // The same bytes go in as a search key, so the refusal is checked for a request that only
        // reads as well as for one that sends.
        QueryUserInfoArg query;
        query.key_ = row.text;
        raw.sendMessage(query, std::uint32_t(++id));
        auto answer = raw.nextOf<QueryUserInfoAck>();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->errorCode_, code(ErrorCode::InvalidText));
    }
    // A new login of bob looks for anything left from the refused sends, either as a single
    // message or in a list of waiting ones.
    Client& bobLater = connect();
    bobLater.loginOk("bob", "bob-pw");
    EXPECT_FALSE(bobLater.has<ChatMessageNotify>());
    EXPECT_FALSE(bobLater.has<ChatListNotify>());
}

// The largest content whose send request still fits in one frame.
std::size_t largestContent() {
    SendIMArg arg = chatTo("bob", "", 1);
    // What the request takes with empty content is the fixed cost, and the rest of the frame is
    // left for content. This is exact only for characters that JSON writes as one byte, such as
    // 'x', and for a target and local id as long as "bob" and "l1".
    return imservice::kMaxFrameBody - arg.toJson().toString(false, true, 0).size();
}

TEST_F(ServerTest, MessageTheReceiversFrameCannotCarryIsRefused) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    // The push bob would get carries more members than alice's request.
    ChatInfo pushed;
    pushed.origin_ = "alice";
    pushed.target_ = "bob";
    pushed.name_ = "Alice Chen";
    pushed.serverChatID_ = pushed.utcStamp_ = pushed.deliverTime_ = 1700000000000;
    ChatMessageNotify push;
    push.chatInfo_ = pushed;
    // Checks the premise of the test. If the request's fixed part took 150 bytes and the push's
    // 300, content that just fills the request's frame would make the push 150 bytes too long.
    // Were the push no larger, there would be no reason to refuse.
    ASSERT_GT(push.toJson().toString(false, true, 0).size(),
              chatTo("bob", "", 1).toJson().toString(false, true, 0).size());

    MessageSendAckNotify receipt =
        sendChat(alice, chatTo("bob", std::string(largestContent(), 'x'), 1));
    EXPECT_EQ(receipt.resultCode_, code(ErrorCode::TooLarge));
    EXPECT_FALSE(bob.has<ChatMessageNotify>());
}

TEST_F(ServerTest, LargeMessagesAllReachAnOfflineUserAndPageThroughHistory) {
    Client& bob = loggedIn("bob");
    Client& alice = loggedIn("alice");
    ASSERT_EQ(sendChat(bob, chatTo("dave", "small one first", 1)).resultCode_, 0);
    // 9 MiB, or 9,437,184 bytes. Three of these wait for dave along with the small message,
    // 28,311,552 bytes of content in large messages alone.
    const std::string big(9u << 20, 'b');
    ASSERT_EQ(sendChat(alice, chatTo("dave", big, 2)).resultCode_, 0);
    ASSERT_EQ(sendChat(alice, chatTo("dave", big, 3)).resultCode_, 0);
    Client& carol = loggedIn("carol");
    ASSERT_EQ(sendChat(carol, chatTo("dave", big, 4)).resultCode_, 0);

    Client& dave = connect();
    dave.loginOk("dave", "dave-pw");
    std::vector<std::size_t> sizes;
    // Takes as many lists as the server needs, until one is marked as the last; the test does not
    // fix how the messages are divided among them.
    for (bool last = false; !last;) {
        ChatListNotify batch = dave.waitFor<ChatListNotify>();
        if (batch.chatList_.empty()) break;  // none arrived: failed already
        for (const ChatInfo& chat : batch.chatList_) sizes.push_back(chat.content_.size());
        last = batch.isLast_;
    }
    // The 15 is the length of "small one first". Comparing the whole list checks the order as well
    // as the count: the small message was sent first and has to come first.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{15, big.size(), big.size(), big.size()}));

    // History of alice's two large messages: pages that fit, every message once.
    std::vector<std::int64_t> seen;
    std::int64_t from = 0;
    // Two messages need two pages at most, even if each page has room for only one. The third
    // round is slack, and the bound keeps a server that never gets further from looping forever.
    for (int page = 0; page < 3 && seen.size() < 2; ++page) {
        QueryHistoryMessageArg query;
        query.sender_ = "alice";
        query.msgID_ = from;
        query.count_ = 20;
        bool answered = false;
        auto ack = dave.request<QueryHistoryMessageAck>(query, &answered);
        ASSERT_TRUE(answered && ack.result_);
        // The total is that of the whole conversation, so it is 2 on each page, however few
        // messages the page itself carries.
        EXPECT_EQ(ack.totalCount_, 2);
        if (ack.chatList_.empty()) break;
        for (const ChatInfo& chat : ack.chatList_) seen.push_back(chat.serverChatID_);
        from = ack.chatList_.back().serverChatID_;
    }
    EXPECT_EQ(seen.size(), 2u);

    // Recent conversations: as many as fit, the newest first.
    bool answered = false;
    auto recent = dave.request<GetRecentConversationAck>(GetRecentConversationArg{}, &answered);
    ASSERT_TRUE(answered && recent.result_);
    ASSERT_FALSE(recent.conversationList_.empty());
    // Carol wrote last, so her conversation leads. Only the first entry is checked, because how
    // many fit beside a 9 MiB message is left open.
    EXPECT_EQ(recent.conversationList_[0].id_, "carol");
}

TEST_F(LimitsTest, StorageQuotaAndMessageRatePerAccount) {
    struct Row {
        const char* name;
        std::int64_t quota;
        int rate;
        int burst;
        ErrorCode refusal;
    };
    // Each row puts the other limit out of reach. Three texts of 3000 bytes make 9000, under the
    // quota of 10000, and a fourth would make 12000. In the second row a burst of 3 lets three
    // through and the fourth is refused.
    const Row rows[] = {
        {"quota", 10000, 1000, 1000, ErrorCode::QuotaExceeded},
        {"rate", 1ll << 30, 1, 3, ErrorCode::RateLimited},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServerConfig config;
        config.storageQuotaBytes = row.quota;
        config.messageRate = row.rate;
        config.messageBurst = row.burst;
        start(config);
        Client& alice = loggedIn("alice");
        const std::string text(3000, 'q');
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(sendChat(alice, chatTo("bob", text, i)).resultCode_, 0);
        EXPECT_EQ(sendChat(alice, chatTo("bob", text, 4)).resultCode_, code(row.refusal));
        // Other accounts are unaffected.
        Client& carol = loggedIn("carol");
        EXPECT_EQ(sendChat(carol, chatTo("bob", text, 5)).resultCode_, 0);
        // Drops this row's clients and server before the next row starts its own. The references
        // alice and carol are dead from here on.
        TearDown();
    }
}

TEST(ServerFiles, DatabaseFilesAreForTheOwnerOnlyWhateverTheUmask) {
    TempDir dir;
    // Under this mask a file created with the usual 0666 would end up as 0644, readable by
    // everyone. Finding 0600 below thus shows that the mode does not come from the umask.
    mode_t previous = umask(022);
    std::string path = (dir.path() / "im.db").string();
    {
        auto server = startServer(path);
        Client alice(server->port());
        alice.loginOk("alice", "alice-pw");  // writes, so the log file exists
        // SQLite keeps its write-ahead log beside the database under the same name with "-wal"
        // added, and normally removes it when the last connection closes. The files are therefore
        // looked at while the server is still running.
        for (const std::string& file : {path, path + "-wal"}) {
            struct stat info {};
            ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        }
    }
    umask(previous);
}

}  // namespace
}  // namespace imserver::test
