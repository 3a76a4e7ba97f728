// The store on its own: the SQLite file's schema versions and persistence,
// the ids a node gives messages, and, on the store under test, transactions
// and the rules of its queries that the handlers rely on.
#include <gtest/gtest.h>

#include <set>

#include "ServerFixture.h"
#include "imserver/store/MessageIds.h"
#include "imserver/store/SqlDatabase.h"
#include "imserver/store/Store.h"

namespace imserver {
namespace {

// The display name is derived from the account: "a" becomes "a name". Searches in the tests below
// see both.
UserRow user(std::int64_t staffId, const std::string& account, std::int64_t dept = 10) {
    return UserRow{staffId, account, account + " name", dept, "{}", 1};
}

// Sets only the two parties and a fixed time; the other fields keep the defaults of MessageRow.
MessageRow chat(const std::string& from, const std::string& to) {
    MessageRow row;
    row.origin = from;
    row.target = to;
    row.utc = 5;
    return row;
}

// Stores one message with an entry for each party. The sender's flags are both true and the
// receiver's both false, so the message starts out undelivered for the receiver alone. The record
// is built by a callback because it contains the id, which is not known until the store has given
// one.
std::int64_t addChat(Store& store, const std::string& from, const std::string& to) {
    return store.addMessage(chat(from, to),
                            {{from, to, 0, true, true}, {to, from, 0, false, false}},
                            [](std::int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; });
}

TEST(SqliteStore, SchemaIsCreatedOnceAndNewerSchemasAreRefused) {
    test::TempDir dir;
    std::string path = (dir.path() / "s.db").string();
    { openSqliteStore(path)->putUser(user(1, "a"), "h"); }
    { EXPECT_TRUE(openSqliteStore(path)->userByAccount("a")); }
    {
        // Stamps the file with a schema version far above what the store writes, as a newer
        // program would leave it. Opening must then throw rather than work on tables it does not
        // know.
        sql::Database db(path);
        db.exec("PRAGMA user_version = 99");
    }
    EXPECT_THROW(openSqliteStore(path), StoreError);
}

TEST(SqliteStore, FileIsWrittenAheadAndSurvivesReopening) {
    test::TempDir dir;
    std::string path = (dir.path() / "s.db").string();
    {
        auto store = openSqliteStore(path);
        store->putUser(user(1, "a"), "hash-a");
        addChat(*store, "a", "b");
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    {
        // One connection at a time: the file is its opener's alone.
        sql::Database db(path);
        auto mode = db.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode.step());
        EXPECT_EQ(mode.text(0), "wal");
    }
    auto store = openSqliteStore(path);
    EXPECT_EQ(store->passwordHash("a"), "hash-a");
    EXPECT_EQ(store->history("b", "a", HistoryDirection::Older, 0, 10).size(), 1u);
}

// Message ids given by a node: growing in the order of time on each node,
// even when its clock steps back or its numbers wrap within a millisecond,
// and never the same on two nodes that share the sequence.
TEST(MessageIds, GrowOnEachNodeAndDifferAcrossNodes) {
    // The first batch of four runs from two below the limit to one above it. Its third number is
    // the first that no longer fits in kNumberBits, so the wrap comes early in the test.
    std::int64_t sequence = (std::int64_t(1) << MessageIds::kNumberBits) - 3;  // wraps soon
    // Both nodes draw batches of four from this one sequence, so no number is handed out twice.
    auto take = [&] {
        std::vector<std::int64_t> numbers;
        for (int i = 0; i < 4; ++i) numbers.push_back(++sequence);
        return numbers;
    };
    std::int64_t now = MessageIds::kEpochMs + 5000;
    // The clocks read now by reference, so the loop below moves time for both nodes at once.
    MessageIds a(take, [&] { return now; });
    MessageIds b(take, [&] { return now; });
    std::set<std::int64_t> given;
    std::int64_t lastA = 0;
    std::int64_t lastB = 0;
    // Offsets in milliseconds. Five equal readings ask for more ids in one millisecond than a
    // batch holds, the two at -3 step the clock back, and the rest move it forward, partly by a
    // jump. Each node's ids must grow through all of it.
    const std::int64_t clock[] = {0, 0, 0, 0, 0, -3, -3, 1, 1, 1200, 1200, 1201};
    for (std::int64_t step : clock) {
        now = MessageIds::kEpochMs + 5000 + step;
        std::int64_t fromA = a.next();
        std::int64_t fromB = b.next();
        EXPECT_GT(fromA, lastA);
        EXPECT_GT(fromB, lastB);
        // The insertion reports false for an id already in the set, whichever node gave it.
        EXPECT_TRUE(given.insert(fromA).second) << fromA;
        EXPECT_TRUE(given.insert(fromB).second) << fromB;
        lastA = fromA;
        lastB = fromB;
    }
    // In the order of time: a later millisecond sorts after, on any node.
    EXPECT_GT(lastA >> MessageIds::kNumberBits, 1200);
    EXPECT_GT(std::int64_t(1) << 40, sequence);
}

TEST(Store, FailedTransactionLeavesNothingBehind) {
    auto store = test::openTestStore();
    // The second user has a new staff id but an account already in use, so its insertion throws.
    // The error leaves atomically, and the first user, stored without trouble, must be undone with
    // it: neither its account nor its staff id may be found.
    EXPECT_THROW(store->atomically([&] {
        store->putUser(user(1, "a"), "h");
        store->putUser(user(2, "a"), "h");  // the account is taken
    }),
                 StoreError);
    EXPECT_FALSE(store->userByAccount("a"));
    EXPECT_FALSE(store->userByStaffId(1));
    // The store stays usable.
    store->putUser(user(3, "c"), "h");
    EXPECT_TRUE(store->userByAccount("c"));
}

TEST(Store, UpdatingAUserKeepsItsPasswordUnlessGivenANewOne) {
    auto store = test::openTestStore();
    store->putUser(user(1, "a"), "first");
    // The same staff id makes this an update, and an empty hash means keep the password there is.
    store->putUser(user(1, "a"), "");
    EXPECT_EQ(store->passwordHash("a"), "first");
    store->putUser(user(1, "a"), "second");
    EXPECT_EQ(store->passwordHash("a"), "second");
    // An unknown account gives an empty string, not an error.
    EXPECT_EQ(store->passwordHash("nobody"), "");
}

TEST(Store, SearchTakesPatternCharactersLiterally) {
    auto store = test::openTestStore();
    store->putUser(user(1, "ann_lee"), "h");
    store->putUser(user(2, "annxlee"), "h");
    store->putUser(user(3, "100%"), "h");
    struct Row {
        const char* name;
        const char* key;
        std::size_t count;
    };
    // In an SQL LIKE pattern, "_" stands for one character and "%" for any run of them. Taken as a
    // wildcard, "ann_" would find "annxlee" as well and the first count would be 2; taken
    // literally, it finds only "ann_lee".
    const Row rows[] = {{"underscore", "ann_", 1},
                        {"percent", "0%", 1},
                        {"plain", "lee", 2},
                        {"nothing", "zzz", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(store->searchUsers(row.key, 10).size(), row.count);
    }
}

TEST(Store, HistoryIsPerPartyAndWithdrawnMessagesLeaveIt) {
    auto store = test::openTestStore();
    std::int64_t first = addChat(*store, "a", "b");
    std::int64_t second = addChat(*store, "b", "a");
    EXPECT_EQ(store->message(first)->record, "{\"id\":" + std::to_string(first) + "}");
    // Each party has one message waiting: b the first, and a the second.
    EXPECT_EQ(store->undelivered("b", 0, 100).size(), 1u);
    EXPECT_EQ(store->undelivered("a", 0, 100).size(), 1u);

    std::vector<std::string> parties;
    // Only the sender may withdraw a message, and only once. The successful call fills parties
    // with the other side, here b, while the refused attempt before it must leave no entry there.
    EXPECT_FALSE(store->withdraw("b", first, parties));  // not b's message
    EXPECT_TRUE(store->withdraw("a", first, parties));
    EXPECT_EQ(parties, std::vector<std::string>{"b"});
    EXPECT_FALSE(store->withdraw("a", first, parties));
    // The history is read from a's side, so the withdrawal is gone for its sender too. It also
    // leaves b's undelivered messages, where it was still waiting.
    auto history = store->history("a", "b", HistoryDirection::Older, 0, 10);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, second);
    EXPECT_TRUE(store->undelivered("b", 0, 100).empty());

    // True means that something changed: marking the same message again gives false, and so does
    // c, who is not a party to it.
    EXPECT_TRUE(store->markRead("a", second));
    EXPECT_FALSE(store->markRead("a", second));
    EXPECT_FALSE(store->markRead("c", second));
}

TEST(Store, RemovedContactsStayAsTombstonesForSync) {
    auto store = test::openTestStore();
    std::int64_t group = store->addUserGroup({0, "a", "G", 0, 0, kStateActive, 10});
    std::int64_t contact = store->addContact({0, "a", "b", "{}", kStateActive, 10});
    // The contact is placed in a group so that its removal has a placement to take along.
    store->place(group, contact, 10);
    EXPECT_TRUE(store->removeContact("a", contact, 20));
    // A second removal fails and must not renew the time. Had it stamped 30 on the row, the query
    // from 21 below would still find the contact.
    EXPECT_FALSE(store->removeContact("a", contact, 30));
    // The given time is inclusive: the removal at 20 shows up when asking from 20, but no longer
    // from 21. A client that syncs thus receives the removed row with its state, instead of having
    // to notice that a row is missing.
    auto changed = store->contacts("a", 20);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].state, kStateRemoved);
    auto placings = store->placements("a", 20);
    ASSERT_EQ(placings.size(), 1u);
    EXPECT_EQ(placings[0].state, kStateRemoved);
    EXPECT_TRUE(store->contacts("a", 21).empty());
    // Look-ups of live contacts pass over the removed row, although it is still stored.
    EXPECT_TRUE(store->ownersOfFriend("b").empty());
    EXPECT_FALSE(store->removeContact("z", contact, 40));
}

