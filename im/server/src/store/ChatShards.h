// The chats of a SQLite store, sharded by conversation (ChatShardLayout.h):
// each shard a database file with its own writer thread, group commit and
// sync (ChatShard.h), so that storing chats uses several cores and no chat
// costs the core thread more than building its task. Used by SqlStore on
// SQLite for the message store's chat part; the core thread calls it.
//
// - Storing a chat: the core thread gives the message its id (its shard in
//   the lowest bits, the serial numbers in the order of arrival) and hands
//   the rows to the conversation's shard without waiting. Delivered marks
//   go the same way, at the batch's end.
// - A read or a write that answers (history, totals, read marks,
//   withdrawals, hiding) waits for its shard; what concerns one
//   conversation asks the shard of that conversation (two, when it is not
//   known whether it is a group's or two accounts': both are asked and
//   their answers joined), what concerns a message its id's shard (every
//   shard for ids from before the store was sharded), and the lists that
//   span conversations (pending deliveries, the recent list, the bytes an
//   account sent) ask every shard and merge.
// - A core batch's answers are let out only once every task it handed to a
//   shard is durable there (takeWait(), on the sync thread), and not at
//   all when one of them failed: a batch is kept or answered StoreFailure
//   as a whole, as when the main database's commit fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imserver/store/MessageStore.h"
#include "imserver/store/SqlDatabase.h"
#include "store/ChatShard.h"

namespace imserver {

// The shards a new SQLite database gets.
inline constexpr int kChatShardsOfNewDatabase = 4;

class ChatShards {
  public:
    using SyncGate = ChatShard::SyncGate;

    // Opens the shards of the SQLite database at path, whose main database
    // main says how many it has (its table chat_shards). onSyncFailed: a
    // shard's sync failed (from that shard's thread). Throws StoreError.
    ChatShards(const std::string& path, sql::Database& main, std::function<void()> onSyncFailed);

    // A main database of schema version 7 keeps its chats itself: they are
    // copied into new shard files (those there are left from a copy that
    // was cut short), each made durable; the migration to version 8 then
    // drops them from the main database.
    static void moveChatsOut(const std::string& path, sql::Database& main);
    // The other way: a database of version 8 (a copy of the main database)
    // gets the chats of the shard files again and becomes one of version
    // 7, which a server makes into shards at its start (a backup's copy).
    static void gatherChats(sql::Database& main, const std::vector<std::string>& shardFiles);

    void gateSyncs(const SyncGate& gate);

    // The core batches (from the batch hooks): while one is open, writes
    // are handed over without waiting.
    void beginBatch();
    // Whether the batch handed a shard anything; then takeWait() is its
    // release's wait.
    bool endBatch();
    std::function<void()> takeWait();

    // The message store's chat part (see MessageStore.h).
    std::int64_t add(const MessageRow& message, const std::vector<MailboxEntry>& parties,
                     const std::function<std::string(std::int64_t)>& makeRecord);
    std::optional<MessageRow> message(std::int64_t id);
    void setDelivered(const std::string& account, std::int64_t messageId, bool delivered);
    std::int64_t bytesSentBy(const std::string& origin);
    std::vector<MessageRow> undelivered(const std::string& account, std::int64_t afterId,
                                        int limit);
    bool markRead(const std::string& account, std::int64_t messageId);
    bool withdraw(const std::string& origin, std::int64_t messageId,
                  std::vector<std::string>& parties);
    std::vector<MessageRow> history(const std::string& account, const std::string& conversation,
                                    HistoryDirection direction, std::int64_t fromId, int count);
    int historySize(const std::string& account, const std::string& conversation);
    int hideHistory(const std::string& account, const std::string& conversation,
                    const std::vector<std::int64_t>& ids);
    // Newest first; deletions of conversations are the caller's to apply.
    std::vector<MailboxRow> latestPerConversation(const std::string& account);
    void forgetAccount(const std::string& account);

    // Runs work on shard index's connection outside its transactions, once
    // what was handed over before is done (an online copy's step).
    template <class Work>
    void withShard(int index, Work work) {
        shards_[std::size_t(index)]->between(work);
    }
    int count() const { return int(shards_.size()); }
    const std::string& shardPath(int index) const { return paths_[std::size_t(index)]; }

  private:
    ChatShard& shard(int index) { return *shards_[std::size_t(index)]; }
    // The shards that may keep account's conversation (one or two).
    std::vector<int> shardsOf(const std::string& account, const std::string& conversation) const;
    // The shards that may keep a message: its id's, or all for an older id.
    std::vector<int> shardsOf(std::int64_t messageId) const;
    // A write that answers: in a batch, durable with the batch; outside
    // one, durable before it returns.
    template <class Work>
    auto write(int index, Work work);
    template <class Work>
    auto read(int index, Work work) {
        return shard(index).call(batch_, false, work);
    }

    std::vector<std::unique_ptr<ChatShard>> shards_;
    std::vector<std::string> paths_;
    std::int64_t firstShardedId_ = 0;           // ids from here on name their shard
    std::int64_t nextSerial_ = 0;               // of the next message id
    std::uint64_t batches_ = 0;                 // core batches begun
    std::uint64_t batch_ = 0;                   // the open one; 0 outside a batch
    std::vector<std::uint64_t> handedAtBegin_;  // per shard, at the open batch's beginning
    struct Handed {
        ChatShard* shard;
        std::uint64_t first, last;
    };
    std::vector<Handed> ended_;  // the last batch ended, for takeWait()
    std::uint64_t endedBatch_ = 0;
};

}  // namespace imserver
