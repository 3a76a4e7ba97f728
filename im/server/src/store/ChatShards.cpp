/*
 * Spreads chat messages and mailbox rows over several SQLite files, one ChatShard to a file, and
 * answers as if they were one store. A hash of a conversation's names picks its shard, and the
 * shard's number goes into a new message's id, so later calls find the file from the names or the
 * id; where that leaves several shards, all are asked and their answers merged. Between beginBatch
 * and endBatch, writes do not wait for the disk: the function takeWait returns does. Outside a
 * batch a write returns once durable. Chats can also be moved out of a single main database and
 * gathered back.
 */
#include "store/ChatShards.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "imserver/store/ChatShardLayout.h"
#include "imserver/store/StoreError.h"
#include "store/ChatTables.h"

namespace imserver {

namespace {

// Kept in each shard file's own user_version, apart from the main database's version 7.
// ensureSchema compares against it and writes it.
constexpr int kShardSchemaVersion = 1;

// A shard's tables: those of the main database of schema version 7, but
// that a message's id is given (it names the shard), never counted.
constexpr const char* kShardSchema = R"sql(
CREATE TABLE IF NOT EXISTS messages(
    id INTEGER PRIMARY KEY,
    chat_type INTEGER NOT NULL,
    origin TEXT NOT NULL,
    target TEXT NOT NULL,
    group_id TEXT NOT NULL,
    utc INTEGER NOT NULL,
    record TEXT NOT NULL,
    withdrawn INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS mailbox(
    message_id INTEGER NOT NULL REFERENCES messages(id),
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    conversation_type INTEGER NOT NULL,
    delivered INTEGER NOT NULL,
    is_read INTEGER NOT NULL,
    hidden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(message_id, account)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS mailbox_visible ON mailbox(account, conversation, hidden, message_id);
CREATE INDEX IF NOT EXISTS mailbox_pending ON mailbox(account, message_id) WHERE delivered = 0;
CREATE TABLE IF NOT EXISTS mailbox_conversations(
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 0,
    sent_bytes INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, conversation)) WITHOUT ROWID;
)sql";

// The chat tables of a main database of schema version 7, as a copy
// gathered from the shards has them.
constexpr const char* kGatheredSchema = R"sql(
CREATE TABLE messages(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    chat_type INTEGER NOT NULL,
    origin TEXT NOT NULL,
    target TEXT NOT NULL,
    group_id TEXT NOT NULL,
    utc INTEGER NOT NULL,
    record TEXT NOT NULL,
    withdrawn INTEGER NOT NULL DEFAULT 0);
CREATE TABLE mailbox(
    message_id INTEGER NOT NULL REFERENCES messages(id),
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    conversation_type INTEGER NOT NULL,
    delivered INTEGER NOT NULL,
    is_read INTEGER NOT NULL,
    hidden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(message_id, account)) WITHOUT ROWID;
CREATE INDEX mailbox_visible ON mailbox(account, conversation, hidden, message_id);
CREATE INDEX mailbox_pending ON mailbox(account, message_id) WHERE delivered = 0;
CREATE TABLE mailbox_conversations(
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 0,
    sent_bytes INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, conversation)) WITHOUT ROWID;
)sql";

// Creates a shard's tables, or checks that a server of this version can
// use them.
void ensureSchema(sql::Database& db) {
    // A new file reads 0 here, so it falls through to the creation below.
    auto version = db.prepare("PRAGMA user_version");
    int stored = version.step() ? int(version.int64(0)) : 0;
    if (stored > kShardSchemaVersion) {
        throw StoreError("chat shard " + db.path() + " has schema version " +
                         std::to_string(stored) + ", newer than this server's " +
                         std::to_string(kShardSchemaVersion));
    }
    if (stored == kShardSchemaVersion) return;
    // The version is written after the tables. If creation is cut short the file still reads 0,
    // and the next run repeats it, which IF NOT EXISTS makes harmless.
    db.exec(kShardSchema);
    db.exec(("PRAGMA user_version = " + std::to_string(kShardSchemaVersion)).c_str());
}

// SQLite keeps nothing of either kind of database once its connection closes, so such a store has
// no shard files to name or to move chats into.
bool inMemory(const std::string& path) {
    return path.empty() || path == ":memory:";
}

