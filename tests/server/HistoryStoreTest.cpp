// The message history in the store, on the store under test: pages walk a
// conversation exactly (no entry twice, none left out, in id order) however
// many messages share a timestamp; a conversation's total follows hiding and
// withdrawing; the recent list shows each conversation's newest visible
// message; and a database of the schema before the kept totals migrates with
// the same answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ServerFixture.h"
#include "imserver/store/ChatShardLayout.h"
#include "imserver/store/SqlDatabase.h"
#include "imserver/store/Store.h"
#include "imserver/store/StoreError.h"
#include "store/ChatShards.h"

namespace imserver {
namespace {

using Ids = std::vector<std::int64_t>;

// Stores one message with two mailbox entries: the sender's copy starts delivered and read, the
// receiver's neither, which the recent-list test relies on. The store picks the id and passes it
// to the lambda that builds the record. Callers that give no utc all get 5, so their messages tie
// and only the ids can order them.
std::int64_t send(Store& store, const std::string& from, const std::string& to,
                  std::int64_t utc = 5) {
    MessageRow row;
    row.origin = from;
    row.target = to;
    row.utc = utc;
    return store.addMessage(row, {{from, to, 0, true, true}, {to, from, 0, false, false}},
                            [](std::int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; });
}

// Every page of account's conversation in one direction, pageSize at a time,
// each starting after the last one's final message.
Ids pageThrough(Store& store, const std::string& account, const std::string& conversation,
                HistoryDirection direction, int pageSize) {
    Ids ids;
    // Zero names no message: the first page then starts at the newest end for Older and at the
    // oldest for Newer.
    std::int64_t from = 0;
    // The cap ends the walk when a store hands out the same page again and again, so that failure
    // shows as a wrong list and not as a hang.
    for (int pages = 0; pages < 1000; ++pages) {
        auto page = store.history(account, conversation, direction, from, pageSize);
        EXPECT_LE(page.size(), std::size_t(pageSize));
        // Only an empty page ends the walk; a short page is followed by one more call, which must
        // find nothing.
        if (page.empty()) break;
        for (const MessageRow& row : page) ids.push_back(row.id);
        from = page.back().id;
    }
    return ids;
}

Ids latestIds(Store& store, const std::string& account) {
    Ids ids;
    for (const MailboxRow& row : store.latestPerConversation(account))
        ids.push_back(row.message.id);
    return ids;
}

TEST(HistoryStore, PagesWalkTheConversationExactlyThroughTies) {
    auto store = test::openTestStore();
    Ids ab;
    // i / 4 spreads the 23 messages over the times 100 to 105. Page sizes 1, 5 and 7 therefore end
    // pages inside a group of equal times, where paging by time alone would repeat or drop
    // messages.
    for (int i = 0; i < 23; ++i) {
        // Four messages to a timestamp; another conversation in between.
        ab.push_back(i % 2 == 0 ? send(*store, "a", "b", 100 + i / 4)
                                : send(*store, "b", "a", 100 + i / 4));
        if (i % 5 == 0) send(*store, "a", "c", 100 + i / 4);
    }
    std::vector<std::string> parties;
    // ab[4] has an even index, so a sent it and may withdraw it. That removes it for both sides,
    // while hiding ab[7] and ab[8] changes a's view alone.
    ASSERT_TRUE(store->withdraw("a", ab[4], parties));
    EXPECT_EQ(store->hideHistory("a", "b", {ab[7], ab[8]}), 2);

    Ids visible;
    for (auto it = ab.rbegin(); it != ab.rend(); ++it) {
        if (*it != ab[4] && *it != ab[7] && *it != ab[8]) visible.push_back(*it);
    }
    // Of the 20 messages still visible, pages of 5 come out even, pages of 7 leave a last one of
    // 6, and 200 takes them all at once.
    for (int pageSize : {1, 5, 7, 200}) {
        SCOPED_TRACE(pageSize);
        EXPECT_EQ(pageThrough(*store, "a", "b", HistoryDirection::Older, pageSize), visible);
        EXPECT_EQ(pageThrough(*store, "a", "b", HistoryDirection::Newer, pageSize),
                  Ids(visible.rbegin(), visible.rend()));
    }
    // A page from the middle starts next to the message given.
    auto older = store->history("a", "b", HistoryDirection::Older, ab[12], 3);
    ASSERT_EQ(older.size(), 3u);
    EXPECT_EQ(older[0].id, ab[11]);
    EXPECT_EQ(older[2].id, ab[9]);
    // ab[7] and ab[8] are hidden from a, so the page after ab[6] skips them and still fills up to
    // two.
    auto newer = store->history("a", "b", HistoryDirection::Newer, ab[6], 2);
    ASSERT_EQ(newer.size(), 2u);
    EXPECT_EQ(newer[0].id, ab[9]);
    EXPECT_EQ(newer[1].id, ab[10]);

    EXPECT_EQ(store->historySize("a", "b"), int(visible.size()));
    EXPECT_EQ(store->historySize("b", "a"), 22);
    EXPECT_EQ(store->historySize("a", "c"), 5);
    EXPECT_EQ(store->historySize("a", "nobody"), 0);
}

// Outside a batch, and inside one (where PostgreSQL keeps the totals' changes
// until the batch's end, and what is read adds them), with names that an
// array's text must quote.
TEST(HistoryStore, TotalsFollowHidingAndWithdrawing) {
    struct Case {
        const char* name;
        bool inOneBatch;
        std::string a, b;
    };
    const Case cases[] = {
        {"outside a batch", false, "a", "b"},
        {"in one batch", true, "a", "b"},
        {"in one batch, names to quote", true, "a \"quoted\", {x}", "b\\NULL"},
    };
    for (const Case& with : cases) {
        SCOPED_TRACE(with.name);
        auto store = test::openTestStore();
        const std::string& a = with.a;
        const std::string& b = with.b;
        if (with.inOneBatch) store->beginBatch();
        Ids m;
        for (int i = 0; i < 4; ++i) m.push_back(send(*store, a, b));
        std::vector<std::string> parties;
        struct Step {
            const char* name;
            std::function<void()> change;
            int totalOfA, totalOfB;
        };
        const Step steps[] = {
            {"four sent", [] {}, 4, 4},
            {"a hides one", [&] { EXPECT_EQ(store->hideHistory(a, b, {m[0]}), 1); }, 3, 4},
            {"a hides it again", [&] { EXPECT_EQ(store->hideHistory(a, b, {m[0]}), 0); }, 3, 4},
            {"hidden by a, then withdrawn", [&] { store->withdraw(a, m[0], parties); }, 3, 3},
            {"withdrawn", [&] { store->withdraw(a, m[1], parties); }, 2, 2},
            {"withdrawn, then hidden by a", [&] { EXPECT_EQ(store->hideHistory(a, b, {m[1]}), 1); },
             2, 2},
            {"withdrawn by b: not b's", [&] { store->withdraw(b, m[2], parties); }, 2, 2},
            {"b hides the conversation", [&] { EXPECT_EQ(store->hideHistory(b, a, {}), 4); }, 2, 0},
            {"one more", [&] { send(*store, b, a); }, 3, 1},
            {"withdrawn at once", [&] { store->withdraw(b, send(*store, b, a), parties); }, 3, 1},
            {"a hides it wholly", [&] { store->hideHistory(a, b, {}); }, 0, 1},
            {"two more", [&] { send(*store, a, b), send(*store, b, a); }, 2, 3},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.change();
            EXPECT_EQ(store->historySize(a, b), step.totalOfA);
            EXPECT_EQ(store->historySize(b, a), step.totalOfB);
            // The total is what paging finds.
            EXPECT_EQ(pageThrough(*store, a, b, HistoryDirection::Older, 3).size(),
                      std::size_t(step.totalOfA));
            EXPECT_EQ(pageThrough(*store, b, a, HistoryDirection::Older, 3).size(),
                      std::size_t(step.totalOfB));
        }
        if (with.inOneBatch) store->endBatch();
        EXPECT_EQ(store->historySize(a, b), 2);
        EXPECT_EQ(store->historySize(b, a), 3);
    }
}

// A write of a batch that is undone takes back what it added to the totals,
// also when the totals kept before it were written during it.
TEST(HistoryStore, AWriteUndoneInABatchTakesItsTotalsBack) {
    if (!test::testsOnPostgresql()) {
        GTEST_SKIP() << "the totals are kept for the batch's end on PostgreSQL only";
    }
    auto store = test::openTestStore();
    store->beginBatch();
    send(*store, "a", "b");
    auto undone = [&] {
        send(*store, "a", "b");
        store->hideHistory("b", "a", {});  // writes what was kept first
        throw StoreError("undone");
    };
    EXPECT_THROW(store->atomically(undone), StoreError);
    EXPECT_EQ(store->historySize("a", "b"), 1);
    EXPECT_EQ(store->historySize("b", "a"), 1);
    send(*store, "b", "a");
    store->endBatch();
    EXPECT_EQ(store->historySize("a", "b"), 2);
    EXPECT_EQ(store->historySize("b", "a"), 2);
    EXPECT_EQ(pageThrough(*store, "b", "a", HistoryDirection::Older, 5).size(), 2u);
}

TEST(HistoryStore, RecentListShowsEachConversationsNewestVisibleMessage) {
    auto store = test::openTestStore();
    send(*store, "a", "b");
    std::int64_t b2 = send(*store, "b", "a");
    std::int64_t c1 = send(*store, "a", "c");
    std::int64_t c2 = send(*store, "c", "a");
    std::int64_t d1 = send(*store, "a", "d");
    std::int64_t e1 = send(*store, "e", "a");
    EXPECT_EQ(latestIds(*store, "a"), (Ids{e1, d1, c2, b2}));

    std::vector<std::string> parties;
    store->withdraw("c", c2, parties);                // c's newest gone: the one before shows
    store->hideHistory("a", "d", {});                 // d wholly hidden: d leaves the list
    // e1 itself is neither hidden nor withdrawn: the mark in the last field is what keeps e off
    // the list, until a message with a later id arrives.
    store->putConversation({"a", "e", 0, 0, 0, e1});  // the list deleted up to e1
    auto latest = store->latestPerConversation("a");
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].entry.conversation, "c");
    EXPECT_EQ(latest[0].message.id, c1);
    // a sent c1, so a's entry was read from the start; b2 came from b, and a's entry for it is
    // still undelivered.
    EXPECT_TRUE(latest[0].entry.read);
    EXPECT_EQ(latest[1].entry.conversation, "b");
    EXPECT_EQ(latest[1].message.id, b2);
    EXPECT_FALSE(latest[1].entry.delivered);

