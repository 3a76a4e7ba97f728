// Two and three imserver nodes, each a real process, on one PostgreSQL
// database and one Redis bus: chat, pending messages, kick-out, device
// notices and presence across nodes, and what a dead node or a restarted bus
// leaves behind. These run with the PostgreSQL runs of this binary.
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "readFile.h"

#include "AdminHttp.h"
#include "EngineProcesses.h"
#include "RawClient.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"
#include "imserver/store/SqlDatabase.h"

namespace imserver::test {
namespace {

using namespace immessage;

SendIMArg chatTo(const std::string& target, const std::string& content) {
    SendIMArg arg;
    arg.target_ = target;
    arg.content_ = content;
    arg.localMsgID_ = content;
    return arg;
}

bool statusIs(const UserStatusListNotify& list, const std::string& account, std::uint32_t status) {
    return list.statusList_.size() == 1 && list.statusList_[0].account_ == account &&
           list.statusList_[0].status_ == status;
}

// One kind of group as its members see it: how it is made and joined, the
// change notice its members get and the chat type that reaches it.
struct GroupKind {
    const char* name;
    std::function<std::string(Client& owner)> create;
    std::function<void(Client& owner, const std::string& group, const std::string& account)> add;
    std::uint32_t changeType;
    std::int32_t chatType;
};

template <class Change>
std::vector<std::string> changed(Client& client, std::int32_t opType) {
    return client.waitFor<Change>([opType](const Change& n) { return n.opType_ == opType; })
        .accountList_;
}

template <class Arg, class Ack>
std::string createGroup(Client& owner) {
    Arg arg;
    arg.name_ = "Across nodes";
    arg.capacity_ = 20;
    return owner.request<Ack>(arg).id_;
}

template <class Arg>
void addMember(Client& owner, const std::string& group, const std::string& account) {
    Arg arg;
    arg.groupID_ = group;
    arg.account_ = account;
    arg.groupName_ = "x";
    owner.send(arg);
}

const GroupKind kGroupKinds[] = {
    {"fixed group", createGroup<AddFixedGroupArg, AddFixedGroupAck>,
     addMember<AddFixedGroupMemberArg>, FixedGroupChangeNotify::kType, 2},
    {"discussion group", createGroup<AddDiscussionGroupArg, AddDiscussionGroupAck>,
     addMember<AddDiscussionGroupMemberArg>, DiscussionGroupChangeNotify::kType, 6},
};

// One database, one bus, and nodes named after the test.
class ClusterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsOnPostgresql()) GTEST_SKIP() << "cluster tests run on the PostgreSQL store";
        database_ = postgresCluster().createDatabase();
        seedFile_ = (dir_.path() / "seed.json").string();
        std::ofstream(seedFile_) << kSeed;
        redis_ = std::make_unique<RedisServer>();
    }

    ServerNode& node(const std::string& name, const std::vector<std::string>& flags = {}) {
        nodes_.push_back(
            std::make_unique<ServerNode>(database_, redis_->uri(), name, seedFile_, flags));
        return *nodes_.back();
    }
    Client& on(ServerNode& node, const std::string& account, std::int32_t clientType = 0) {
        clients_.push_back(std::make_unique<Client>(node.port()));
        clients_.back()->loginOk(account, passwordOf(account), clientType);
        return *clients_.back();
    }
    // A chat and its receipt's result code.
    static std::int32_t send(Client& from, const std::string& to, const std::string& text) {
        from.send(chatTo(to, text));
        return from
            .waitFor<MessageSendAckNotify>(
                [&](const MessageSendAckNotify& r) { return r.localMsgID_ == text; })
            .resultCode_;
    }
    // The next count chat texts to reach client, live or in pending batches.
    static std::vector<std::string> arrivals(Client& client, std::size_t count) {
        std::vector<std::string> texts;
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (texts.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (client.has<ChatMessageNotify>()) {
                texts.push_back(client.waitFor<ChatMessageNotify>().chatInfo_.content_);
            } else if (client.has<ChatListNotify>()) {
                for (const ChatInfo& chat : client.waitFor<ChatListNotify>().chatList_) {
                    texts.push_back(chat.content_);
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return texts;
    }
    // Whether the store marks every message to account delivered, waiting up
    // to kPatience: the node that pushed a chat marks it after the push and
    // commits the mark a moment later, so a login elsewhere before that finds
    // the chat still pending.
    bool nothingPendingFor(const std::string& account) {
        auto db = sql::openPostgresql(database_, 1);
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (true) {
            auto pending = db->prepare(
                "SELECT count(*) FROM mailbox WHERE account = ?1 AND delivered = 0", account);
            if (pending.step() && pending.int64(0) == 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    static std::vector<std::string> pendingAtLogin(Client& client) {
        std::vector<std::string> texts;
        for (const ChatInfo& chat : client.waitFor<ChatListNotify>().chatList_) {
            texts.push_back(chat.content_);
        }
        return texts;
    }

    TempDir dir_;
    std::string database_;
    std::string seedFile_;
    std::unique_ptr<RedisServer> redis_;
    std::vector<std::unique_ptr<ServerNode>> nodes_;
    std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(ClusterTest, ChatReachesUsersOnOtherNodesBothWays) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    ServerNode& c = node("c");
    Client& alice = on(a, "alice");
    Client& bob = on(b, "bob");
    Client& carol = on(c, "carol");

    EXPECT_EQ(send(alice, "bob", "hello bob"), 0);
    ChatMessageNotify atBob = bob.waitFor<ChatMessageNotify>();
    EXPECT_EQ(atBob.chatInfo_.origin_, "alice");
    EXPECT_EQ(atBob.chatInfo_.content_, "hello bob");
    EXPECT_EQ(send(bob, "alice", "hi alice"), 0);
    EXPECT_EQ(alice.waitFor<ChatMessageNotify>().chatInfo_.content_, "hi alice");
    EXPECT_EQ(send(carol, "bob", "from c"), 0);
    EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, "from c");
    EXPECT_FALSE(carol.has<ChatMessageNotify>());

    // Delivered live and so marked by the node that delivered it: nothing
    // waits for bob's next login on any node.
    EXPECT_TRUE(nothingPendingFor("bob"));
    Client& bobAgain = on(a, "bob", 1);
    EXPECT_FALSE(bobAgain.has<ChatListNotify>());
}

// A node's core thread goes on while its batch's commit is under way (the
// batch's pushes to other nodes wait for that commit on the sync thread):
// carol's chat in the next batch is committed while alice's, slowed by a
// trigger, is not yet; and bob, on another node, hears of them once each is
// committed and in the order of their batches, and never of a chat whose
// batch was not kept.
TEST_F(ClusterTest, ANodeGoesOnWhileItsCommitIsUnderWayAndOthersHearOfItsBatchesInOrder) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    auto db = sql::openPostgresql(database_, 1);
    db->exec(
        "CREATE FUNCTION on_message() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.record LIKE '%slowly%' THEN PERFORM pg_sleep(2); END IF; "
        "IF NEW.record LIKE '%refused%' THEN RAISE EXCEPTION 'refused'; END IF; "
        "RETURN NEW; END $$; "
        "CREATE TRIGGER on_message BEFORE INSERT ON messages FOR EACH ROW "
        "EXECUTE FUNCTION on_message()");
    auto stored = [&](const std::string& text) {
        auto count =
            db->prepare("SELECT count(*) FROM messages WHERE record LIKE ?1", "%" + text + "%");
        return count.step() && count.int64(0) > 0;
    };
    Client& alice = on(a, "alice");
    Client& carol = on(a, "carol");
    Client& bob = on(b, "bob");
    // Their rows are there and their users read: the chats below wait for
    // nothing on node a.
    ASSERT_EQ(send(alice, "bob", "alice's row"), 0);
    ASSERT_EQ(send(carol, "bob", "carol's row"), 0);
    EXPECT_EQ(arrivals(bob, 2), (std::vector<std::string>{"alice's row", "carol's row"}));

    alice.send(chatTo("bob", "alice, slowly"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    carol.send(chatTo("bob", "carol meanwhile"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!stored("carol meanwhile") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stored("carol meanwhile"));
    EXPECT_FALSE(stored("alice, slowly"));
    EXPECT_FALSE(bob.has<ChatMessageNotify>());
    EXPECT_EQ(arrivals(bob, 2), (std::vector<std::string>{"alice, slowly", "carol meanwhile"}));
    EXPECT_TRUE(stored("alice, slowly"));

    EXPECT_EQ(send(alice, "bob", "alice, refused"), code(ErrorCode::StoreFailure));
    EXPECT_EQ(send(alice, "bob", "alice after"), 0);
    EXPECT_EQ(arrivals(bob, 1), (std::vector<std::string>{"alice after"}));
}

TEST_F(ClusterTest, ABusWithAPasswordIsJoinedWithIt) {
    redis_ = std::make_unique<RedisServer>("bus-secret");
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    Client& bob = on(b, "bob");
    EXPECT_EQ(send(alice, "bob", "behind a password"), 0);
    EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, "behind a password");
}

TEST_F(ClusterTest, MessagesForAnOfflineUserArriveAtItsLoginOnAnotherNode) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    EXPECT_EQ(send(alice, "bob", "one"), 0);
    EXPECT_EQ(send(alice, "bob", "two"), 0);
    Client& bob = on(b, "bob");
    EXPECT_EQ(pendingAtLogin(bob), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ClusterTest, SameClientTypeOnAnotherNodeIsKickedOutOtherTypesAreTold) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& phone = on(a, "bob", 1);
    Client& desktop = on(a, "bob", 0);
    desktop.clear();
    on(b, "bob", 1);
    EXPECT_EQ(phone.waitFor<KickoutNotify>().reason_, 1);
    EXPECT_TRUE(phone.waitDisconnected());
    MultiDeviceNotify notice = desktop.waitFor<MultiDeviceNotify>();
    EXPECT_EQ(notice.deviceType_, 1);
    EXPECT_EQ(notice.opType_, 1);
    EXPECT_FALSE(desktop.has<KickoutNotify>());
}

TEST_F(ClusterTest, StatusSubscriptionsSeeUsersOfOtherNodes) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    SubscribeStatus subscribe;
    subscribe.subscribeType_ = 1;
    subscribe.accountList_ = {"bob"};
    alice.send(subscribe);
    EXPECT_TRUE(statusIs(alice.waitFor<UserStatusListNotify>(), "bob", 0));

    Client& bob = on(b, "bob");
    EXPECT_TRUE(statusIs(alice.waitFor<UserStatusListNotify>(), "bob", 1));
    ChangeUserStatus busy;
    busy.status_ = 3;
    busy.desc_ = "away";
    bob.send(busy);
    EXPECT_TRUE(statusIs(alice.waitFor<UserStatusListNotify>(), "bob", 3));
    bob.send(LogoutArg{});
    EXPECT_TRUE(statusIs(alice.waitFor<UserStatusListNotify>(), "bob", 0));
}

TEST_F(ClusterTest, ADeadNodeLosesNoAcknowledgedMessage) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    {
        Client& bob = on(b, "bob");
        EXPECT_EQ(send(alice, "bob", "seen"), 0);
        bob.waitFor<ChatMessageNotify>();
        // Node b marks it delivered once written; a request of bob's is
        // answered only after that mark is durable. (Killed before, b would
        // leave it pending: sent again at bob's next login, never lost.)
        bob.sync();
        b.kill();
        EXPECT_TRUE(bob.waitDisconnected());
    }
    // B's announcement outlives it for a moment; what is sent meanwhile is
    // stored as not delivered and waits for bob wherever he logs in next.
    EXPECT_EQ(send(alice, "bob", "while b is dead"), 0);
    Client& bob = on(a, "bob");
    EXPECT_EQ(pendingAtLogin(bob), (std::vector<std::string>{"while b is dead"}));
    QueryHistoryMessageArg history;
    history.sender_ = "alice";
    history.count_ = 10;
    EXPECT_EQ(bob.request<QueryHistoryMessageAck>(history).chatList_.size(), 2u);
}

TEST_F(ClusterTest, BusRestartReannouncesSessionsAndDeliversWhatWasStoredOnce) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    Client& bob = on(b, "bob");
    EXPECT_EQ(send(alice, "bob", "before"), 0);
    EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, "before");

    redis_->stop();
    EXPECT_EQ(send(alice, "bob", "during"), 0);  // stored; no bus to carry it
    redis_->start();
    EXPECT_EQ(pendingAtLogin(bob), (std::vector<std::string>{"during"}));

    // Delivery goes on: live once the sender's node has its bus back, as a
    // pending batch when it is sent just before (a node that lost a command
    // to the bus has every node hand out what is pending once it is back).
    EXPECT_EQ(send(alice, "bob", "after"), 0);
    EXPECT_EQ(arrivals(bob, 1), (std::vector<std::string>{"after"}));
    // Nothing is left pending and nothing came twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a late pending round
    EXPECT_FALSE(bob.has<ChatListNotify>());
    EXPECT_FALSE(bob.has<ChatMessageNotify>());
    EXPECT_TRUE(nothingPendingFor("bob"));
    Client& bobAgain = on(a, "bob", 1);
    EXPECT_FALSE(bobAgain.has<ChatListNotify>());
}