// The shard of the conversation parties are in: every party names the
// group, or the two name each other. Throws for parties of no one
// conversation.
int shardOfParties(const std::vector<MailboxEntry>& parties, int shards) {
    // Needs at least one party; both callers check that first.
    const MailboxEntry& first = parties.front();
    // A chat to oneself, or a message with a single party, also passes this test and goes to the
    // shard of a group of that name. Readers still find it, because shardsOf(account,
    // conversation) asks the group's shard as well as the pair's.
    bool group = std::all_of(parties.begin(), parties.end(), [&](const MailboxEntry& party) {
        return party.conversation == first.conversation;
    });
    if (group) return chatShardOfGroup(first.conversation, shards);
    // For a pair, each party must equal the first or mirror it: after {ann, conversation bob} only
    // the same again or {bob, conversation ann} passes, and {cid, conversation ann} throws.
    for (const MailboxEntry& party : parties) {
        bool ofPair =
            (party.account == first.account && party.conversation == first.conversation) ||
            (party.account == first.conversation && party.conversation == first.account);
        if (!ofPair) throw StoreError("the parties of a message are in different conversations");
    }
    return chatShardOfPair(first.account, first.conversation, shards);
}

// A party named twice (a chat to oneself) has one mailbox row.
std::vector<MailboxEntry> rowsOf(const std::vector<MailboxEntry>& parties) {
    std::vector<MailboxEntry> rows;
    for (const MailboxEntry& party : parties) {
        // The first entry of an account wins. A second row would break the mailbox's primary key
        // (message_id, account) and fail the whole insert.
        bool named = std::any_of(rows.begin(), rows.end(), [&](const MailboxEntry& row) {
            return row.account == party.account;
        });
        if (!named) rows.push_back(party);
    }
    return rows;
}

// The side files must go too: SQLite could apply a leftover log or journal to a new database of
// the same name. Results are ignored, as some of these files are usually absent.
void removeFile(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        ::unlink((path + suffix).c_str());
    }
}

// FNV-1a, its bits then mixed (its low bits alone differ little between
// similar names): the same on every machine and in every version, as the
// files' layout needs.
std::uint64_t keyHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    // Read as unsigned char, so that bytes above 127 hash alike whether or not the platform's char
    // is signed. The products wrap modulo 2^64, which is defined for unsigned types.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

}  // namespace

// Sorting the two names gives both sides of a chat the same shard. The zero byte keeps pairs apart
// that would otherwise join alike: "ab" with "c" and "a" with "bc". Changing this key, or keyHash,
// would make existing rows unfindable, since nothing else records where a pair's rows are.
int chatShardOfPair(const std::string& account, const std::string& peer, int shards) {
    const std::string& low = std::min(account, peer);
    const std::string& high = std::max(account, peer);
    return int(keyHash("p" + low + '\0' + high) % std::uint64_t(shards));
}

// The "g" in front keeps a group's key distinct from any pair's, which starts with "p". A group
// and an account of the same name are thus placed independently.
int chatShardOfGroup(const std::string& group, int shards) {
    return int(keyHash("g" + group) % std::uint64_t(shards));
}

// For a database "im.db", shard 2 is "im.db-chats2". An in-memory path is returned as it is, and
// each shard's connection then has a private database.
std::string chatShardPath(const std::string& databasePath, int index) {
    if (inMemory(databasePath)) return databasePath;
    return databasePath + "-chats" + std::to_string(index);
}

ChatShards::ChatShards(const std::string& path, sql::Database& main,
                       std::function<void()> onSyncFailed) {
    auto layout = main.prepare("SELECT shards, first_sharded_id FROM chat_shards");
    if (!layout.step()) throw StoreError("database " + main.path() + " names no chat shards");
    // The count comes from the database, not from the constant for new ones: the hashes are taken
    // modulo it, so it must stay what it was when the rows were placed.
    int count = int(layout.int64(0));
    firstShardedId_ = layout.int64(1);
    // A shard's index must fit in the low kChatShardBits bits of a message id, which bounds the
    // count.
    if (count < 1 || count > (1 << kChatShardBits)) {
        throw StoreError("database " + main.path() + " names " + std::to_string(count) +
                         " chat shards");
    }
    std::int64_t last = 0;
    for (int index = 0; index < count; ++index) {
        paths_.push_back(chatShardPath(path, index));
        shards_.push_back(std::make_unique<ChatShard>(paths_.back(), index, onSyncFailed));
        // The call waits for the writer thread, so a schema that is too new throws here, out of
        // the constructor. Tables and version are written in one savepoint.
        last = std::max(last, shards_.back()->call(0, true, [](sql::Database& db) {
            ensureSchema(db);
            return chat::lastMessageId(db);
        }));
    }
    // The next serial must pass every id already stored in any shard and not start below the first
    // sharded id. With 4 shard bits, say, a last id of 83 has serial 5 and gives 6; a first
    // sharded id of 160 would raise that to 10.
    nextSerial_ = std::max(firstShardedId_ >> kChatShardBits, (last >> kChatShardBits) + 1);
    handedAtBegin_.assign(shards_.size(), 0);
}

