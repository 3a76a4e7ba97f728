// Group commit: the store keeps a batch's writes in one transaction, a
// failed write is undone alone, and an answer goes out only once what it
// acknowledges is on disk.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"
#include "imserver/SeedLoader.h"
#include "imserver/store/ChatShardLayout.h"
#include "imserver/store/SqlDatabase.h"
#include "imserver/store/StoreError.h"
#include "loopbackPort.h"
#include "store/ChatShards.h"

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
        // A SQLite file is its server's alone while open: no second connection.
        auto reader = testsOnPostgresql() ? openStore(path, 1) : nullptr;
        store->beginBatch();
        store->putUser(userRow(1, "a"), "h");
        auto failing = [&] {
            store->putUser(userRow(2, "b"), "h");
            throw StoreError("refused");
        };
        EXPECT_THROW(store->atomically(failing), StoreError);
        store->putUser(userRow(3, "c"), "h");
        // Not yet durable: another connection does not see the batch.
        if (reader) {
            EXPECT_FALSE(reader->userByAccount("a"));
        }
        store->endBatch();
    }
    auto reopened = openStore(path, 1);
    EXPECT_TRUE(reopened->userByAccount("a"));
    EXPECT_FALSE(reopened->userByAccount("b"));
    EXPECT_TRUE(reopened->userByAccount("c"));
}

