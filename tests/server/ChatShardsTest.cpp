// The chats of a SQLite store in shard files of their own: each
// conversation in the shard its key names (and its message ids too), the
// lists that span conversations merged from every shard.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ServerFixture.h"
#include "imserver/store/ChatShardLayout.h"
#include "imserver/store/SqlDatabase.h"
#include "imserver/store/Store.h"
#include "store/ChatShards.h"

namespace imserver {
namespace {

std::int64_t chat(Store& store, const std::string& from, const std::string& to, bool delivered) {
    MessageRow row;
    row.origin = from;
    row.target = to;
    return store.addMessage(row, {{from, to, 0, true, true}, {to, from, 0, delivered, false}},
                            [](std::int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; });
}

// The ids of the messages a shard file keeps.
std::set<std::int64_t> idsIn(const std::string& file) {
    sql::Database db(file);
    auto ids = db.prepare("SELECT id FROM messages");
    std::set<std::int64_t> found;
    while (ids.step()) found.insert(ids.int64(0));
    return found;
}

TEST(SqliteStore, ChatsLiveInTheShardOfTheirConversationAndListsMergeEveryShard) {
    test::TempDir dir;
    std::string path = (dir.path() / "sharded.db").string();
    std::map<std::int64_t, std::string> peerOf;  // message id: a's peer
    std::set<int> shardsUsed;
    {
        auto store = openSqliteStore(path);
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 12; ++i) {
                std::string peer = "p" + std::to_string(i);
                std::int64_t id = chat(*store, "a", peer, false);
                peerOf[id] = peer;
                // The id names the shard of the conversation.
                EXPECT_EQ(shardOfChatMessageId(id),
                          chatShardOfPair("a", peer, kChatShardsOfNewDatabase));
                shardsUsed.insert(shardOfChatMessageId(id));
            }
        }
        // Each of a's conversations once, newest first, from every shard.
        std::vector<MailboxRow> recent = store->latestPerConversation("a");
        ASSERT_EQ(recent.size(), 12u);
        for (std::size_t i = 1; i < recent.size(); ++i) {
            EXPECT_GT(recent[i - 1].message.id, recent[i].message.id);
        }
        std::int64_t sent = 0;
        for (const auto& [id, peer] : peerOf) sent += std::int64_t(7 + std::to_string(id).size());
        EXPECT_EQ(store->bytesStoredBy("a"), sent);
        // A receiver's pending messages in id order, a page at a time.
        std::vector<std::int64_t> pending;
        for (std::int64_t after = 0;;) {
            std::vector<MessageRow> page = store->undelivered("p3", after, 1);
            if (page.empty()) break;
            pending.push_back(page[0].id);
            after = page[0].id;
        }
        EXPECT_EQ(pending.size(), 2u);
        EXPECT_TRUE(store->markRead("p3", pending[0]));
        EXPECT_FALSE(store->markRead("p4", pending[0]));  // no party of it
        EXPECT_FALSE(store->message(pending[0] + 1));     // an id no message has
    }
    EXPECT_GE(shardsUsed.size(), 2u);
    for (int shard = 0; shard < kChatShardsOfNewDatabase; ++shard) {
        for (std::int64_t id : idsIn(chatShardPath(path, shard))) {
            EXPECT_EQ(shardOfChatMessageId(id), shard);
            EXPECT_EQ(chatShardOfPair("a", peerOf.at(id), kChatShardsOfNewDatabase), shard);
        }
    }
}

}  // namespace
}  // namespace imserver