    std::int64_t e2 = send(*store, "e", "a");  // a new message brings e back
    EXPECT_EQ(latestIds(*store, "a"), (Ids{e2, c1, b2}));
    EXPECT_EQ(latestIds(*store, "c"), (Ids{c1}));
    EXPECT_TRUE(latestIds(*store, "nobody").empty());
}

TEST(HistoryStore, BytesStoredCountEveryRecordTheAccountSent) {
    for (bool inOneBatch : {false, true}) {
        SCOPED_TRACE(inOneBatch ? "in one batch" : "outside a batch");
        auto store = test::openTestStore();
        if (inOneBatch) store->beginBatch();
        auto recordSize = [&](std::int64_t id) {
            return std::int64_t(store->message(id)->record.size());
        };
        std::int64_t a1 = send(*store, "a", "b");
        std::int64_t b1 = send(*store, "b", "a");
        std::int64_t a2 = send(*store, "a", "c");
        std::vector<std::string> parties;
        store->withdraw("a", a1, parties);  // withdrawn and hidden records still take room
        store->hideHistory("a", "c", {});
        EXPECT_EQ(store->bytesStoredBy("a"), recordSize(a1) + recordSize(a2));
        EXPECT_EQ(store->bytesStoredBy("b"), recordSize(b1));
        EXPECT_EQ(store->bytesStoredBy("c"), 0);
        // A message whose sender keeps no copy takes none of its room.
        MessageRow row;
        row.origin = "a";
        row.target = "d";
        store->addMessage(row, {{"d", "a", 0, false, false}}, [](std::int64_t) { return "{}"; });
        std::int64_t a3 = send(*store, "a", "b");
        EXPECT_EQ(store->bytesStoredBy("a"), recordSize(a1) + recordSize(a2) + recordSize(a3));
        EXPECT_EQ(store->bytesStoredBy("d"), 0);
        if (inOneBatch) store->endBatch();
        EXPECT_EQ(store->bytesStoredBy("a"), recordSize(a1) + recordSize(a2) + recordSize(a3));
    }
}

