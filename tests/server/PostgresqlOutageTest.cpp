// The server on PostgreSQL while the database goes away and comes back:
// requests fail with the store's error code (never silence, never a lost
// acknowledged message) and work again once it is back, on the same
// connections of the pool.
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "CuttingRelay.h"
#include "EngineProcesses.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"
#include "imserver/SeedLoader.h"

namespace imserver::test {
namespace {

using namespace immessage;

TEST(ServerOnPostgresql, DatabaseOutageFailsRequestsWithAnErrorAndThenRecovers) {
    if (!testsOnPostgresql()) GTEST_SKIP() << "runs on the PostgreSQL store only";
    auto server = startServer(":memory:");
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    Client bob(server->port());
    bob.loginOk("bob", "bob-pw");
    EXPECT_EQ(chatReceipt(alice, "bob", "before"), 0);

    postgresCluster().stop();
    EXPECT_EQ(chatReceipt(alice, "bob", "during"), code(ErrorCode::StoreFailure));
    bool ok = true;
    historyTexts(alice, "bob", &ok);
    EXPECT_FALSE(ok);
    Client carol(server->port());
    EXPECT_FALSE(carol.login("carol", "carol-pw").result_);

    postgresCluster().start();
    EXPECT_EQ(chatReceipt(alice, "bob", "after"), 0);
    std::vector<std::string> seen = historyTexts(bob, "alice", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"after", "before"}));
    EXPECT_TRUE(carol.login("carol", "carol-pw").result_);
}

// Texts of the chats that reached client so far, live or in pending batches.
void takeArrivals(Client& client, std::vector<std::string>& texts) {
    while (client.hasNow<ChatMessageNotify>()) {
        texts.push_back(client.waitFor<ChatMessageNotify>().chatInfo_.content_);
    }
    while (client.hasNow<ChatListNotify>()) {
        for (const ChatInfo& chat : client.waitFor<ChatListNotify>().chatList_) {
            texts.push_back(chat.content_);
        }
    }
}

// A logged-in client, or null when the login failed (the database is away).
std::unique_ptr<Client> loggedIn(std::uint16_t port, const std::string& account) {
    auto client = std::make_unique<Client>(port);
    if (!client->login(account, passwordOf(account)).result_) return nullptr;
    return client;
}

