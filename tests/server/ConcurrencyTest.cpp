// Many clients at once: every message is stored once, gets its own server
// id, and reaches its receiver, whatever the interleaving.
#include <set>
#include <thread>

#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"
#include "imserver/PasswordHasher.h"

namespace imserver::test {
namespace {

using namespace immessage;

TEST(ServerConcurrency, ClientsChattingAtOnceLoseNothing) {
    auto server = startServer(":memory:");
    const std::vector<std::string> accounts{"alice", "bob", "carol", "dave"};
    constexpr int kMessages = 25;
    std::vector<std::unique_ptr<Client>> clients;
    for (const std::string& account : accounts) {
        clients.push_back(std::make_unique<Client>(server->port()));
        clients.back()->loginOk(account, passwordOf(account));
    }
    // Each client sends to the next one round the ring, all at the same time.
    std::vector<std::vector<std::int64_t>> ids(accounts.size());
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        senders.emplace_back([&, i] {
            const std::string& target = accounts[(i + 1) % accounts.size()];
            for (int n = 0; n < kMessages; ++n) {
                SendIMArg arg;
                arg.chatType_ = 0;
                arg.target_ = target;
                arg.content_ = accounts[i] + "#" + std::to_string(n);
                arg.localMsgID_ = arg.content_;
                clients[i]->send(arg);
            }
            for (int n = 0; n < kMessages; ++n) {
                std::string local = accounts[i] + "#" + std::to_string(n);
                ids[i].push_back(
                    clients[i]
                        ->waitFor<MessageSendAckNotify>(
                            [&](const MessageSendAckNotify& r) { return r.localMsgID_ == local; })
                        .serverChatID_);
            }
        });
    }
    for (std::thread& sender : senders) sender.join();

    std::set<std::int64_t> all;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE(accounts[i]);
        // One sender's messages are numbered in the order it sent them.
        EXPECT_TRUE(std::is_sorted(ids[i].begin(), ids[i].end()));
        all.insert(ids[i].begin(), ids[i].end());
        // And arrive at the receiver in that order.
        Client& receiver = *clients[(i + 1) % accounts.size()];
        for (int n = 0; n < kMessages; ++n) {
            std::string content = accounts[i] + "#" + std::to_string(n);
            ChatMessageNotify got = receiver.waitFor<ChatMessageNotify>(
                [&](const ChatMessageNotify& m) { return m.chatInfo_.origin_ == accounts[i]; });
            EXPECT_EQ(got.chatInfo_.content_, content);
        }
    }
    EXPECT_EQ(all.size(), accounts.size() * kMessages);
    EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
}  // namespace imserver::test

namespace imserver::test {
namespace {

using namespace immessage;

// Logins hash off the core thread; what a client sends right behind its
// login waits for it, so it is answered as the logged-in user, in order.
TEST(ServerConcurrency, RequestsBehindALoginWaitForIt) {
    auto server = startServer(":memory:");
    Client alice(server->port());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        LoginArg login;
        login.account_ = "alice";
        login.password_ = passwordOf("alice");
        login.authType_ = 1;
        login.version_ = "test";
        ASSERT_TRUE(alice.send(login));
        GetMuteForMobileAck mute = alice.request<GetMuteForMobileAck>(GetMuteForMobileArg{});
        EXPECT_TRUE(mute.result_) << "error " << mute.errorCode_;
        EXPECT_TRUE(alice.waitFor<LoginAck>().result_);
        alice.send(LogoutArg{});
        alice.clear();
    }
}

// A user whose stored hash takes a while to check, so that logins pile up.
void addSlowUser(Server& server, const std::string& account) {
    std::string hash = hashPassword(passwordOf(account), 400000);
    server.withStore([&](Store& store) {
        UserRow user;
        user.staffId = 9000;
        user.account = account;
        user.name = account;
        user.deptId = 10;
        store.putUser(user, hash);
    });
}

// The hash queue is bounded: logins beyond it are answered busy at once,
// the others go through, and a logged-in user is served meanwhile.
TEST(ServerConcurrency, LoginsBeyondTheHashQueueAreAnsweredBusy) {
    ServerConfig config;
    config.hashThreads = 1;
    config.hashQueue = 1;
    auto server = startServer(":memory:", true, config);
    addSlowUser(*server, "slow");
    Client bob(server->port());
    bob.loginOk("bob", passwordOf("bob"));
    constexpr int kLogins = 5;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kLogins; ++i) clients.push_back(std::make_unique<Client>(server->port()));
    LoginArg login;
    login.account_ = "slow";
    login.password_ = passwordOf("slow");
    login.authType_ = 1;
    login.version_ = "test";
    login.loginValueA_ = 0;
    for (int i = 0; i < kLogins; ++i) {
        login.loginValueA_ = i;  // one device kind each, so none replaces another
        ASSERT_TRUE(clients[i]->send(login));
    }
    // Served while the hash thread is busy.
    EXPECT_TRUE(bob.request<GetMuteForMobileAck>(GetMuteForMobileArg{}).result_);
    int accepted = 0, busy = 0;
    std::vector<Client*> refused;
    for (auto& client : clients) {
        LoginAck ack = client->waitFor<LoginAck>();
        if (ack.result_) ++accepted;
        if (!ack.result_ && ack.errorCode_ == code(ErrorCode::Busy)) {
            ++busy;
            EXPECT_EQ(ack.retryAfter_, 1);  // a wait: a client may try again by itself
            refused.push_back(client.get());
        }
    }
    // At most one hashing and one waiting; the rest, sent meanwhile, refused.
    EXPECT_GE(accepted, 1);
    EXPECT_LE(accepted, 2);
    EXPECT_EQ(accepted + busy, kLogins);
    // Refused logins may try again once the queue has room.
    ASSERT_FALSE(refused.empty());
    login.loginValueA_ = 100;
    EXPECT_TRUE(refused.front()->request<LoginAck>(login).result_);
}

}  // namespace
}  // namespace imserver::test