// To be called only while main still holds the chats, because it deletes whatever shard files
// exist before filling new ones. Main is only read here. The shards commit one after another, so
// until all have, main's tables remain the complete copy.
void ChatShards::moveChatsOut(const std::string& path, sql::Database& main) {
    if (inMemory(path)) return;  // new each time: nothing kept
    constexpr int count = kChatShardsOfNewDatabase;
    std::vector<std::unique_ptr<sql::Database>> shards;
    for (int index = 0; index < count; ++index) {
        removeFile(chatShardPath(path, index));  // left by a move cut short
        shards.push_back(std::make_unique<sql::Database>(chatShardPath(path, index)));
        ensureSchema(*shards.back());
        shards.back()->begin();
    }
    // Messages and their mailbox rows, both in id order: each message goes
    // to the shard of its parties' conversation (of its own row when none
    // is left).
    std::map<std::pair<std::string, std::string>, int> shardOfRow;
    // Both queries run in id order, so one pass joins them with a single row read ahead. With
    // messages 3 and 5 and rows for 3, 3, 4 and 5, message 3 takes two rows, the row for 4 is
    // skipped, and 5 takes the last.
    auto messages = main.prepare(
        "SELECT id, chat_type, origin, target, group_id, utc, record, withdrawn FROM messages "
        "ORDER BY id");
    auto rows = main.prepare(
        "SELECT message_id, account, conversation, conversation_type, delivered, is_read, hidden "
        "FROM mailbox ORDER BY message_id, account");
    bool rowAhead = rows.step();
    while (messages.step()) {
        std::int64_t id = messages.int64(0);
        std::vector<MailboxEntry> parties;
        // Runs parallel to parties, index for index, and carries the hidden column to the insert
        // below.
        std::vector<std::int64_t> hidden;
        while (rowAhead && rows.int64(0) < id) rowAhead = rows.step();  // no message: dropped
        while (rowAhead && rows.int64(0) == id) {
            parties.push_back({rows.text(1), rows.text(2), std::uint32_t(rows.int64(3)),
                               rows.int64(4) != 0, rows.int64(5) != 0});
            hidden.push_back(rows.int64(6));
            rowAhead = rows.step();
        }
        // Without mailbox rows the message's own columns decide: a group id if it has one,
        // otherwise origin and target as a pair.
        int index = 0;
        if (!parties.empty()) {
            index = shardOfParties(parties, count);
        } else if (!messages.text(4).empty()) {
            index = chatShardOfGroup(messages.text(4), count);
        } else {
            index = chatShardOfPair(messages.text(2), messages.text(3), count);
        }
        sql::Database& shard = *shards[std::size_t(index)];
        shard
            .prepare(
                "INSERT INTO messages(id, chat_type, origin, target, group_id, utc, record, "
                "withdrawn) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                id, messages.int64(1), messages.text(2), messages.text(3), messages.text(4),
                messages.int64(5), messages.text(6), messages.int64(7))
            .run();
        for (std::size_t i = 0; i < parties.size(); ++i) {
            const MailboxEntry& party = parties[i];
            shard
                .prepare(
                    "INSERT INTO mailbox(message_id, account, conversation, conversation_type, "
                    "delivered, is_read, hidden) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    id, party.account, party.conversation, party.conversationType, party.delivered,
                    party.read, hidden[i])
                .run();
            // Kept for placing the totals below. A later row of the same account and conversation
            // overwrites the entry, so the last one moved decides.
            shardOfRow[{party.account, party.conversation}] = index;
        }
    }
    auto totals = main.prepare(
        "SELECT account, conversation, visible, sent_bytes FROM mailbox_conversations");
    while (totals.step()) {
        std::string account = totals.text(0);
        std::string conversation = totals.text(1);
        auto known = shardOfRow.find({account, conversation});
        // Totals whose rows are all gone go to the pair's shard, one of those shardsOf(account,
        // conversation) names.
        int index = known != shardOfRow.end() ? known->second
                                              : chatShardOfPair(account, conversation, count);
        shards[std::size_t(index)]
            ->prepare(
                "INSERT INTO mailbox_conversations(account, conversation, visible, sent_bytes) "
                "VALUES(?1, ?2, ?3, ?4)",
                account, conversation, totals.int64(2), totals.int64(3))
            .run();
    }
    for (auto& shard : shards) shard->commit();  // durable
}

