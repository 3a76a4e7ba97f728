// The server's network side under hostile clients: a reader that never
// reads, connections that never log in, more connections than descriptors.
// What is claimed is measured: the server's resident memory and processor
// time from /proc, descriptors under a lowered RLIMIT_NOFILE.
#include <set>
#include <thread>

#include "RawClient.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "imservice/FrameCodec.h"

namespace imserver::test {
namespace {

using namespace immessage;
using Clock = std::chrono::steady_clock;

TEST(SlowReader, IsDisconnectedAndWhatItMissedComesAtItsNextLogin) {
    ServerProcess server({"--send-queue-bytes", std::to_string(20 << 20)});
    ASSERT_NE(server.port(), 0);
    RawClient bob(server.port());
    bob.sendMessage(passwordLogin("bob"), 1);
    ASSERT_TRUE(bob.nextOf<LoginAck>()->result_);
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    long before = server.residentKiB();

    // bob reads nothing while alice sends him 150 MiB.
    constexpr int kMessages = 150;
    std::set<std::int64_t> sent;
    for (int i = 0; i < kMessages; ++i) {
        SendIMArg arg;
        arg.target_ = "bob";
        arg.content_ = std::string(1 << 20, char('a' + i % 26));
        arg.localMsgID_ = std::to_string(i);
        alice.send(arg);
        auto receipt = alice.waitFor<MessageSendAckNotify>(
            [&](const MessageSendAckNotify& r) { return r.localMsgID_ == arg.localMsgID_; });
        ASSERT_EQ(receipt.resultCode_, 0);
        sent.insert(receipt.serverChatID_);
    }
    long grownMiB = (server.residentKiB() - before) / 1024;
    ::testing::Test::RecordProperty("server_growth_mib", int(grownMiB));
    EXPECT_LT(grownMiB, 80) << "the server grew by " << grownMiB << " MiB";

    // What reached bob before he was cut off, and what waits for him.
    std::set<std::int64_t> received;
    while (auto frame = bob.next()) {
        if (frame->type == ChatMessageNotify::kType) {
            received.insert(decode<ChatMessageNotify>(*frame).chatInfo_.serverChatID_);
        }
    }
    Client bobAgain(server.port());
    bobAgain.loginOk("bob", "bob-pw");
    for (bool last = received.size() == sent.size(); !last;) {
        ChatListNotify batch = bobAgain.waitFor<ChatListNotify>();
        if (batch.chatList_.empty()) break;  // none arrived: failed already
        for (const ChatInfo& chat : batch.chatList_) received.insert(chat.serverChatID_);
        last = batch.isLast_;
    }
    EXPECT_EQ(received, sent);
}

TEST(Descriptors, UnauthenticatedConnectionsCannotTakeThemAll) {
    ServerProcess server({}, 256);
    ASSERT_NE(server.port(), 0);
    // From another address than the user's: the cap per address holds them.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port(), "127.0.0.2"));
        idle.back()->trySend(Heartbeat{});
    }
    double cpu = server.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu = server.cpuSeconds() - cpu;
    ::testing::Test::RecordProperty("server_cpu_ms_in_1s", int(cpu * 1000));
    EXPECT_LT(cpu, 0.3) << "the server is busy with nothing";