TEST_F(ClusterTest, GroupPushesFromOneNodeReachMembersOnTheOthersOnce) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    ServerNode& c = node("c");
    Client& alice = on(a, "alice");
    Client& bob = on(b, "bob");
    Client& carol = on(c, "carol");
    for (const GroupKind& kind : kGroupKinds) {
        SCOPED_TRACE(kind.name);
        auto added = [&](Client& client, std::int32_t opType) {
            return kind.changeType == FixedGroupChangeNotify::kType
                       ? changed<FixedGroupChangeNotify>(client, opType)
                       : changed<DiscussionGroupChangeNotify>(client, opType);
        };
        const std::vector<std::string> justBob{"bob"}, justCarol{"carol"};
        std::string group = kind.create(alice);
        ASSERT_FALSE(group.empty());
        // Membership notices: the newcomer on its node, the members on theirs.
        kind.add(alice, group, "bob");
        EXPECT_EQ(added(bob, 5), justBob);
        EXPECT_EQ(added(alice, 0), justBob);
        kind.add(alice, group, "carol");
        EXPECT_EQ(added(carol, 5), justCarol);
        EXPECT_EQ(added(bob, 0), justCarol);
        EXPECT_EQ(added(alice, 0), justCarol);

        // Group chats from A and from C reach the members on the other nodes.
        SendIMArg chat;
        chat.chatType_ = kind.chatType;
        chat.groupID_ = group;
        chat.content_ = chat.localMsgID_ = std::string("from a to the ") + kind.name;
        alice.send(chat);
        EXPECT_EQ(alice.waitFor<MessageSendAckNotify>().resultCode_, 0);
        for (Client* member : {&bob, &carol}) {
            ChatMessageNotify got = member->waitFor<ChatMessageNotify>();
            EXPECT_EQ(got.chatInfo_.groupID_, group);
            EXPECT_EQ(got.chatInfo_.content_, chat.content_);
        }
        chat.content_ = chat.localMsgID_ = std::string("from c to the ") + kind.name;
        carol.send(chat);
        EXPECT_EQ(carol.waitFor<MessageSendAckNotify>().resultCode_, 0);
        for (Client* member : {&alice, &bob}) {
            EXPECT_EQ(member->waitFor<ChatMessageNotify>().chatInfo_.content_, chat.content_);
        }
    }
    // Exactly once: nothing more comes, and nothing waits for the next login.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (Client* member : {&alice, &bob, &carol}) {
        EXPECT_FALSE(member->has<ChatMessageNotify>());
        EXPECT_FALSE(member->has<FixedGroupChangeNotify>());
        EXPECT_FALSE(member->has<DiscussionGroupChangeNotify>());
    }
    for (const char* account : {"alice", "bob", "carol"}) {
        EXPECT_FALSE(on(a, account, 1).has<ChatListNotify>()) << account;
    }
}