// Main must not have the chat tables yet, as the schema is created without IF NOT EXISTS. Ids are
// kept as they are.
void ChatShards::gatherChats(sql::Database& main, const std::vector<std::string>& shardFiles) {
    // Attached outside the transaction: SQLite detaches none inside one.
    std::vector<std::string> names;
    for (const std::string& file : shardFiles) {
        names.push_back("shard" + std::to_string(names.size()));
        main.prepare("ATTACH DATABASE ?1 AS " + names.back(), file).run();
    }
    {
        sql::Database::Transaction all(main);
        main.exec(kGatheredSchema);
        for (const std::string& name : names) {
            // Messages go in before the mailbox rows that reference them. "WHERE true" is needed
            // by SQLite's parser, which would otherwise read ON CONFLICT after a SELECT as a
            // join's ON. Totals of 3 visible in one shard and 2 in another become 5.
            main.exec(("INSERT INTO main.messages SELECT id, chat_type, origin, target, group_id, "
                       "utc, record, withdrawn FROM " +
                       name +
                       ".messages;"
                       "INSERT INTO main.mailbox SELECT message_id, account, conversation, "
                       "conversation_type, delivered, is_read, hidden FROM " +
                       name +
                       ".mailbox;"
                       // An account's conversation may be in two shards (a
                       // group named as an account): its totals add up.
                       "INSERT INTO main.mailbox_conversations SELECT account, conversation, "
                       "visible, sent_bytes FROM " +
                       name +
                       ".mailbox_conversations WHERE true ON CONFLICT(account, conversation) "
                       "DO UPDATE SET visible = visible + excluded.visible, "
                       "sent_bytes = sent_bytes + excluded.sent_bytes;")
                          .c_str());
        }
        // In the same transaction as the rows, so main is either still a sharded database or
        // wholly one of version 7, never something between.
        main.exec("DROP TABLE chat_shards; PRAGMA user_version = 7;");
        all.commit();
    }
    for (const std::string& name : names) main.exec(("DETACH DATABASE " + name).c_str());
}

void ChatShards::gateSyncs(const SyncGate& gate) {
    for (auto& shard : shards_) shard->gateSyncs(gate);
}

// Batch numbers start above 0, because a batch_ of 0 means that no batch is open. The counts noted
// here later show which shards the batch used.
void ChatShards::beginBatch() {
    batch_ = ++batches_;
    for (std::size_t i = 0; i < shards_.size(); ++i) handedAtBegin_[i] = shards_[i]->handedOver();
}

bool ChatShards::endBatch() {
    ended_.clear();
    for (std::size_t i = 0; i < shards_.size(); ++i) {
        // Reads count as well as writes: an answer may tell of an earlier write that a read saw,
        // so it has to wait for that write too.
        if (shards_[i]->handedOver() == handedAtBegin_[i]) continue;
        shards_[i]->endBatch(batch_);
        ended_.push_back({shards_[i].get(), handedAtBegin_[i], shards_[i]->handedOver()});
    }
    // Kept aside for takeWait, which runs after batch_ is back at 0.
    endedBatch_ = batch_;
    batch_ = 0;
    return !ended_.empty();
}

// Returns null when there is nothing to wait for. It empties ended_, so a batch's wait can be
// taken once. The function may run on another thread, but it holds plain pointers to the shards
// and must not outlive them.
std::function<void()> ChatShards::takeWait() {
    if (ended_.empty()) return nullptr;
    // Every shard's part is waited for before a failure is told, so that
    // what the batch sent is let out (or dropped) only once each shard is
    // done with it.
    return [handed = std::exchange(ended_, {}), batch = endedBatch_] {
        std::exception_ptr failure;
        for (const Handed& part : handed) {
            try {
                part.shard->waitDurable(part.first, part.last, batch);
            } catch (const StoreError& error) {
                // A failed sync outranks other failures: if shard 0 reports an ordinary one and
                // shard 2 SyncFailed, the caller gets SyncFailed. Otherwise the first failure is
                // kept.
                bool worse = error.kind() == StoreError::Kind::SyncFailed;
                if (failure == nullptr || worse) failure = std::current_exception();
            }
        }
        if (failure != nullptr) std::rethrow_exception(failure);
    };
}