// What the handlers ask of the history, for comparing two states of a store.
struct Answers {
    std::vector<Ids> pages;
    std::vector<int> totals;
    std::vector<Ids> latest;
    std::vector<std::int64_t> bytes;
    bool operator==(const Answers&) const = default;
};

Answers answersOf(Store& store) {
    Answers answers;
    const std::pair<const char*, const char*> conversations[] = {
        {"a", "b"}, {"b", "a"}, {"a", "c"}, {"c", "a"}};
    for (const auto& [account, conversation] : conversations) {
        answers.pages.push_back(
            pageThrough(store, account, conversation, HistoryDirection::Older, 2));
        answers.totals.push_back(store.historySize(account, conversation));
    }
    for (const char* account : {"a", "b", "c"}) {
        answers.latest.push_back(latestIds(store, account));
        answers.bytes.push_back(store.bytesStoredBy(account));
    }
    return answers;
}

// The tables of SQLite's mailbox as they were before version 7 (run, once
// the chats are gathered from the shards again, before any of the
// downgrades below there).
constexpr const char* kUndoVersion7OnSqlite = R"sql(
CREATE TABLE mailbox_v6(
    account TEXT NOT NULL,
    message_id INTEGER NOT NULL REFERENCES messages(id),
    conversation TEXT NOT NULL,
    conversation_type INTEGER NOT NULL,
    delivered INTEGER NOT NULL,
    is_read INTEGER NOT NULL,
    hidden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, message_id));
