// One logged-in user against everyone else's memory and time: pipelined
// requests whose answers it never reads, pushes to sessions that never
// read, a flood of small frames, more sessions than anybody needs, watch
// lists without end. What is claimed is measured: the server's resident
// memory from /proc and another user's request latency.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "RawClient.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "imserver/ErrorCodes.h"
#include "readFile.h"

namespace imserver::test {
namespace {

using namespace immessage;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A raw client logged in as account, reading nothing more from now on;
// with a small receive buffer, so that the server's writes stall soon.
std::unique_ptr<RawClient> nonReader(std::uint16_t port, const std::string& account,
                                     std::int32_t clientType = 0) {
    auto raw = std::make_unique<RawClient>(port, nullptr, 16384);
    raw->sendMessage(passwordLogin(account, clientType), 1);
    auto ack = raw->nextOf<LoginAck>();
    EXPECT_TRUE(ack && ack->result_) << account;
    return raw;
}

// Text that does not compress (a version-2 peer would otherwise carry it small).
std::string incompressible(std::size_t size) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 random(7);
    std::string text(size, 'x');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    return text;
}

void sendChat(Client& from, const std::string& to, const std::string& content, int id) {
    SendIMArg arg;
    arg.target_ = to;
    arg.content_ = content;
    arg.localMsgID_ = std::to_string(id);
    from.send(arg);
    auto receipt = from.waitFor<MessageSendAckNotify>(
        [&](const MessageSendAckNotify& r) { return r.localMsgID_ == arg.localMsgID_; });
    EXPECT_EQ(receipt.resultCode_, 0);
}

// How long a few requests of a user take while something else goes on:
// the median (what the user sees; the slowest one may have waited behind a
// single answer of the other's that was being built) and the slowest.
struct Latency {
    long medianMs = 0;
    long slowestMs = 0;
};
Latency requestLatency(Client& user, int requests = 20) {
    std::vector<long> ms;
    for (int i = 0; i < requests; ++i) {
        auto begin = Clock::now();
        bool answered = false;
        user.request<GetCurrentUtcTimeAck>(GetCurrentUtcTimeArg{}, &answered, 30);
        EXPECT_TRUE(answered);
        ms.push_back(long(std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count()));
        std::this_thread::sleep_for(milliseconds(25));
    }
    std::sort(ms.begin(), ms.end());
    return Latency{ms[ms.size() / 2], ms.back()};
}

void recordLatency(const Latency& latency) {
    ::testing::Test::RecordProperty("other_user_median_ms", int(latency.medianMs));
    ::testing::Test::RecordProperty("other_user_slowest_ms", int(latency.slowestMs));
}

long grownMiB(const ServerProcess& server, long beforeKiB) {
    return (server.residentKiB() - beforeKiB) / 1024;
}

// 200 history requests of 8 MiB answers in one write, never read: the
// account waits at its budget, the server's memory stays near it, and
// another user is answered at once.
TEST(MemoryBudget, PipelinedLargeAnswersWaitAtTheAccountsBudget) {
    ServerProcess server({});
    ASSERT_NE(server.port(), 0);
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    const std::string big = incompressible(8u << 20);
    sendChat(alice, "bob", big, 1);
    sendChat(alice, "bob", big, 2);
    Client carol(server.port());
    carol.loginOk("carol", "carol-pw");
    long before = server.residentKiB();

    auto hostile = nonReader(server.port(), "alice", 1);
    std::string burst;
    for (int i = 0; i < 200; ++i) {
        QueryHistoryMessageArg query;
        query.sender_ = "bob";
        query.count_ = 20;
        std::string frame;
        imservice::encodeFrame(query.type(), std::uint32_t(i + 1),
                               query.toJson().toString(false, true, 0), frame);
        burst += frame;
    }
    hostile->sendBytes(burst);
    Latency latency = requestLatency(carol);
    long grown = grownMiB(server, before);
    ::testing::Test::RecordProperty("server_growth_mib", int(grown));
    recordLatency(latency);
    ASSERT_GT(server.residentKiB(), 0) << "the server is gone";
    EXPECT_LT(grown, 160) << "the server grew by " << grown << " MiB";
    EXPECT_LT(latency.medianMs, 50) << "slowest " << latency.slowestMs << " ms";
}

// Three accounts that never read, each on the ten sessions it may have,
// get a flood of pushes: each is held to its budget, all of them to the
// server's, and the sender is still served.
TEST(MemoryBudget, PushesToSessionsThatNeverReadStayWithinTheBudgets) {
    ServerProcess server({"--account-memory-bytes", std::to_string(16 << 20),
                          "--server-memory-bytes", std::to_string(64 << 20), "--message-rate",
                          "100000", "--message-burst", "100000"});
    ASSERT_NE(server.port(), 0);
    std::vector<std::unique_ptr<RawClient>> readers;
    for (const char* account : {"bob", "carol", "dave"}) {
        for (int type = 0; type < 10; ++type)
            readers.push_back(nonReader(server.port(), account, type));
    }
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    long before = server.residentKiB();
    const std::string chunk = incompressible(1u << 20);
    for (int i = 0; i < 30; ++i) {
        for (const char* account : {"bob", "carol", "dave"}) sendChat(alice, account, chunk, i);
    }
    long grown = grownMiB(server, before);
    Latency latency = requestLatency(alice, 5);
    ::testing::Test::RecordProperty("server_growth_mib", int(grown));
    recordLatency(latency);
    ASSERT_GT(server.residentKiB(), 0) << "the server is gone";
    EXPECT_LT(grown, 160) << "the server grew by " << grown << " MiB";
    EXPECT_LT(latency.medianMs, 50) << "slowest " << latency.slowestMs << " ms";
}

// A reader that fell behind is closed for the budget it took past: the
// server's here (its own is far away), and the log line says which.
TEST(MemoryBudget, AConnectionClosedForTheServersBudgetIsLoggedAsSuch) {
    TempDir dir;
    const std::string log = (dir.path() / "imserver.log").string();
    ServerProcess server({"--server-memory-bytes", std::to_string(17 << 20), "--log-file", log});
    ASSERT_NE(server.port(), 0);
    auto bob = nonReader(server.port(), "bob");
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    const std::string chunk = incompressible(1u << 20);
    const auto closedLine = [&] {
        return testsupport::readFile(log).find("\"event\":\"closed\"") != std::string::npos;
    };
    for (int i = 0; i < 40 && !closedLine(); ++i) sendChat(alice, "bob", chunk, i);
    const std::string text = testsupport::readFile(log);
    const std::size_t closed = text.find("\"event\":\"closed\"");
    ASSERT_NE(closed, std::string::npos) << text;
    const std::string line = text.substr(closed, text.find('\n', closed) - closed);
    EXPECT_NE(line.find("\"limit\":\"server-memory-bytes\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"session\":"), std::string::npos) << line;
}

// One connection floods small requests (each a write of the store) with
// the core thread's queue bounded small: the queue stays full rather than
// growing, the server's memory with it, and another user is served.
TEST(MemoryBudget, AFloodIntoAFullCoreQueueIsHeldBackByTcp) {
    ServerProcess server({"--core-queue-frames", "32"});
    ASSERT_NE(server.port(), 0);
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    auto flooder = nonReader(server.port(), "dave");
    long before = server.residentKiB();
    std::string burst;
    for (int i = 0; i < 4096; ++i) {
        SetLinkageStatusArg linkage;
        linkage.isLinkage_ = std::uint32_t(i);
        std::string frame;
        imservice::encodeFrame(linkage.type(), 0, linkage.toJson().toString(false, true, 0), frame);
        burst += frame;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> sentMiB{0};
    std::thread flood([&] {
        std::size_t sent = 0;
        while (!stop && ::send(flooder->fd(), burst.data(), burst.size(), MSG_NOSIGNAL) > 0) {
            sent += burst.size();
            sentMiB = long(sent >> 20);
        }
    });
    std::this_thread::sleep_for(milliseconds(300));
    Latency latency = requestLatency(alice);
    long grown = grownMiB(server, before);
    stop = true;
    ::shutdown(flooder->fd(), SHUT_RDWR);
    flood.join();
    ::testing::Test::RecordProperty("flood_sent_mib", int(sentMiB));
    ::testing::Test::RecordProperty("server_growth_mib", int(grown));
    recordLatency(latency);
    ASSERT_GT(server.residentKiB(), 0) << "the server is gone";
    EXPECT_LT(grown, 48) << "the server grew by " << grown << " MiB with " << sentMiB
                         << " MiB sent";
    // What the flooder could send is what the sockets' buffers hold.
    EXPECT_LT(sentMiB, 64);
    EXPECT_LT(latency.medianMs, 50) << "slowest " << latency.slowestMs << " ms";
}

// Eleven logins of one account: the oldest session gives way, the others
// stay; each hears of it as a kick-out.
TEST_F(ServerTest, ALoginBeyondTheSessionCapEndsTheOldest) {
    std::vector<Client*> sessions;
    for (int type = 0; type < 10; ++type) sessions.push_back(&loggedIn("bob", type));
    Client& eleventh = loggedIn("bob", 10);
    KickoutNotify kicked = sessions[0]->waitFor<KickoutNotify>();
    EXPECT_EQ(kicked.reason_, 1);
    EXPECT_TRUE(sessions[0]->waitDisconnected());
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(sessions[i]->has<KickoutNotify>()) << i;
    bool answered = false;
    eleventh.request<GetCurrentUtcTimeAck>(GetCurrentUtcTimeArg{}, &answered);
    EXPECT_TRUE(answered);
}

// A watch list holds at most the accounts the bound allows (a longer one
// is refused whole); a status answer that would not fit in a frame is
// refused with TooLarge, never dropped in silence.
TEST(MemoryBudget, WatchListsAreBoundedAndTooLargeAnswersAreRefused) {
    ServerConfig config;
    config.watchListNames = 1000;
    auto server = startServer(":memory:", true, config);
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    auto names = [](int from, int count) {
        std::vector<std::string> accounts;
        for (int i = from; i < from + count; ++i) accounts.push_back("user-" + std::to_string(i));
        return accounts;
    };
    SubscribeStatus subscribe;
    subscribe.subscribeType_ = 1;
    subscribe.accountList_ = names(0, 600);
    alice.send(subscribe);
    EXPECT_EQ(alice.waitFor<UserStatusListNotify>().statusList_.size(), 600u);
    subscribe.accountList_ = names(500, 600);  // 100 known, 500 new: 1100 in all
    alice.send(subscribe);
    GeneralNotify refused = alice.waitFor<GeneralNotify>();
    EXPECT_EQ(refused.code_, code(ErrorCode::LimitReached)) << refused.content_;
    EXPECT_FALSE(alice.has<UserStatusListNotify>());
    subscribe.accountList_ = names(500, 400);  // 100 known, 300 new: 900 in all
    alice.send(subscribe);
    EXPECT_EQ(alice.waitFor<UserStatusListNotify>().statusList_.size(), 400u);
    server.reset();

    // A client of protocol version 1: its frames carry 16 MiB of text at most.
    config.watchListNames = 1000000;
    server = startServer(":memory:", true, config);
    RawClient bob(server->port());
    bob.sendMessage(passwordLogin("bob"), 1);
    ASSERT_TRUE(bob.nextOf<LoginAck>()->result_);
    DetectUserStatus detect;
    detect.accountList_ = names(0, 400000);
    bob.sendMessage(detect, 0);
    auto tooLarge = bob.nextOf<GeneralNotify>();
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->code_, code(ErrorCode::TooLarge)) << tooLarge->content_;
}

// Several users' requests at once, each answer near its account's budget
// and all together past the server's: requests wait and go on as answers
// are read, on every thread, and every one is answered in the end.
TEST(MemoryBudgetConcurrency, RequestsWaitingForRoomAreAllAnsweredInTheEnd) {
    ServerConfig config;
    config.accountMemoryBytes = 1 << 20;
    config.serverMemoryBytes = 17 << 20;
    config.coreQueueFrames = 8;
    auto server = startServer(":memory:", true, config);
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    const std::string chunk = incompressible(200 << 10);
    for (int i = 0; i < 4; ++i) sendChat(alice, "bob", chunk, i);
    std::vector<std::unique_ptr<Client>> readers;
    for (const char* account : {"alice", "bob"}) {
        for (int session = 0; session < 2; ++session) {
            readers.push_back(std::make_unique<Client>(server->port()));
            readers.back()->loginOk(account, passwordOf(account), session + 1);
        }
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> askers;
    for (std::size_t r = 0; r < readers.size(); ++r) {
        for (int t = 0; t < 3; ++t) {
            askers.emplace_back([&, r] {
                QueryHistoryMessageArg query;
                query.sender_ = r < 2 ? "bob" : "alice";
                query.count_ = 20;
                for (int i = 0; i < 2; ++i) {
                    bool got = false;
                    auto ack = readers[r]->request<QueryHistoryMessageAck>(query, &got, 30);
                    if (got && ack.result_ && ack.chatList_.size() == 4) ++answered;
                }
            });
        }
    }
    for (std::thread& asker : askers) asker.join();
    EXPECT_EQ(answered, int(askers.size()) * 2);
}

}  // namespace
}  // namespace imserver::test