// Runs work on the shard and returns its result, or throws what it threw. Within a batch it
// returns before the write is durable, which the batch's wait covers; outside one it waits for the
// disk itself.
template <class Work>
auto ChatShards::write(int index, Work work) {
    ChatShard& target = shard(index);
    if (batch_ != 0) return target.call(batch_, true, work);
    auto durable = [&target] {
        // Only the core thread hands over tasks, so the latest number is still this write's own.
        // With 12 handed over, the wait covers just task 12: after 11, up to 12.
        std::uint64_t last = target.handedOver();
        target.waitDurable(last - 1, last, 0);
    };
    using Result = std::invoke_result_t<Work, sql::Database&>;
    if constexpr (std::is_void_v<Result>) {
        target.call(0, true, work);
        durable();
    } else {
        Result result = target.call(0, true, work);
        durable();
        return result;
    }
}

std::int64_t ChatShards::add(const MessageRow& message, const std::vector<MailboxEntry>& parties,
                             const std::function<std::string(std::int64_t)>& makeRecord) {
    if (parties.empty()) throw StoreError("a message without parties");
    int index = shardOfParties(parties, count());
    MessageRow stored = message;
    // The serial is shared by all shards, so ids grow in the order of adding across them, which
    // lets merged lists be sorted by id. It is spent even if makeRecord throws; the id is then
    // skipped, not given again.
    stored.id = chatMessageId(nextSerial_++, index);
    stored.record = makeRecord(stored.id);
    std::vector<MailboxEntry> rows = rowsOf(parties);
    // An estimate for the bound on the shard's queue: a record of 1000 bytes with 3 rows counts as
    // 1768.
    std::size_t bytes = stored.record.size() + 256 * rows.size();
    std::int64_t id = stored.id;
    // The work owns its data, since a posted task runs after this method has returned. The id was
    // copied before stored is moved from.
    auto insert = [stored = std::move(stored), rows = std::move(rows)](sql::Database& db) {
        chat::insert(db, stored, rows);
    };
    if (batch_ != 0) {
        // Nobody waits here, so a failing insert shows only as a failed batch, through takeWait's
        // function.
        shard(index).post(batch_, std::move(insert), bytes);
    } else {
        write(index, insert);
    }
    return id;
}

// The names alone do not tell a group from an account, so both possible shards are given. When
// they coincide the shard is named once; twice would double historySize and repeat rows in
// history.
std::vector<int> ChatShards::shardsOf(const std::string& account,
                                      const std::string& conversation) const {
    int pair = chatShardOfPair(account, conversation, count());
    int group = chatShardOfGroup(conversation, count());
    if (pair == group) return {pair};
    return {pair, group};
}

std::vector<int> ChatShards::shardsOf(std::int64_t messageId) const {
    // Ids below firstShardedId_ were given before ids carried a shard, so the message may be in
    // any of them.
    if (messageId >= firstShardedId_) {
        int index = shardOfChatMessageId(messageId);
        if (index < count()) return {index};
        return {};  // no id this store gave
    }
    std::vector<int> all;
    for (int index = 0; index < count(); ++index) all.push_back(index);
    return all;
}

std::optional<MessageRow> ChatShards::message(std::int64_t id) {
    for (int index : shardsOf(id)) {
        auto found = read(index, [id](sql::Database& db) { return chat::message(db, id); });
        if (found) return found;
    }
    return std::nullopt;
}

void ChatShards::setDelivered(const std::string& account, std::int64_t messageId, bool delivered) {
    for (int index : shardsOf(messageId)) {
        // Captured by value because a posted task outlives this call. The other methods capture by
        // reference, which holds because they wait for their work.
        auto mark = [account, messageId, delivered](sql::Database& db) {
            chat::setDelivered(db, account, messageId, delivered);
        };
        if (batch_ != 0) {
            shard(index).post(batch_, mark, account.size() + 64);
        } else {
            write(index, mark);
        }
    }
}

std::int64_t ChatShards::bytesSentBy(const std::string& origin) {
    std::int64_t bytes = 0;
    for (int index = 0; index < count(); ++index) {
        bytes += read(index, [&](sql::Database& db) { return chat::bytesSentBy(db, origin); });
    }
    return bytes;
}