TEST_F(ClusterTest, PushesToKnownSessionsNeedNoLookupAndFollowSessionsThatMove) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    ServerNode& c = node("c");
    Client& alice = on(a, "alice");
    Client& bob = on(b, "bob");
    EXPECT_EQ(send(alice, "bob", "first"), 0);  // node a looks up where bob is
    EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, "first");

    // Later chats to bob go straight to node b: one PUBLISH each (a lookup
    // was two more round trips, HKEYS and MGET). One refresh is allowed for
    // a slow machine that outlives the cached entry.
    auto lookups = [&] { return redis_->calls("hkeys") + redis_->calls("mget"); };
    long lookupsBefore = lookups();
    long publishesBefore = redis_->calls("publish");
    constexpr int kChats = 20;
    for (int i = 0; i < kChats; ++i) {
        std::string text = "again " + std::to_string(i);
        EXPECT_EQ(send(alice, "bob", text), 0);
        EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, text);
    }
    EXPECT_LE(lookups() - lookupsBefore, 2);
    EXPECT_EQ(redis_->calls("publish") - publishesBefore, kChats);

    // bob moves to node c (his session on b is ended): node a hears of it at
    // once, well within the life of what it kept.
    Client& bobOnC = on(c, "bob");
    EXPECT_TRUE(bob.waitDisconnected());
    EXPECT_EQ(send(alice, "bob", "moved"), 0);
    EXPECT_EQ(arrivals(bobOnC, 1), (std::vector<std::string>{"moved"}));
}