TEST(GroupCommit, AnAcknowledgedMessageIsAlreadyCommitted) {
    if (!testsOnPostgresql()) {
        GTEST_SKIP() << "a SQLite file is its server's alone while open (the sync-gate tests show "
                        "its answers wait for the commit and its sync)";
    }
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

// A server on a fresh database whose messages pass a trigger (on
// PostgreSQL plpgsql, the body of a BEFORE INSERT function on messages; on
// SQLite a whole CREATE TRIGGER, made in each chat shard on a connection of
// this process beside the server's), with alice and carol logged in, and a way to have requests
// arrive in one batch.
class TriggeredServer {
  public:
    explicit TriggeredServer(const std::string& triggerBody,
                             const std::string& sqliteTrigger = "") {
        config_.listenAddress = "127.0.0.1";
        server_ = std::make_unique<Server>(config_);
        server_->withStore([](Store& store) { loadSeedText(store, kSeed, kTestIterations); });
        if (testsOnPostgresql()) {
            sql::openPostgresql(config_.database, 1)
                ->exec(("CREATE FUNCTION on_message() RETURNS trigger LANGUAGE plpgsql AS $$ "
                        "BEGIN " +
                        triggerBody +
                        " RETURN NEW; END $$; CREATE TRIGGER on_message BEFORE INSERT ON "
                        "messages FOR EACH ROW EXECUTE FUNCTION on_message()")
                           .c_str());
        } else {
            // In each of the files that keep chats.
            for (int shard = 0; shard < kChatShardsOfNewDatabase; ++shard) {
                sql::Database(chatShardPath(config_.database, shard)).exec(sqliteTrigger.c_str());
            }
        }
        server_->start();
        alice = std::make_unique<Client>(server_->port());
        alice->loginOk("alice", passwordOf("alice"));
        carol = std::make_unique<Client>(server_->port());
        carol->loginOk("carol", passwordOf("carol"));
    }

    // Sends a chat to bob (its text doubles as its local id); the next one
    // sent arrives after it.
    static void send(Client& from, const std::string& text) {
        SendIMArg arg;
        arg.target_ = "bob";
        arg.content_ = text;
        arg.localMsgID_ = text;
        from.send(arg);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    static std::int32_t receiptOf(Client& client, const std::string& text) {
        return client
            .waitFor<MessageSendAckNotify>(
                [&](const MessageSendAckNotify& r) { return r.localMsgID_ == text; })
            .resultCode_;
    }
    const std::string& database() const { return config_.database; }

    // What sendAll sends arrives in one batch: the core thread is held meanwhile.
    void inOneBatch(const std::function<void()>& sendAll) {
        std::atomic<bool> held{false};
        std::thread holder([&] {
            server_->withStore([&](Store&) {
                held = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
        });
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sendAll();
        holder.join();
    }

  private:
    TempDir dir_;
    ServerConfig config_ = testConfig((dir_.path() / "triggered.db").string());
    std::unique_ptr<Server> server_;

  public:
    std::unique_ptr<Client> alice, carol;
};

// A chat's rows are written without a savepoint of their own: on
// PostgreSQL they go out with the next statement waited for, at the latest
// the commit; on SQLite the batch's transaction has no way back to the
// moment before them. One of them failing (here the trigger refuses a
// message) fails the whole batch, whose requests are all answered
// StoreFailure, and no other batch.
TEST(GroupCommit, AFailedChatFailsExactlyItsBatchsRequests) {
    TriggeredServer server("IF NEW.record LIKE '%poison%' THEN RAISE EXCEPTION 'refused'; END IF;",
                           "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.record LIKE "
                           "'%poison%' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Client& alice = *server.alice;
    EXPECT_EQ(chatReceipt(alice, "bob", "before"), 0);
    server.inOneBatch([&] {
        for (const char* text : {"one", "poison", "three"}) server.send(alice, text);
    });
    for (const char* text : {"one", "poison", "three"}) {
        EXPECT_EQ(server.receiptOf(alice, text), code(ErrorCode::StoreFailure)) << text;
    }
    EXPECT_EQ(chatReceipt(alice, "bob", "after"), 0);
    EXPECT_EQ(historyTexts(alice, "bob"), (std::vector<std::string>{"after", "before"}));
}

// The next batch runs while the commit of the one before is under way. Two
// such batches whose chats take the same conversation totals in opposite
// orders (carol's and alice's chats to bob, the first batch slowed by the
// trigger after carol's chat) are both stored and counted: each batch
// changes the totals in one statement at its end, in the order of their
// keys, so the second waits for the first and no deadlock fails either.
TEST(GroupCommit, BatchesInFlightThatShareConversationsAreBothStoredAndCounted) {
    if (!testsOnPostgresql()) GTEST_SKIP() << "SQLite commits one batch at a time";
    TriggeredServer server("IF NEW.record LIKE '%slowly%' THEN PERFORM pg_sleep(1); END IF;");
    Client& alice = *server.alice;
    Client& carol = *server.carol;
    // The rows are there already: the batches below change them.
    ASSERT_EQ(chatReceipt(carol, "bob", "carol's row"), 0);
    ASSERT_EQ(chatReceipt(alice, "bob", "alice's row"), 0);
    server.inOneBatch([&] {
        server.send(carol, "first from carol");
        server.send(alice, "then alice, slowly");
    });
    // That batch has ended (its commit is under way) before the next begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.inOneBatch([&] {
        server.send(alice, "alice again");
        server.send(carol, "carol again");
    });
    EXPECT_EQ(server.receiptOf(carol, "first from carol"), 0);
    EXPECT_EQ(server.receiptOf(alice, "then alice, slowly"), 0);
    EXPECT_EQ(server.receiptOf(alice, "alice again"), 0);
    EXPECT_EQ(server.receiptOf(carol, "carol again"), 0);
    auto reader = openStore(server.database(), 1);
    for (const char* sender : {"alice", "carol"}) {
        EXPECT_EQ(reader->historySize(sender, "bob"), 3) << sender;
        EXPECT_EQ(reader->historySize("bob", sender), 3) << sender;
    }
}

// Batches in flight whose chats are in other conversations run side by side
// in the database: a chat from alice to dave is committed while carol's chat
// to bob, in the batch before, still waits in the trigger.
TEST(GroupCommit, BatchesInFlightOnOtherConversationsDoNotWaitForEachOther) {
    if (!testsOnPostgresql()) GTEST_SKIP() << "SQLite commits one batch at a time";
    TriggeredServer server("IF NEW.record LIKE '%slowly%' THEN PERFORM pg_sleep(2); END IF;");
    Client& alice = *server.alice;
    Client& carol = *server.carol;
    ASSERT_EQ(chatReceipt(carol, "bob", "carol's row"), 0);
    ASSERT_EQ(chatReceipt(alice, "dave", "alice's row"), 0);
    auto reader = sql::openPostgresql(server.database(), 1);
    auto stored = [&](const char* text) {
        auto count = reader->prepare("SELECT count(*) FROM messages WHERE record LIKE ?1",
                                     std::string("%") + text + "%");
        return count.step() && count.int64(0) > 0;
    };
    server.send(carol, "carol, slowly");
    server.send(alice, "alice meanwhile");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!stored("alice meanwhile") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stored("alice meanwhile"));
    EXPECT_FALSE(stored("carol, slowly"));
    // Answers still leave in the order of their batches.
    EXPECT_EQ(server.receiptOf(carol, "carol, slowly"), 0);
    EXPECT_EQ(server.receiptOf(alice, "alice meanwhile"), 0);
}

// A server on a SQLite file whose syncs of the log pass through a gate the
// test holds shut or makes fail (on PostgreSQL a commit is durable by
// itself: nothing passes the gate).
class SyncGateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testsOnPostgresql()) GTEST_SKIP() << "commits on PostgreSQL sync themselves";
        ServerConfig config = testConfig(path_);
        config.metricsAddress = "127.0.0.1";
        server_ = std::make_unique<Server>(config, openStore(path_, 1),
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

    // On a sync thread, before each sync. The next sync on a thread whose
    // name begins with failingThread_ fails (the main file's syncs run on
    // "sync", each chat shard's on "chatsN-sync").
    void pass() {
        if (failNext_ && onFailingThread() && failNext_.exchange(false)) {
            throw StoreError("the disk is gone");
        }
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = shut_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !shut_; });
        waiting_ = false;
    }
    bool onFailingThread() const {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name).rfind(failingThread_, 0) == 0;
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

    // A series of the server's metrics.
    double metric(const std::string& series) {
        std::string text = testsupport::askLoopback(server_->metricsPort(),
                                                    "GET /metrics HTTP/1.1\r\nHost: test\r\n\r\n",
                                                    2000, [](const std::string&) { return false; });
        std::size_t at = text.find("\n" + series + " ");
        return at == std::string::npos
                   ? -1
                   : std::strtod(text.c_str() + at + series.size() + 2, nullptr);
    }

    TempDir dir_;
    const std::string path_ = (dir_.path() / "gated.db").string();
    std::unique_ptr<Server> server_;
    std::unique_ptr<Client> alice_, bob_;
    std::atomic<bool> failNext_{false};
    std::string failingThread_;  // set before failNext_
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

