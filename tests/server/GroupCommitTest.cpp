// Group commit: the store keeps a batch's writes in one transaction, a
// failed write is undone alone, and an answer goes out only once what it
// acknowledges is on disk.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"
#include "imserver/SeedLoader.h"
#include "imserver/store/SqlDatabase.h"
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

// PostgreSQL sends a savepoint (and its release) together with the next
// statement: when it fails there, the statement fails and so must the
// commit, even though the caller went on.
TEST(GroupCommit, ASavepointThatFailsOutOfSightMakesTheCommitFail) {
    if (!testsOnPostgresql()) GTEST_SKIP() << "SQLite runs a savepoint when it is asked";
    auto db = sql::openPostgresql(testDatabase(":memory:"), 1);
    db->exec("CREATE TABLE kept(x BIGINT)");
    db->begin();
    db->execDeferred("RELEASE SAVEPOINT never_made");
    EXPECT_THROW(db->prepare("INSERT INTO kept(x) VALUES(?1)", 1).run(), StoreError);
    EXPECT_THROW(db->commit(), StoreError);
    auto count = db->prepare("SELECT count(*) FROM kept");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.int64(0), 0);
}

// A server on a SQLite file whose syncs of the log pass through a gate the
// test holds shut or makes fail (on PostgreSQL a commit is durable by
// itself: nothing passes the gate).
class SyncGateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testsOnPostgresql()) GTEST_SKIP() << "commits on PostgreSQL sync themselves";
        std::string path = (dir_.path() / "gated.db").string();
        server_ = std::make_unique<Server>(testConfig(path), openStore(path, 1),
                                           [this](const std::function<void()>& sync) {
                                               pass();
                                               sync();
                                           });
        server_->withStore([](Store& store) { loadSeedText(store, kSeed, kTestIterations); });
        server_->start();
        alice_ = std::make_unique<Client>(server_->port());
        bob_ = std::make_unique<Client>(server_->port());
        alice_->loginOk("alice", passwordOf("alice"));
        bob_->loginOk("bob", passwordOf("bob"));
    }
    void TearDown() override {
        open();
        alice_.reset();
        bob_.reset();
        server_.reset();
    }

    // On the sync thread, before each sync.
    void pass() {
        if (failNext_.exchange(false)) throw StoreError("the disk is gone");
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = shut_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !shut_; });
        waiting_ = false;
    }
    void shut() {
        std::lock_guard<std::mutex> lock(mutex_);
        shut_ = true;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        shut_ = false;
        changed_.notify_all();
    }
    bool syncWaits() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return waiting_; });
    }

    SendIMArg chatToBob(const std::string& text) {
        SendIMArg arg;
        arg.chatType_ = 0;
        arg.target_ = "bob";
        arg.content_ = text;
        arg.localMsgID_ = text;
        return arg;
    }

    TempDir dir_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<Client> alice_, bob_;
    std::atomic<bool> failNext_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shut_ = false;
    bool waiting_ = false;  // a sync waits at the shut gate
};

TEST_F(SyncGateTest, AnswersAndPushesOfACommittedBatchWaitForItsSync) {
    shut();
    ASSERT_TRUE(alice_->send(chatToBob("held")));
    ASSERT_TRUE(syncWaits());
    // Committed (another connection sees it), but neither answered nor pushed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(alice_->hasNow<MessageSendAckNotify>());
    EXPECT_FALSE(bob_->hasNow<ChatMessageNotify>());
    open();
    EXPECT_EQ(alice_->waitFor<MessageSendAckNotify>().resultCode_, 0);
    EXPECT_EQ(bob_->waitFor<ChatMessageNotify>().chatInfo_.content_, "held");
}

TEST_F(SyncGateTest, AnAnswerThatReadsAnUnsyncedWriteWaitsForTheSyncToo) {
    shut();
    ASSERT_TRUE(alice_->send(chatToBob("first")));
    ASSERT_TRUE(syncWaits());
    // The history read comes in a later batch, which writes nothing.
    QueryHistoryMessageArg query;
    query.sender_ = "alice";
    query.count_ = 20;
    std::atomic<bool> answered{false};
    std::thread asking([&] {
        bob_->request<QueryHistoryMessageAck>(query);
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(answered);
    open();
    asking.join();
    EXPECT_TRUE(answered);
}

// The chat's batch cannot be kept: its sender hears so in the receipt
// (nothing stored: send again) and stays connected; the receiver, whose
// push was dropped, is closed, so that its next login fetches what is kept.
TEST_F(SyncGateTest, ASyncThatFailsAnswersTheBatchsRequestsWithAnError) {
    failNext_ = true;
    ASSERT_TRUE(alice_->send(chatToBob("lost")));
    EXPECT_EQ(alice_->waitFor<MessageSendAckNotify>().resultCode_, code(ErrorCode::StoreFailure));
    EXPECT_TRUE(bob_->waitDisconnected());
    EXPECT_FALSE(bob_->hasNow<ChatMessageNotify>());
    EXPECT_TRUE(alice_->open());
    // The server goes on: the next sync makes the next batch durable.
    Client carol(server_->port());
    carol.loginOk("carol", passwordOf("carol"));
    GetCurrentUtcTimeArg clock;
    bool answered = false;
    carol.request<GetCurrentUtcTimeAck>(clock, &answered);
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace imserver::test