INSERT INTO mailbox_v6 SELECT account, message_id, conversation, conversation_type, delivered,
    is_read, hidden FROM mailbox;
DROP TABLE mailbox;
ALTER TABLE mailbox_v6 RENAME TO mailbox;
CREATE INDEX mailbox_visible ON mailbox(account, conversation, hidden, message_id);
CREATE INDEX mailbox_pending ON mailbox(account, delivered, message_id);
CREATE INDEX mailbox_message ON mailbox(message_id);
CREATE TABLE mailbox_conversations_v6(
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 0,
    sent_bytes INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, conversation));
INSERT INTO mailbox_conversations_v6 SELECT * FROM mailbox_conversations;
DROP TABLE mailbox_conversations;
ALTER TABLE mailbox_conversations_v6 RENAME TO mailbox_conversations;
)sql";

// Takes the schema of a store back to an earlier version.
struct Downgrade {
    int version;
    const char* sql;
};
#define QAL_UNDO_VERSION_6                                           \
    "DROP INDEX sms_origin; DROP INDEX performance_reports_sender; " \
    "DROP INDEX group_files_uploader; DROP INDEX images_account; DROP INDEX im_groups_owner;"
const Downgrade kDowngrades[] = {
    {2, QAL_UNDO_VERSION_6
     "ALTER TABLE users DROP COLUMN disabled;"
     "DROP TABLE mailbox_conversations;"
     "DROP INDEX mailbox_visible;"
     "DROP INDEX mailbox_message;"
     "DROP INDEX mailbox_pending;"
     "CREATE INDEX mailbox_conversation ON mailbox(account, conversation, message_id);"
     "CREATE INDEX mailbox_pending ON mailbox(account, delivered);"},
    {3, QAL_UNDO_VERSION_6 "ALTER TABLE users DROP COLUMN disabled;"
                           "ALTER TABLE mailbox_conversations DROP COLUMN sent_bytes;"},
    {4, QAL_UNDO_VERSION_6 "ALTER TABLE users DROP COLUMN disabled;"},
    {5, QAL_UNDO_VERSION_6},
    {6, ""},
};
#undef QAL_UNDO_VERSION_6