std::vector<MessageRow> ChatShards::undelivered(const std::string& account, std::int64_t afterId,
                                                int limit) {
    std::vector<MessageRow> merged;
    for (int index = 0; index < count(); ++index) {
        // Each shard is asked for the full limit, as the lowest ids may all be in one. With limit
        // 2 and parts {4, 9} and {5, 7}, the result is {4, 5}.
        std::vector<MessageRow> part = read(index, [&](sql::Database& db) {
            return chat::undelivered(db, account, afterId, limit);
        });
        std::move(part.begin(), part.end(), std::back_inserter(merged));
    }
    std::sort(merged.begin(), merged.end(),
              [](const MessageRow& a, const MessageRow& b) { return a.id < b.id; });
    if (merged.size() > std::size_t(std::max(limit, 0))) merged.resize(std::size_t(limit));
    return merged;
}

bool ChatShards::markRead(const std::string& account, std::int64_t messageId) {
    bool changed = false;
    for (int index : shardsOf(messageId)) {
        // The write stands before the ||, so it runs in every shard asked; the other way round,
        // the first change would skip the rest.
        changed =
            write(index,
                  [&](sql::Database& db) { return chat::markRead(db, account, messageId); }) ||
            changed;
    }
    return changed;
}

bool ChatShards::withdraw(const std::string& origin, std::int64_t messageId,
                          std::vector<std::string>& parties) {
    bool changed = false;
    for (int index : shardsOf(messageId)) {
        changed = write(index,
                        [&](sql::Database& db) {
                            // The writer thread works on the caller's own vector, while the caller
                            // is blocked until the work is done.
                            return chat::withdraw(db, origin, messageId, parties);
                        }) ||
                  changed;
    }
    return changed;
}

std::vector<MessageRow> ChatShards::history(const std::string& account,
                                            const std::string& conversation,
                                            HistoryDirection direction, std::int64_t fromId,
                                            int count) {
    std::vector<MessageRow> merged;
    for (int index : shardsOf(account, conversation)) {
        std::vector<MessageRow> part = read(index, [&](sql::Database& db) {
            return chat::history(db, account, conversation, direction, fromId, count);
        });
        std::move(part.begin(), part.end(), std::back_inserter(merged));
    }
    bool older = direction == HistoryDirection::Older;
    // The order follows the direction, so that the cut below keeps the right end: for Older with
    // count 2, parts {90, 70} and {80} give {90, 80}.
    std::sort(merged.begin(), merged.end(), [older](const MessageRow& a, const MessageRow& b) {
        return older ? a.id > b.id : a.id < b.id;
    });
    if (merged.size() > std::size_t(std::max(count, 0))) merged.resize(std::size_t(count));
    return merged;
}

int ChatShards::historySize(const std::string& account, const std::string& conversation) {
    int size = 0;
    for (int index : shardsOf(account, conversation)) {
        size += read(
            index, [&](sql::Database& db) { return chat::historySize(db, account, conversation); });
    }
    return size;
}

int ChatShards::hideHistory(const std::string& account, const std::string& conversation,
                            const std::vector<std::int64_t>& ids) {
    int hidden = 0;
    for (int index : shardsOf(account, conversation)) {
        // Each shard gets the whole id list, and the counts are added up.
        hidden += write(index, [&](sql::Database& db) {
            return chat::hideHistory(db, account, conversation, ids);
        });
    }
    return hidden;
}

std::vector<MailboxRow> ChatShards::latestPerConversation(const std::string& account) {
    std::vector<MailboxRow> merged;
    // An account's conversations are hashed to any shard, so all are asked; the sort then puts the
    // newest message first.
    for (int index = 0; index < count(); ++index) {
        std::vector<MailboxRow> part = read(
            index, [&](sql::Database& db) { return chat::latestPerConversation(db, account); });
        std::move(part.begin(), part.end(), std::back_inserter(merged));
    }
    std::stable_sort(merged.begin(), merged.end(), [](const MailboxRow& a, const MailboxRow& b) {
        return a.message.id > b.message.id;
    });
    return merged;
}

void ChatShards::forgetAccount(const std::string& account) {
    for (int index = 0; index < count(); ++index) {
        // Outside a batch, one shard's write is durable before the next shard is asked, and a
        // failure ends the loop there.
        write(index, [&](sql::Database& db) { chat::forgetAccount(db, account); });
    }
}

}  // namespace imserver
