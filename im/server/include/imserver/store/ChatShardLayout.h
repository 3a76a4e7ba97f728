// Where a SQLite store keeps its chats (docs/server.md, "Chat shards"): the
// messages, their mailbox rows and the conversations' totals live in
// several database files beside the main one, each conversation in one of
// them, so that each file has a writer of its own. Accounts, contacts,
// groups and everything else stay in the main file.
//
// A conversation is that of a group (every party of a message names the
// same conversation, the group's id) or of two accounts (each party names
// the other); its shard follows from that key alone. A message id given in
// a sharded store names its shard in its lowest bits; ids from before the
// store was sharded (below the store's first sharded id) do not.
#pragma once

#include <cstdint>
#include <string>

namespace imserver {

// Bits of a message id that name its shard: at most 16 shards.
inline constexpr int kChatShardBits = 4;

inline std::int64_t chatMessageId(std::int64_t serial, int shard) {
    return (serial << kChatShardBits) | std::int64_t(shard);
}
inline int shardOfChatMessageId(std::int64_t id) {
    return int(id & ((std::int64_t(1) << kChatShardBits) - 1));
}

// The shard, of shards, that keeps the conversation of two accounts.
int chatShardOfPair(const std::string& account, const std::string& peer, int shards);
// The shard, of shards, that keeps a group's conversation.
int chatShardOfGroup(const std::string& group, int shards);

// The file of shard index of the SQLite database at databasePath.
std::string chatShardPath(const std::string& databasePath, int index);

}  // namespace imserver