TEST_F(ClusterTest, AChatFromAnotherNodeThatWasNotWrittenWaitsForTheNextLogin) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    // bob's device on node b takes a few KiB and then reads nothing, and
    // loses its network while node b still holds what alice sent.
    RawClient device(b.port(), nullptr, 4096);
    LoginArg login;
    login.account_ = "bob";
    login.password_ = passwordOf("bob");
    login.authType_ = 1;
    login.version_ = "test";
    device.sendMessage(login, 1);
    ASSERT_TRUE(device.nextOf<LoginAck>()->result_);
    constexpr int kChats = 8;
    std::vector<std::string> texts;
    for (int i = 0; i < kChats; ++i) {
        texts.push_back(std::string(64 * 1024, char('a' + i)));
        EXPECT_EQ(send(alice, "bob", texts.back()), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // node b has queued them
    device.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // node b has seen it go

    // None of them reached bob whole: each waits for his next login, once.
    Client& bob = on(a, "bob", 1);
    // (Compared by their first letters: the texts are long.)
    auto letters = [](const std::vector<std::string>& all) {
        std::string first;
        for (const std::string& text : all) first += text.substr(0, 1);
        return first;
    };
    EXPECT_EQ(letters(arrivals(bob, kChats)), letters(texts));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bob.has<ChatListNotify>());
    EXPECT_FALSE(bob.has<ChatMessageNotify>());
}

