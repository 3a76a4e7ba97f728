/*
 * Stores and reads messages, each party's mailbox, conversation settings and SMS. Chat calls go to
 * shards_ when it is set and otherwise run on db_. In a batch, delivery marks and the
 * conversations' totals can be held in memory and written together by writeMarks() and
 * writeTotals(). A read that depends on them must therefore write them first or add the pending
 * amounts to what the database gives.
 */
#include "store/SqlStore.h"

#include <algorithm>
#include <map>

#include "imserver/store/StoreError.h"
#include "store/ChatTables.h"
#include "store/PgDialect.h"

namespace imserver {

namespace {

ConversationRow readConversation(const sql::Statement& row) {
    ConversationRow conversation;
    conversation.account = row.text(0);
    conversation.conversation = row.text(1);
    conversation.type = std::uint32_t(row.int64(2));
    conversation.topTime = row.int64(3);
    conversation.topState = int(row.int64(4));
    conversation.deletedUpTo = row.int64(5);
    return conversation;
}

SmsRow readSms(const sql::Statement& row) {
    SmsRow sms;
    sms.id = row.int64(0);
    sms.origin = row.text(1);
    sms.clientMsgId = row.text(2);
    sms.bindNo = row.text(3);
    sms.receivers = row.text(4);
    sms.content = row.text(5);
    sms.sendTime = row.text(6);
    sms.needReceipt = row.int64(7) != 0;
    return sms;
}

}  // namespace

// SQLite keeps its chats in shards (ChatShards); PostgreSQL in its one
// database, which several nodes share, each chat one statement.
std::int64_t SqlStore::addMessage(const MessageRow& message,
                                  const std::vector<MailboxEntry>& parties,
                                  const std::function<std::string(std::int64_t)>& makeRecord) {
    // The check stands here because the way through the shards opens no Write on this store; the
    // other sharded changes below do the same.
    refuseIfReadOnly();
    if (shards_) return shards_->add(message, parties, makeRecord);
    return addMessageInOneStatement(message, parties, makeRecord);
}

// The message and its mailbox rows in one statement that nothing waits
// for: the id comes from the node (MessageIds), so the record is made first.
// The conversations' totals are kept for the batch's end (ConversationTotals)
// or, outside a batch, changed by the same statement.
std::int64_t SqlStore::addMessageInOneStatement(
    const MessageRow& message, const std::vector<MailboxEntry>& parties,
    const std::function<std::string(std::int64_t)>& makeRecord) {
    Write write(*this, true);
    // Asked once and kept, because the text of the statement, the numbering of its parameters and
    // the counting after it must all follow the same choice.
    bool keptTotals = keepsTotals();
    std::int64_t id = messageIds_->next();
    // The id is already known, so the record can contain it and no second statement is needed to
    // fill it in.
    std::string record = makeRecord(id);
    std::string sql =
        "WITH m AS (INSERT INTO messages(id, chat_type, origin, target, group_id, utc, record) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id), "
        "p(account, conversation, conversation_type, delivered, is_read) AS (VALUES ";
    // Parameters 1 to 7 belong to the message. When the statement also changes the totals, 8 is
    // the record's size and the parties start at 9, five parameters each: two parties take 9 to 13
    // and 14 to 18. With kept totals they start at 8.
    const int firstParty = keptTotals ? 8 : 9;
    int index = firstParty;
    for (std::size_t i = 0; i < parties.size(); ++i) {
        sql += i > 0 ? ", (" : "(";
        for (int column = 0; column < 5; ++column) {
            if (column > 0) sql += ", ";
            sql += "?" + std::to_string(index++);
        }
        sql += ")";
    }
    // m has exactly one row, so joining it to p gives each party the new message's id. A party
    // listed twice conflicts with its own first row and is skipped.
    const char* mailboxRows =
        "INSERT INTO mailbox(account, message_id, conversation, conversation_type, "
        "delivered, is_read) SELECT p.account, m.id, p.conversation, p.conversation_type, "
        "p.delivered, p.is_read FROM m, p ON CONFLICT DO NOTHING";
    // In the second form, RETURNING yields only the mailbox rows really inserted, so a party
    // listed twice is counted once. For a record of 300 bytes from A to B, A's conversation gains
    // 1 visible message and 300 sent bytes, B's gains 1 and 0.
    if (keptTotals) {
        sql += std::string(") ") + mailboxRows;
    } else {
        // The sender's row is new with the message: it adds the record's bytes.
        sql += std::string("), b AS (") + mailboxRows +
               " RETURNING account, conversation) "
               "INSERT INTO mailbox_conversations(account, conversation, visible, sent_bytes) "
               "SELECT account, conversation, 1, CASE WHEN account = ?3 THEN ?8 ELSE 0 END "
               "FROM b ON CONFLICT(account, conversation) DO UPDATE SET "
               "visible = mailbox_conversations.visible + 1, "
               "sent_bytes = mailbox_conversations.sent_bytes + excluded.sent_bytes";
    }
    auto insert = db_.prepare(sql, id, message.chatType, message.origin, message.target,
                              message.groupId, message.utc, record);
    // Parameter 8 is the size only in the form that changes the totals; with kept totals the same
    // number is the first party's account.
    if (!keptTotals) insert.bind(8, std::int64_t(record.size()));
    // Starts again from the same number and must go through the parties and their five columns in
    // the order in which the placeholders were written.
    index = firstParty;
    for (const MailboxEntry& party : parties) {
        insert.bind(index, party.account);
        insert.bind(index + 1, party.conversation);
        insert.bind(index + 2, party.conversationType);
        insert.bind(index + 3, party.delivered);
        insert.bind(index + 4, party.read);
        index += 5;
    }
    insert.runDeferred();
    if (keptTotals) {
        // A party named twice has one mailbox row: the first.
        std::vector<const std::string*> counted;
        for (const MailboxEntry& party : parties) {
            bool seen = false;
            for (const std::string* account : counted) seen = seen || *account == party.account;
            if (seen) continue;
            counted.push_back(&party.account);
            // The same amounts as the statement adds outside a batch: one visible message for each
            // party, and the record's bytes for the sender alone. The two places must be changed
            // together.
            totals_.add(party.account, party.conversation, 1,
                        party.account == message.origin ? std::int64_t(record.size()) : 0);
        }
    }
    write.done();
    return id;
}

// The kept changes of the conversations' totals, in one statement that takes
// the rows in the order of their keys; nothing waits for it.
void SqlStore::writeTotals() {
    if (totals_.empty()) return;
    std::vector<std::string> accounts, conversations;
    std::vector<std::int64_t> visible, sentBytes;
    // The four lists run in parallel: element i of each describes the same conversation, and
    // unnest() turns them back into rows.
    for (const auto& [key, change] : totals_.take(depth_ > 0)) {
        accounts.push_back(key.first);
        conversations.push_back(key.second);
        visible.push_back(change.visible);
        sentBytes.push_back(change.sentBytes);
    }
    // The changes are added to the stored numbers: 3 more visible on a stored 10 gives 13. The
    // fixed order makes nodes that update the same conversations lock the rows in the same
    // sequence, so they cannot block each other in a circle. PostgreSQL rejects an upsert that
    // meets one row twice, so each key may occur only once.
    db_.prepare(
           "INSERT INTO mailbox_conversations(account, conversation, visible, sent_bytes) "
           "SELECT * FROM unnest(?1::text[], ?2::text[], ?3::bigint[], ?4::bigint[]) "
           "ORDER BY 1, 2 ON CONFLICT(account, conversation) DO UPDATE SET "
           "visible = mailbox_conversations.visible + excluded.visible, "
           "sent_bytes = mailbox_conversations.sent_bytes + excluded.sent_bytes",
           sql::toPostgresqlArray(accounts), sql::toPostgresqlArray(conversations),
           sql::toPostgresqlArray(visible), sql::toPostgresqlArray(sentBytes))
        .runDeferred();
}

std::optional<MessageRow> SqlStore::message(std::int64_t id) {
    if (shards_) return shards_->message(id);
    return chat::message(db_, id);
}

void SqlStore::markDelivered(const std::string& account, std::int64_t messageId) {
    mark(account, messageId, true);
}

void SqlStore::markUndelivered(const std::string& account, std::int64_t messageId) {
    mark(account, messageId, false);
}

// In a batch the mark is only noted, and a later one for the same account and message replaces it:
// delivered followed by undelivered ends in a single update to undelivered.
void SqlStore::mark(const std::string& account, std::int64_t messageId, bool delivered) {
    if (!batching_) {
        setDelivered(account, messageId, delivered);
        return;
    }
    marks_[MarkKey(account, messageId)] = delivered;
}

void SqlStore::setDelivered(const std::string& account, std::int64_t messageId, bool delivered) {
    if (shards_) {
        refuseIfReadOnly();
        shards_->setDelivered(account, messageId, delivered);
        return;
    }
    Write write(*this, true);
    db_.prepare("UPDATE mailbox SET delivered = ?3 WHERE account = ?1 AND message_id = ?2", account,
                messageId, delivered)
        .runDeferred();
    write.done();
}

// Writes the noted marks, together with those that failed earlier. If a write throws, marks_ has
// not been cleared yet, so the marks are still there for the next call.
void SqlStore::writeMarks() {
    {
        std::lock_guard<std::mutex> lock(marksFailedMutex_);
        // emplace() does not replace an existing key, so a failed mark returns only if no newer
        // one was noted for the same message. If delivered failed and undelivered was noted since,
        // undelivered stands.
        for (const auto& [key, delivered] : marksFailed_) marks_.emplace(key, delivered);
        marksFailed_.clear();
    }
    if (marks_.empty()) return;
    if (shards_) {
        for (const auto& [key, delivered] : marks_) setDelivered(key.first, key.second, delivered);
    } else {
        // Spans the whole loop; the Write that each setDelivered() opens is nested in it.
        Write write(*this, true);
        for (const auto& [key, delivered] : marks_) setDelivered(key.first, key.second, delivered);
        write.done();
    }
    for (auto& [key, delivered] : marks_) marksWritten_[key] = delivered;
    marks_.clear();
}

std::int64_t SqlStore::bytesStoredBy(const std::string& origin) {
    if (shards_) return shards_->bytesSentBy(origin);
    // In a batch the table lags behind by the bytes still held: 5000 stored and 300 pending give
    // 5300.
    return chat::bytesSentBy(db_, origin) + totals_.pendingSentBytes(origin);
}

std::vector<MessageRow> SqlStore::undelivered(const std::string& account, std::int64_t afterId,
                                              int limit) {
    // Messages marked delivered earlier in this batch would otherwise still count as undelivered
    // and be returned again.
    writeMarks();
    if (shards_) return shards_->undelivered(account, afterId, limit);
    return chat::undelivered(db_, account, afterId, limit);
}

bool SqlStore::markRead(const std::string& account, std::int64_t messageId) {
    if (shards_) {
        refuseIfReadOnly();
        return shards_->markRead(account, messageId);
    }
    Write write(*this);
    bool changed = chat::markRead(db_, account, messageId);
    write.done();
    return changed;
}

bool SqlStore::withdraw(const std::string& origin, std::int64_t messageId,
                        std::vector<std::string>& parties) {
    // Emptied first, so names from an earlier call cannot pass for parties of this message.
    parties.clear();
    if (shards_) {
        refuseIfReadOnly();
        return shards_->withdraw(origin, messageId, parties);
    }
    Write write(*this);
    // totals_ is handed over only while totals are being kept, by the same test that
    // addMessageInOneStatement() uses; otherwise the null pointer says that there is nothing to
    // keep them in.
    bool changed =
        chat::withdraw(db_, origin, messageId, parties, keepsTotals() ? &totals_ : nullptr);
    write.done();
    return changed;
}

std::vector<MessageRow> SqlStore::history(const std::string& account,
                                          const std::string& conversation,
                                          HistoryDirection direction, std::int64_t fromId,
                                          int count) {
    if (shards_) return shards_->history(account, conversation, direction, fromId, count);
    return chat::history(db_, account, conversation, direction, fromId, count);
}

int SqlStore::historySize(const std::string& account, const std::string& conversation) {
    if (shards_) return shards_->historySize(account, conversation);
    // Adds what the batch has not written yet: 40 stored and 2 pending give 42.
    return chat::historySize(db_, account, conversation) +
           int(totals_.pending(account, conversation).visible);
}

int SqlStore::hideHistory(const std::string& account, const std::string& conversation,
                          const std::vector<std::int64_t>& ids) {
    if (shards_) {
        refuseIfReadOnly();
        return shards_->hideHistory(account, conversation, ids);
    }
    writeTotals();  // before they are changed here
    Write write(*this);
    int hidden = chat::hideHistory(db_, account, conversation, ids);
    write.done();
    return hidden;
}

// Gives each conversation's latest message, except where the account has deleted the conversation
// up to that message or beyond. Without shards the query can see the deletions itself; with shards
// they lie in another database, so the rows are filtered here.
std::vector<MailboxRow> SqlStore::latestPerConversation(const std::string& account) {
    writeMarks();
    if (!shards_) {
        writeTotals();  // a conversation new in this batch has its row
        return chat::latestPerConversationShown(db_, account);
    }
    // The conversations' deletions are kept in the main database.
    std::map<std::string, std::int64_t> deletedUpTo;
    for (const ConversationRow& row : conversations(account)) {
        // Zero means that nothing was deleted, so such conversations need no entry and pass the
        // filter.
        if (row.deletedUpTo != 0) deletedUpTo[row.conversation] = row.deletedUpTo;
    }
    std::vector<MailboxRow> rows = shards_->latestPerConversation(account);
    // The limit is inclusive: with a conversation deleted up to 120, a latest message 120 is
    // dropped and 121 is shown, which brings the conversation back once something new arrives.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const MailboxRow& row) {
                                  auto deleted = deletedUpTo.find(row.entry.conversation);
                                  return deleted != deletedUpTo.end() &&
                                         row.message.id <= deleted->second;
                              }),
               rows.end());
    return rows;
}

