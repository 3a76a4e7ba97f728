// The server on PostgreSQL while the database goes away and comes back:
// requests fail with the store's error code (never silence, never a lost
// acknowledged message) and work again once it is back, on the same
// connections of the pool.
#include "EngineProcesses.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

MessageSendAckNotify chat(Client& from, const std::string& to, const std::string& text) {
    SendIMArg arg;
    arg.target_ = to;
    arg.content_ = text;
    arg.localMsgID_ = text;
    from.send(arg);
    return from.waitFor<MessageSendAckNotify>(
        [&](const MessageSendAckNotify& r) { return r.localMsgID_ == text; });
}

std::vector<std::string> historyOf(Client& client, const std::string& peer, bool* ok) {
    QueryHistoryMessageArg arg;
    arg.operationType_ = 0;
    arg.sender_ = peer;
    arg.count_ = 10;
    QueryHistoryMessageAck ack = client.request<QueryHistoryMessageAck>(arg);
    *ok = ack.result_;
    std::vector<std::string> texts;
    for (const ChatInfo& message : ack.chatList_) texts.push_back(message.content_);
    return texts;
}

TEST(ServerOnPostgresql, DatabaseOutageFailsRequestsWithAnErrorAndThenRecovers) {
    if (!testsOnPostgresql()) GTEST_SKIP() << "runs on the PostgreSQL store only";
    auto server = startServer(":memory:");
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    Client bob(server->port());
    bob.loginOk("bob", "bob-pw");
    EXPECT_EQ(chat(alice, "bob", "before").resultCode_, 0);

    postgresCluster().stop();
    EXPECT_EQ(chat(alice, "bob", "during").resultCode_, code(ErrorCode::StoreFailure));
    bool ok = true;
    historyOf(alice, "bob", &ok);
    EXPECT_FALSE(ok);
    Client carol(server->port());
    EXPECT_FALSE(carol.login("carol", "carol-pw").result_);

    postgresCluster().start();
    EXPECT_EQ(chat(alice, "bob", "after").resultCode_, 0);
    std::vector<std::string> seen = historyOf(bob, "alice", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"after", "before"}));
    EXPECT_TRUE(carol.login("carol", "carol-pw").result_);
}

}  // namespace
}  // namespace imserver::test