// A chat between two users of one node, one message in flight: the
// delivery latency of each, in microseconds, for as long as seconds.
std::vector<double> localDeliveries(Client& from, Client& to, const std::string& toAccount,
                                    double seconds, const std::string& tag) {
    std::vector<double> micros;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        std::string text = tag + std::to_string(i);
        auto sent = std::chrono::steady_clock::now();
        from.send(chatTo(toAccount, text));
        to.waitFor<ChatMessageNotify>(
            [&](const ChatMessageNotify& n) { return n.chatInfo_.content_ == text; });
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent)
                .count());
        from.waitFor<MessageSendAckNotify>(
            [&](const MessageSendAckNotify& r) { return r.localMsgID_ == text; });
    }
    return micros;
}

double p99(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[std::size_t(0.99 * double(samples.size() - 1))];
}

TEST_F(ClusterTest, AStoppedBusHoldsUpNoChatWithinANodeAndLosesNothingAcrossNodes) {
    // Node a's users send faster than an account's default rate allows.
    ServerNode& a = node("a", {"--message-rate", "100000", "--message-burst", "100000"});
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    Client& carol = on(a, "carol");
    Client& dave = on(a, "dave");
    Client& bob = on(b, "bob");
    EXPECT_EQ(send(dave, "bob", "before"), 0);
    EXPECT_EQ(arrivals(bob, 1), (std::vector<std::string>{"before"}));
    double usual = p99(localDeliveries(alice, carol, "carol", 1.5, "usual "));

    // Redis stops answering (its connections stay open) for 5 s, longer
    // than the bus's timeouts. The chats within node a go on as fast as
    // before; dave's to bob are stored and receipted.
    redis_->pause();
    std::vector<std::string> meanwhile;
    std::thread toBob([&] {
        for (int i = 0; i < 20; ++i) {
            meanwhile.push_back("meanwhile " + std::to_string(i));
            EXPECT_EQ(send(dave, "bob", meanwhile.back()), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::vector<double> whileStopped = localDeliveries(carol, alice, "alice", 5.0, "stopped ");
    toBob.join();
    redis_->resume();
    // A core thread that waited for Redis would hold up every chat of the
    // node for the bus's reply timeout (1 s), however rarely it did so: no
    // chat takes half of that (a loaded machine's scheduling costs tens of
    // milliseconds at most). And the chats go on about as fast as before:
    // twice the usual p99, with room for the load of the tests beside this
    // one, which come and go between the two runs.
    double stopped = p99(whileStopped);
    double slowest = *std::max_element(whileStopped.begin(), whileStopped.end());
    EXPECT_LT(slowest, 500000) << "the slowest of " << whileStopped.size() << " chats, in us";
    EXPECT_LE(stopped, std::max(2 * usual, usual + 100000)) << "usual p99 " << usual << " us";

    // Once Redis answers again, everything sent to bob meanwhile reaches
    // him (live, or in a pending round; a push Redis took just before it
    // stopped may come once more), and chats go live again.
    std::set<std::string> expected(meanwhile.begin(), meanwhile.end());
    std::set<std::string> got;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& text : arrivals(bob, 1)) got.insert(text);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(nothingPendingFor("bob"));
    EXPECT_EQ(send(alice, "bob", "after"), 0);
    bool live = false;
    for (int i = 0; i < 25 && !live; ++i) {
        std::vector<std::string> next = arrivals(bob, 1);
        live = next.empty() || next[0] == "after";
    }
    EXPECT_TRUE(live);
}

TEST_F(ClusterTest, AfterABusOutageStatusAndDoubleLoginsEndInTheRightState) {
    ServerNode& a = node("a");
    ServerNode& b = node("b");
    Client& alice = on(a, "alice");
    Client& daveOnA = on(a, "dave");
    Client& bob = on(b, "bob");
    SubscribeStatus subscribe;
    subscribe.subscribeType_ = 1;
    subscribe.accountList_ = {"bob"};
    alice.send(subscribe);
    EXPECT_TRUE(statusIs(alice.waitFor<UserStatusListNotify>(), "bob", 1));

    // While Redis is away: bob goes "away" on b, and dave logs in on b with
    // the client type of his session on a. Neither reaches node a.
    redis_->stop();
    ChangeUserStatus away;
    away.status_ = 3;
    away.desc_ = "away";
    bob.send(away);
    bob.sync();
    Client& daveOnB = on(b, "dave");
    EXPECT_FALSE(daveOnA.has<KickoutNotify>());
    redis_->start();

    // Presence is published again and the older of the two logins ends.
    alice.waitFor<UserStatusListNotify>(
        [](const UserStatusListNotify& list) { return statusIs(list, "bob", 3); });
    EXPECT_EQ(daveOnA.waitFor<KickoutNotify>().reason_, 1);
    EXPECT_TRUE(daveOnA.waitDisconnected());
    EXPECT_FALSE(daveOnB.has<KickoutNotify>());
}

// The admin API of one node acts on the sessions of every node: it lists
// them, and a disable, a password reset, a kick and a delete end the
// account's session on the other node with the administrator's kick-out.
TEST_F(ClusterTest, AdminCallsOnOneNodeActOnSessionsOfTheOther) {
    std::string tokenFile = (dir_.path() / "admin.token").string();
    ServerNode& a = node("a", {"--admin", "0", "--admin-token-file", tokenFile});
    ServerNode& b = node("b");
    std::string token = testsupport::readFile(tokenFile).substr(0, 64);
    auto call = [&](const std::string& method, const std::string& path,
                    const std::string& body = "") {
        return adminCall(a.adminPort(), token, method, path, body);
    };
    Client& bob = on(b, "bob");
    Client& alice = on(b, "alice");
    // Node b tells the bus of a session just after its login was answered.
    rapidjson::Document sessions = call("GET", "/api/v1/sessions").json();
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (sessions["sessions"].Size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sessions = call("GET", "/api/v1/sessions").json();
    }
    ASSERT_EQ(sessions["sessions"].Size(), 2u);
    for (const auto& session : sessions["sessions"].GetArray()) {
        EXPECT_STREQ(session["node"].GetString(), "b");
        EXPECT_STREQ(session["address"].GetString(), "127.0.0.1");
        EXPECT_GT(session["login_time"].GetInt64(), 0);
    }
    rapidjson::Document server = call("GET", "/api/v1/server").json();
    ASSERT_EQ(server["nodes"].Size(), 2u);
    EXPECT_STREQ(server["nodes"][1].GetString(), "b");

    auto kickedOut = [](Client& session) {
        EXPECT_EQ(session.waitFor<KickoutNotify>().reason_, 3);
        EXPECT_TRUE(session.waitDisconnected());
    };
    ASSERT_EQ(call("POST", "/api/v1/users/bob/disable").status, 200);
    kickedOut(bob);
    Client again(b.port());
    EXPECT_EQ(again.login("bob", "bob-pw").errorCode_, code(ErrorCode::AccountDisabled));

    ASSERT_EQ(call("DELETE", "/api/v1/sessions/alice").status, 200);
    kickedOut(alice);

    Client& carol = clients_.emplace_back(std::make_unique<Client>(b.port())).operator*();
    LoginAck ack = carol.login("carol", "carol-pw");
    ASSERT_TRUE(ack.result_);
    carol.sync();
    ASSERT_EQ(call("POST", "/api/v1/users/carol/password", R"({"password":"carol-new-pw"})").status,
              200);
    kickedOut(carol);
    Client late(b.port());
    EXPECT_FALSE(late.login("carol", "carol-pw").result_);
    EXPECT_TRUE(late.login("carol", "carol-new-pw").result_);

    Client& dave = on(b, "dave");
    ASSERT_EQ(call("DELETE", "/api/v1/users/dave").status, 200);
    kickedOut(dave);
    EXPECT_EQ(late.login("dave", "dave-pw").errorCode_, code(ErrorCode::BadCredentials));
}

// A node reads a user once for the requests of about a second (a chat reads
// its receiver): a login there right after another node disabled the
// account must still be refused, not let in on what was read before.
TEST_F(ClusterTest, AnAccountDisabledOnOneNodeCannotLogInOnAnotherRightAway) {
    std::string tokenFile = (dir_.path() / "admin.token").string();
    ServerNode& a = node("a", {"--admin", "0", "--admin-token-file", tokenFile});
    ServerNode& b = node("b");
    std::string token = testsupport::readFile(tokenFile).substr(0, 64);
    Client& bob = on(b, "bob");
    Client& alice = on(b, "alice");
    ASSERT_EQ(send(alice, "bob", "before the disable"), 0);
    bob.waitFor<ChatMessageNotify>();
    ASSERT_EQ(adminCall(a.adminPort(), token, "POST", "/api/v1/users/bob/disable").status, 200);
    EXPECT_EQ(bob.waitFor<KickoutNotify>().reason_, 3);
    Client again(b.port());
    LoginAck ack = again.login("bob", "bob-pw");
    EXPECT_FALSE(ack.result_);
    EXPECT_EQ(ack.errorCode_, code(ErrorCode::AccountDisabled));
}

}  // namespace
}  // namespace imserver::test