TEST(Store, RemovingAGroupTakesItsMembersRequestsAndFiles) {
    auto store = test::openTestStore();
    GroupRow group;
    group.name = "G";
    group.owner = "a";
    group.capacity = 5;
    std::int64_t id = store->addGroup(group);
    store->putMember({id, "b", MemberRole::Member, "", 1});
    store->putRequest(id, "c", GroupRequestKind::Invitation, "a");
    store->addPhone(id, "555");
    GroupFileRow file;
    file.groupId = id;
    file.preId = "p";
    file.name = "f";
    file.uploader = "a";
    std::int64_t fileId = store->addFile(file);
    // Only b was added by hand. The second member is the owner, whom addGroup enters itself and
    // who comes first in the list.
    EXPECT_EQ(store->members(id).size(), 2u);
    EXPECT_EQ(store->members(id)[0].role, MemberRole::Owner);

    // Everything attached to the group has to go with it. The checks below read each kind through
    // its own query, because a row left behind would not show in the group look-up alone.
    store->removeGroup(id);
    EXPECT_FALSE(store->group(id));
    EXPECT_TRUE(store->members(id).empty());
    EXPECT_TRUE(store->phones(id).empty());
    EXPECT_FALSE(store->file(fileId));
    // Taking a request reports whether there was one, so false shows that c's invitation is gone.
    EXPECT_FALSE(store->takeRequest(id, "c", GroupRequestKind::Invitation, nullptr));
    EXPECT_TRUE(store->groupsOf("b", GroupKind::Fixed).empty());
}

}  // namespace
}  // namespace imserver
