// Group commit: the store keeps a batch's writes in one transaction, a
// failed write is undone alone, and an answer goes out only once what it
// acknowledges is on disk.
#include "ServerFixture.h"
#include "imserver/store/StoreError.h"

namespace imserver::test {
namespace {

using namespace immessage;

UserRow userRow(std::int64_t staffId, const std::string& account) {
    UserRow user;
    user.staffId = staffId;
    user.account = account;
    user.name = account;
    user.deptId = 10;
    return user;
}

TEST(GroupCommit, AFailedWriteInABatchIsUndoneAloneAndTheRestIsKept) {
    TempDir dir;
    std::string path = testDatabase((dir.path() / "batch.db").string());
    {
        auto store = openStore(path, 1);
        auto reader = openStore(path, 1);
        store->beginBatch();
        store->putUser(userRow(1, "a"), "h");
        auto failing = [&] {
            store->putUser(userRow(2, "b"), "h");
            throw StoreError("refused");
        };
        EXPECT_THROW(store->atomically(failing), StoreError);
        store->putUser(userRow(3, "c"), "h");
        // Not yet durable: another connection does not see the batch.
        EXPECT_FALSE(reader->userByAccount("a"));
        store->endBatch();
    }
    auto reopened = openStore(path, 1);
    EXPECT_TRUE(reopened->userByAccount("a"));
    EXPECT_FALSE(reopened->userByAccount("b"));
    EXPECT_TRUE(reopened->userByAccount("c"));
}

TEST(GroupCommit, AnAcknowledgedMessageIsAlreadyCommitted) {
    TempDir dir;
    std::string path = (dir.path() / "server.db").string();
    auto server = startServer(path);
    Client alice(server->port());
    Client bob(server->port());
    alice.loginOk("alice", passwordOf("alice"));
    bob.loginOk("bob", passwordOf("bob"));
    auto reader = openStore(testDatabase(path), 1);
    for (int n = 0; n < 20; ++n) {
        SendIMArg arg;
        arg.chatType_ = 0;
        arg.target_ = "bob";
        arg.content_ = "m" + std::to_string(n);
        arg.localMsgID_ = arg.content_;
        ASSERT_TRUE(alice.send(arg));
        std::int64_t id = alice
                              .waitFor<MessageSendAckNotify>([&](const MessageSendAckNotify& r) {
                                  return r.localMsgID_ == arg.localMsgID_;
                              })
                              .serverChatID_;
        // Read through a second connection: only committed rows are visible.
        auto stored = reader->message(id);
        ASSERT_TRUE(stored) << "message " << id << " acknowledged before its commit";
        EXPECT_EQ(stored->origin, "alice");
        EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, arg.content_);
    }
}

}  // namespace
}  // namespace imserver::test