// Which file's sync fails: the main file's, or the chat shard's that holds
// the chat.
struct FailingSync {
    const char* file;
    const char* thread;
    friend void PrintTo(const FailingSync& failing, std::ostream* out) { *out << failing.file; }
};

class FailedSyncTest : public SyncGateTest, public ::testing::WithParamInterface<FailingSync> {};

// A sync fails: the chat of its batch is answered StoreFailure (send again)
// on a connection that stays open; the receiver, whose push was dropped, is
// closed, so that its next login fetches what is kept. From then on the
// server takes no changes (StoreReadOnly, a login too) and goes on answering
// reads, of the failed shard too; the failure is counted once. A restart
// brings it back with what was acknowledged.
TEST_P(FailedSyncTest, FailsItsBatchAndStopsChangesUntilARestart) {
    failingThread_ = GetParam().thread;
    auto sendChat = [this](const std::string& text) { return chatReceipt(*alice_, "bob", text); };
    // bob sends no receipts: a receipt's write would take the failing sync.
    bob_->setReceipts(false);
    ASSERT_EQ(sendChat("kept"), 0);
    bob_->waitFor<ChatMessageNotify>();
    failNext_ = true;
    EXPECT_EQ(sendChat("lost"), code(ErrorCode::StoreFailure));
    EXPECT_TRUE(bob_->waitDisconnected());
    EXPECT_FALSE(bob_->hasNow<ChatMessageNotify>());
    EXPECT_TRUE(alice_->open());

    EXPECT_EQ(sendChat("refused"), code(ErrorCode::StoreReadOnly));
    bool answered = false;
    std::vector<std::string> seen = historyTexts(*alice_, "bob", &answered);
    EXPECT_TRUE(answered);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "kept"), seen.end());
    GetCurrentUtcTimeArg clock;
    alice_->request<GetCurrentUtcTimeAck>(clock, &answered);
    EXPECT_TRUE(answered);
    Client carol(server_->port());
    LoginAck refused = carol.login("carol", passwordOf("carol"));
    EXPECT_FALSE(refused.result_);
    EXPECT_EQ(refused.errorCode_, code(ErrorCode::StoreReadOnly));
    EXPECT_EQ(refused.loginResult_, kLoginRefused);
    EXPECT_EQ(refused.retryAfter_, 1);  // a wait: a reconnecting client tries again
    EXPECT_EQ(metric("imserver_commit_failures_total"), 1);
    EXPECT_EQ(metric("imserver_requests_total{outcome=\"store_read_only\"}"), 2);

    // The way back: a restart, with the disk sound again.
    alice_.reset();
    bob_.reset();
    server_.reset();
    server_ = std::make_unique<Server>(testConfig(path_), openStore(path_, 1));
    server_->start();
    alice_ = std::make_unique<Client>(server_->port());
    alice_->loginOk("alice", passwordOf("alice"));
    seen = historyTexts(*alice_, "bob", &answered);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "kept"), seen.end());
    EXPECT_EQ(sendChat("after the restart"), 0);
}

INSTANTIATE_TEST_SUITE_P(SyncGateTest, FailedSyncTest,
                         ::testing::Values(FailingSync{"MainFile", "sync"},
                                           FailingSync{"ChatShard", "chats"}),
                         [](const auto& info) { return std::string(info.param.file); });

}  // namespace
}  // namespace imserver::test