std::optional<ConversationRow> SqlStore::conversation(const std::string& account,
                                                      const std::string& id) {
    if (batching_) {
        // One read for all of the account's: the recent list asks for each.
        auto read = conversationsRead_.find(account);
        if (read == conversationsRead_.end()) {
            std::map<std::string, ConversationRow> rows;
            for (ConversationRow& row : conversations(account)) {
                // The key is copied before the row is moved from, because a pair builds its first
                // member before its second.
                rows.emplace(row.conversation, std::move(row));
            }
            read = conversationsRead_.emplace(account, std::move(rows)).first;
        }
        // The map holds all of the account's rows, so an id missing from it is answered as not
        // found without another query.
        auto row = read->second.find(id);
        if (row == read->second.end()) return std::nullopt;
        return row->second;
    }
    auto statement = db_.prepare(
        "SELECT account, conversation, type, top_time, top_state, deleted_up_to "
        "FROM conversations WHERE account = ?1 AND conversation = ?2",
        account, id);
    if (!statement.step()) return std::nullopt;
    return readConversation(statement);
}

// Replaces every setting of the conversation, so a caller that changes one must pass the others as
// they are. A row with deletedUpTo left at 0 would bring deleted messages back into the recent
// list.
void SqlStore::putConversation(const ConversationRow& row) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO conversations(account, conversation, type, top_time, top_state, "
           "deleted_up_to) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
           "ON CONFLICT(account, conversation) DO UPDATE SET type = ?3, top_time = ?4, "
           "top_state = ?5, deleted_up_to = ?6",
           row.account, row.conversation, row.type, row.topTime, row.topState, row.deletedUpTo)
        .run();
    write.done();
}