TEST(HistoryStore, DatabaseOfAnEarlierSchemaMigratesWithTheSameAnswers) {
    for (const Downgrade& downgrade : kDowngrades) {
        SCOPED_TRACE(downgrade.version);
        test::TempDir dir;
        std::string location = test::testDatabase(
            (dir.path() / ("v" + std::to_string(downgrade.version) + ".db")).string());
        Answers before;
        Ids m;
        {
            auto store = openStore(location, 2);
            for (int i = 0; i < 6; ++i)
                m.push_back(send(*store, i % 2 ? "a" : "b", i % 2 ? "b" : "a"));
            send(*store, "a", "c");
            send(*store, "c", "a");
            // Bytes are counted as stored: escapes and characters of several bytes.
            MessageRow row;
            row.origin = "c";
            row.target = "a";
            store->addMessage(
                row, {{"c", "a", 0, true, true}, {"a", "c", 0, false, false}},
                [](std::int64_t) { return "{\"content\":\"\\\" \\n \\u00e9 \u00e9\u20ac\"}"; });
            std::vector<std::string> parties;
            store->withdraw("a", m[1], parties);
            store->hideHistory("b", "a", {m[2]});
            store->hideHistory("c", "a", {});
            before = answersOf(*store);
        }
        {
            auto db = test::testsOnPostgresql() ? sql::openPostgresql(location, 1)
                                                : std::make_unique<sql::Database>(location);
            if (db->dialect() == sql::Dialect::Sqlite) {
                // The chats back into the main database, then its tables
                // as before version 7.
                std::vector<std::string> shards;
                for (int i = 0; i < kChatShardsOfNewDatabase; ++i) {
                    shards.push_back(chatShardPath(location, i));
                }
                ChatShards::gatherChats(*db, shards);
                for (const std::string& shard : shards) std::filesystem::remove(shard);
                db->exec(kUndoVersion7OnSqlite);
            }
            // PostgreSQL refuses an empty statement.
            if (*downgrade.sql != '\0') db->exec(downgrade.sql);
            std::string version = std::to_string(downgrade.version);
            db->exec(
                (db->dialect() == sql::Dialect::Sqlite
                     ? "PRAGMA user_version = " + version
                     : "DELETE FROM schema_version; INSERT INTO schema_version(version) VALUES(" +
                           version + ")")
                    .c_str());
        }
        auto store = openStore(location, 2);
        EXPECT_EQ(answersOf(*store), before);
        // Ids given before the migration find their messages.
        EXPECT_TRUE(store->message(m[3]));
        EXPECT_TRUE(store->markRead("a", m[4]));
        std::vector<std::string> parties;
        EXPECT_TRUE(store->withdraw("a", m[3], parties));
        EXPECT_EQ(parties, std::vector<std::string>{"b"});
        EXPECT_EQ(before.totals, (std::vector<int>{5, 4, 3, 0}));
        EXPECT_GT(before.bytes[2], 0);
        // The totals go on from there.
        send(*store, "c", "a");
        EXPECT_EQ(store->historySize("c", "a"), 1);
        EXPECT_EQ(store->historySize("a", "c"), 4);
    }
}

}  // namespace
}  // namespace imserver
