// Many clients at once: every message is stored once, gets its own server
// id, and reaches its receiver, whatever the interleaving.
#include <set>
#include <thread>

#include "ServerFixture.h"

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