std::vector<ConversationRow> SqlStore::conversations(const std::string& account) {
    auto statement = db_.prepare(
        "SELECT account, conversation, type, top_time, top_state, deleted_up_to "
        "FROM conversations WHERE account = ?1 ORDER BY conversation",
        account);
    std::vector<ConversationRow> rows;
    while (statement.step()) rows.push_back(readConversation(statement));
    return rows;
}

std::int64_t SqlStore::addSms(const SmsRow& sms) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO sms(origin, client_msg_id, bind_no, receivers, content, send_time, "
           "need_receipt) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
           sms.origin, sms.clientMsgId, sms.bindNo, sms.receivers, sms.content, sms.sendTime,
           sms.needReceipt)
        .run();
    // Must follow the INSERT directly: another insert on this connection would change the id it
    // reports.
    std::int64_t id = db_.lastInsertId();
    write.done();
    return id;
}

// The columns stand in the order in which readSms() takes them. An origin without SMS gives an
// empty list.
std::vector<SmsRow> SqlStore::smsOf(const std::string& origin) {
    auto statement = db_.prepare(
        "SELECT id, origin, client_msg_id, bind_no, receivers, content, send_time, need_receipt "
        "FROM sms WHERE origin = ?1 ORDER BY id",
        origin);
    std::vector<SmsRow> rows;
    while (statement.step()) rows.push_back(readSms(statement));
    return rows;
}

}  // namespace imserver