    auto begin = Clock::now();
    Client alice(server.port());
    ASSERT_TRUE(alice.connected());
    alice.loginOk("alice", "alice-pw");
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
}

TEST(LoginFlood, LoggedInUsersAreStillAnsweredAtOnce) {
    // The hash cost of a production server.
    ServerProcess server({"--pbkdf2-iterations", "100000"});
    ASSERT_NE(server.port(), 0);
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");

    // Three addresses, each pipelining 100 wrong logins in one write.
    std::vector<std::unique_ptr<RawClient>> flooders;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        flooders.push_back(std::make_unique<RawClient>(server.port(), source));
        std::string burst;
        for (int i = 0; i < 100; ++i) {
            LoginArg guess = passwordLogin("user" + std::to_string(i));
            guess.password_ = "guess";
            std::string frame;
            imservice::encodeFrame(guess.type(), std::uint32_t(i + 1),
                                   guess.toJson().toString(false, true, 0), frame);
            burst += frame;
        }
        flooders.back()->sendBytes(burst);
    }
    auto slowest = Clock::duration::zero();
    for (int i = 0; i < 20; ++i) {
        auto begin = Clock::now();
        bool answered = false;
        alice.request<GetCurrentUtcTimeAck>(GetCurrentUtcTimeArg{}, &answered);
        EXPECT_TRUE(answered);
        slowest = std::max(slowest, Clock::now() - begin);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
    ::testing::Test::RecordProperty("slowest_clock_ms", int(slowestMs));
    EXPECT_LE(slowestMs, 100);
}

// Before a login a connection may send only small frames, has a deadline,
// and only a few may wait from one address; logged-in users go on.
TEST(PreLogin, ConnectionsThatDoNotLogInAreClosedSoon) {
    ServerConfig config;
    config.loginDeadlineMs = 300;
    config.maxUnauthenticatedPerAddress = 3;
    auto server = startServer(":memory:", true, config);
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");

    struct Row {
        const char* name;
        std::function<void(RawClient&)> act;
        std::chrono::milliseconds within;
    };
    const Row rows[] = {
        {"15 MiB login frame begun",
         [](RawClient& raw) {
             std::string start("\x00\xf0\x00\x00\x01", 5);  // 15 MiB announced
             raw.sendBytes(start + std::string(4096, 'x'));
         },
         std::chrono::milliseconds(200)},
        {"silent", [](RawClient&) {}, std::chrono::milliseconds(2000)},
        {"heartbeats only",
         [](RawClient& raw) {
             for (int i = 0; i < 10; ++i) {
                 if (!raw.trySend(Heartbeat{})) break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
         },
         std::chrono::milliseconds(2000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient raw(server->port());
        auto begin = Clock::now();
        row.act(raw);
        EXPECT_TRUE(raw.closedByServer());
        EXPECT_LT(Clock::now() - begin, row.within);
    }

    // Three may wait from one address; the fourth is closed at once.
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(std::make_unique<RawClient>(server->port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RawClient fourth(server->port());
    auto begin = Clock::now();
    fourth.trySend(Heartbeat{});
    EXPECT_TRUE(fourth.closedByServer());
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(200));
    // Logging in frees a place.
    waiting[0]->sendMessage(passwordLogin("bob"), 1);
    EXPECT_TRUE(waiting[0]->nextOf<LoginAck>()->result_);
    RawClient fifth(server->port());
    fifth.sendMessage(passwordLogin("carol"), 1);
    auto ack = fifth.nextOf<LoginAck>();
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->result_);

    GetCurrentUtcTimeAck clock = alice.request<GetCurrentUtcTimeAck>(GetCurrentUtcTimeArg{});
    EXPECT_GT(clock.utcTime_, 0);
}

// Guessers on a few addresses hold every place for connections not logged
// in, and open more as theirs close: a user from another address still
// gets a place, the oldest connection of the address with the most giving
// way.
TEST(PreLogin, PlacesAreSharedFairlyBetweenAddresses) {
    ServerConfig config;
    config.maxUnauthenticated = 32;
    config.maxUnauthenticatedPerAddress = 8;
    auto server = startServer(":memory:", true, config);
    const char* const holders[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<RawClient>> held;
    for (const char* source : holders) {
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawClient>(server->port(), source));
            held.back()->sendMessage(Heartbeat{}, 0);
            ASSERT_TRUE(held.back()->nextOf<HeartbeatReplyNotify>());  // has its place
        }
    }
    int loggedIn = 0;
    constexpr int kUsers = 10;
    std::vector<std::unique_ptr<Client>> users;
    for (int i = 0; i < kUsers; ++i) {
        users.push_back(std::make_unique<Client>(server->port()));
        loggedIn +=
            users.back()->login(i % 2 ? "alice" : "bob", i % 2 ? "alice-pw" : "bob-pw", i).result_;
        // The guessers open another connection from every address, and
        // keep what they get.
        for (const char* source : holders) {
            held.push_back(std::make_unique<RawClient>(server->port(), source));
            held.back()->sendMessage(Heartbeat{}, 0);
            held.back()->nextOf<HeartbeatReplyNotify>();  // a place, or closed
        }
    }
    ::testing::Test::RecordProperty("logins_of_10_while_places_held", loggedIn);
    EXPECT_EQ(loggedIn, kUsers);
}

// A connection whose session logged out is not logged in again: it holds a
// place, has the deadline to log in anew, and may do so.
TEST(PreLogin, ALoggedOutConnectionIsNotLoggedInAgain) {
    ServerConfig config;
    config.loginDeadlineMs = 500;
    config.maxUnauthenticatedPerAddress = 2;
    auto server = startServer(":memory:", true, config);
    std::vector<std::unique_ptr<RawClient>> out;
    for (const char* account : {"bob", "carol"}) {
        out.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2"));
        out.back()->sendMessage(passwordLogin(account), 1);
        ASSERT_TRUE(out.back()->nextOf<LoginAck>()->result_);
        out.back()->sendMessage(LogoutArg{}, 0);
        ASSERT_TRUE(out.back()->nextOf<LogoutNotify>());
    }
    auto loggedOut = Clock::now();
    // The two logged-out connections hold the address's places.
    RawClient third(server->port(), "127.0.0.2");
    third.sendMessage(Heartbeat{}, 0);
    EXPECT_FALSE(third.nextOf<HeartbeatReplyNotify>());
    // One logs in again and frees its place.
    out[0]->sendMessage(passwordLogin("bob"), 2);
    ASSERT_TRUE(out[0]->nextOf<LoginAck>()->result_);
    RawClient fourth(server->port(), "127.0.0.2");
    fourth.sendMessage(Heartbeat{}, 0);
    EXPECT_TRUE(fourth.nextOf<HeartbeatReplyNotify>());
    // The other is closed at its deadline.
    EXPECT_TRUE(out[1]->closedByServer());
    auto closedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loggedOut);
    ::testing::Test::RecordProperty("logged_out_closed_after_ms", int(closedAfter.count()));
    EXPECT_LT(closedAfter, std::chrono::milliseconds(2000));
    // The one logged in again is not.
    out[0]->sendMessage(GetCurrentUtcTimeArg{}, 3);
    EXPECT_TRUE(out[0]->nextOf<GetCurrentUtcTimeAck>());
}

}  // namespace
}  // namespace imserver::test