// Two nodes, a burst of chats from alice on one to bob on the other, and the
// database stopped and started under them again and again: no node ends,
// each is answering again soon after the database's return, every chat that
// was acknowledged reaches bob, and none reaches him twice.
TEST(ServerOnPostgresql, NodesOutliveDatabaseRestartsInABurstAndLoseOrRepeatNoChat) {
    if (!testsOnPostgresql()) GTEST_SKIP() << "runs on the PostgreSQL store only";
    TempDir dir;
    std::string seed = (dir.path() / "seed.json").string();
    std::ofstream(seed) << kSeed;
    std::string database = postgresCluster().createDatabase();
    RedisServer redis;
    ServerNode a(database, redis.uri(), "a", seed);
    ServerNode b(database, redis.uri(), "b", seed);
    std::unique_ptr<Client> bob = loggedIn(b.port(), "bob");
    ASSERT_TRUE(bob);
    std::vector<std::string> arrived;

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stopping{false};
    std::atomic<int> sent{0};
    std::atomic<Clock::rep> lastStored{0};         // when the last chat was stored
    std::map<std::string, std::int32_t> receipts;  // the burst's: text -> result code
    std::thread burst([&] {
        std::unique_ptr<Client> alice;
        for (int n = 0; !stopping; ++n) {
            if (!alice || !alice->open()) {
                alice = loggedIn(a.port(), "alice");
                if (!alice) continue;
            }
            SendIMArg arg;
            arg.target_ = "bob";
            arg.content_ = "c" + std::to_string(n);
            arg.localMsgID_ = arg.content_;
            alice->send(arg);
            auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (!alice->hasNow<MessageSendAckNotify>() && alice->open() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (alice->hasNow<MessageSendAckNotify>()) {
                auto receipt = alice->waitFor<MessageSendAckNotify>();
                receipts[receipt.localMsgID_] = receipt.resultCode_;
                if (receipt.resultCode_ == 0) lastStored = Clock::now().time_since_epoch().count();
                ++sent;
            } else {
                alice.reset();  // closed unanswered: the chat's fate is unknown
            }
        }
    });
    auto waitForChats = [&](int more) {
        int target = sent + more;
        auto deadline = Clock::now() + kPatience;
        while (sent < target && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return sent >= target;
    };
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(waitForChats(20));
        postgresCluster().stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        postgresCluster().start();
        // Served again within 5 s of the return: a chat from a to b is stored.
        auto back = Clock::now();
        while (Clock::time_point(Clock::duration(lastStored)) < back &&
               Clock::now() < back + std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(Clock::time_point(Clock::duration(lastStored)), back)
            << "round " << round << ": no chat stored within 5 s of the database's return";
        takeArrivals(*bob, arrived);
        if (!bob->open()) bob = loggedIn(b.port(), "bob");
        ASSERT_TRUE(bob) << "round " << round;
    }
    ASSERT_TRUE(waitForChats(20));
    stopping = true;
    burst.join();
    EXPECT_FALSE(a.exited());
    EXPECT_FALSE(b.exited());

    // What is left comes live, or pending at a new login.
    bob->sync();
    takeArrivals(*bob, arrived);
    bob = loggedIn(b.port(), "bob");
    ASSERT_TRUE(bob);
    bob->sync();
    takeArrivals(*bob, arrived);
    std::map<std::string, int> times;
    for (const std::string& text : arrived) ++times[text];
    for (const auto& [text, result] : receipts) {
        if (result == 0) {
            EXPECT_EQ(times[text], 1) << text << " acknowledged";
        }
    }
    for (const auto& [text, count] : times) EXPECT_EQ(count, 1) << text;
}

// The connection to the database dropped right before each kind of
// statement a chat makes: the chat is answered (stored, or StoreFailure:
// not stored), the server goes on and stores the next chat within 5 s, and
// bob gets each stored chat once and never one refused.
TEST(ServerOnPostgresql, AConnectionDroppedAtAnyStatementFailsOnlyWhatItCarried) {
    if (!testsOnPostgresql()) GTEST_SKIP() << "runs on the PostgreSQL store only";
    CuttingRelay relay(postgresCluster().port());
    ServerConfig config = testConfig(":memory:");
    std::string direct = ":" + std::to_string(postgresCluster().port()) + "/";
    config.database.replace(config.database.find(direct), direct.size(),
                            ":" + std::to_string(relay.port()) + "/");
    config.listenAddress = "127.0.0.1";
    config.port = 0;
    Server server(config);
    server.withStore([](Store& store) { loadSeedText(store, kSeed, kTestIterations); });
    server.start();
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    // Bob is closed when a push to him was dropped with its batch; what was
    // stored for him comes at his next login.
    std::unique_ptr<Client> bob = loggedIn(server.port(), "bob");
    ASSERT_TRUE(bob);
    std::vector<std::string> arrived;
    auto collect = [&] {
        if (bob->open()) bob->sync();
        takeArrivals(*bob, arrived);
        if (!bob->open()) bob = loggedIn(server.port(), "bob");
        ASSERT_TRUE(bob);
        bob->sync();
        takeArrivals(*bob, arrived);
    };

    std::map<std::string, std::int32_t> receipts;
    for (const char* word : {"BEGIN", "SAVEPOINT", "SELECT", "WITH", "RELEASE", "COMMIT"}) {
        relay.cutAt(word);
        std::string text = std::string("at ") + word;
        receipts[text] = chatReceipt(alice, "bob", text);
        EXPECT_TRUE(relay.cut()) << word;
        relay.cutAt("");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::int32_t result = -1;
        for (int n = 0; result != 0 && std::chrono::steady_clock::now() < deadline; ++n) {
            std::string next = std::string("after ") + word + " " + std::to_string(n);
            result = receipts[next] = chatReceipt(alice, "bob", next);
        }
        EXPECT_EQ(result, 0) << "nothing stored within 5 s after a cut at " << word;
        collect();
    }
    std::map<std::string, int> times;
    for (const std::string& text : arrived) ++times[text];
    for (const auto& [text, result] : receipts) {
        EXPECT_TRUE(result == 0 || result == code(ErrorCode::StoreFailure)) << text;
        EXPECT_EQ(times[text], result == 0 ? 1 : 0) << text << ", receipt " << result;
    }
}

}  // namespace
}  // namespace imserver::test
