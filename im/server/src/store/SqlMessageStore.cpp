#include "store/SqlStore.h"

#include <limits>

#include "imserver/store/StoreError.h"
#include "store/PgDialect.h"

namespace imserver {

namespace {

constexpr const char* kMessageColumns =
    "m.id, m.chat_type, m.origin, m.target, m.group_id, m.utc, m.record, m.withdrawn";

MessageRow readMessage(const sql::Statement& row) {
    MessageRow message;
    message.id = row.int64(0);
    message.chatType = std::uint32_t(row.int64(1));
    message.origin = row.text(2);
    message.target = row.text(3);
    message.groupId = row.text(4);
    message.utc = row.int64(5);
    message.record = row.text(6);
    message.withdrawn = row.int64(7) != 0;
    return message;
}

std::vector<MessageRow> readMessages(sql::Statement& statement) {
    std::vector<MessageRow> messages;
    while (statement.step()) messages.push_back(readMessage(statement));
    return messages;
}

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

std::int64_t SqlStore::addMessage(const MessageRow& message,
                                  const std::vector<MailboxEntry>& parties,
                                  const std::function<std::string(std::int64_t)>& makeRecord) {
    if (db_.dialect() == sql::Dialect::Postgresql) {
        return addMessageInOneStatement(message, parties, makeRecord);
    }
    Write write(*this, true);
    // The record carries the message's own id: take the id the table would
    // give next (ids are never reused) and write the row once.
    auto next = db_.prepare(
        "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0) + 1");
    next.step();
    std::int64_t id = next.int64(0);
    std::string record = makeRecord(id);
    db_.prepare(
           "INSERT INTO messages(id, chat_type, origin, target, group_id, utc, record) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
           id, message.chatType, message.origin, message.target, message.groupId, message.utc,
           record)
        .run();
    for (const MailboxEntry& party : parties) {
        db_.prepare(
               "INSERT INTO mailbox(account, message_id, conversation, conversation_type, "
               "delivered, is_read) VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING",
               party.account, id, party.conversation, party.conversationType, party.delivered,
               party.read)
            .run();
        if (db_.changes() == 0) continue;
        std::int64_t sent = party.account == message.origin ? std::int64_t(record.size()) : 0;
        db_.prepare(
               "INSERT INTO mailbox_conversations(account, conversation, visible, sent_bytes) "
               "VALUES(?1, ?2, 1, ?3) ON CONFLICT(account, conversation) "
               "DO UPDATE SET visible = mailbox_conversations.visible + 1, "
               "sent_bytes = mailbox_conversations.sent_bytes + ?3",
               party.account, party.conversation, sent)
            .run();
    }
    write.done();
    return id;
}

// The message and its mailbox rows in one statement that nothing waits
// for: the id comes from the node (MessageIds), so the record is made first.
// The conversations' totals are kept for the batch's end (ConversationTotals)
// or, outside a batch, changed by the same statement.
std::int64_t SqlStore::addMessageInOneStatement(
    const MessageRow& message, const std::vector<MailboxEntry>& parties,
    const std::function<std::string(std::int64_t)>& makeRecord) {
    Write write(*this, true);
    bool keptTotals = keepsTotals();
    std::int64_t id = messageIds_->next();
    std::string record = makeRecord(id);
    std::string sql =
        "WITH m AS (INSERT INTO messages(id, chat_type, origin, target, group_id, utc, record) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id), "
        "p(account, conversation, conversation_type, delivered, is_read) AS (VALUES ";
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
    const char* mailboxRows =
        "INSERT INTO mailbox(account, message_id, conversation, conversation_type, "
        "delivered, is_read) SELECT p.account, m.id, p.conversation, p.conversation_type, "
        "p.delivered, p.is_read FROM m, p ON CONFLICT DO NOTHING";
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
    if (!keptTotals) insert.bind(8, std::int64_t(record.size()));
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
    for (const auto& [key, change] : totals_.take(depth_ > 0)) {
        accounts.push_back(key.first);
        conversations.push_back(key.second);
        visible.push_back(change.visible);
        sentBytes.push_back(change.sentBytes);
    }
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
    auto statement = db_.prepare(
        std::string("SELECT ") + kMessageColumns + " FROM messages m WHERE m.id = ?1", id);
    if (!statement.step()) return std::nullopt;
    return readMessage(statement);
}

void SqlStore::markDelivered(const std::string& account, std::int64_t messageId) {
    mark(account, messageId, true);
}

void SqlStore::markUndelivered(const std::string& account, std::int64_t messageId) {
    mark(account, messageId, false);
}

void SqlStore::mark(const std::string& account, std::int64_t messageId, bool delivered) {
    if (!batching_) {
        setDelivered(account, messageId, delivered);
        return;
    }
    marks_[MarkKey(account, messageId)] = delivered;
}

void SqlStore::setDelivered(const std::string& account, std::int64_t messageId, bool delivered) {
    Write write(*this, true);
    db_.prepare("UPDATE mailbox SET delivered = ?3 WHERE account = ?1 AND message_id = ?2", account,
                messageId, delivered)
        .runDeferred();
    write.done();
}

void SqlStore::writeMarks() {
    {
        std::lock_guard<std::mutex> lock(marksFailedMutex_);
        for (const auto& [key, delivered] : marksFailed_) marks_.emplace(key, delivered);
        marksFailed_.clear();
    }
    if (marks_.empty()) return;
    Write write(*this, true);
    for (const auto& [key, delivered] : marks_) setDelivered(key.first, key.second, delivered);
    write.done();
    for (auto& [key, delivered] : marks_) marksWritten_[key] = delivered;
    marks_.clear();
}

std::int64_t SqlStore::bytesStoredBy(const std::string& origin) {
    // Kept per conversation of the sender's own mailbox.
    auto statement = db_.prepare(
        "SELECT COALESCE(SUM(sent_bytes), 0) FROM mailbox_conversations WHERE account = ?1",
        origin);
    return (statement.step() ? statement.int64(0) : 0) + totals_.pendingSentBytes(origin);
}

std::vector<MessageRow> SqlStore::undelivered(const std::string& account, std::int64_t afterId,
                                              int limit) {
    writeMarks();
    auto statement =
        db_.prepare(std::string("SELECT ") + kMessageColumns +
                        " FROM mailbox b JOIN messages m ON m.id = b.message_id "
                        "WHERE b.account = ?1 AND b.delivered = 0 AND m.withdrawn = 0 "
                        "AND b.message_id > ?2 AND m.id > ?2 ORDER BY b.message_id LIMIT ?3",
                    account, afterId, limit);
    return readMessages(statement);
}

bool SqlStore::markRead(const std::string& account, std::int64_t messageId) {
    Write write(*this);
    db_.prepare(
           "UPDATE mailbox SET is_read = 1 WHERE account = ?1 AND message_id = ?2 "
           "AND is_read = 0",
           account, messageId)
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

bool SqlStore::withdraw(const std::string& origin, std::int64_t messageId,
                        std::vector<std::string>& parties) {
    Write write(*this);
    db_.prepare("UPDATE messages SET withdrawn = 1 WHERE id = ?1 AND origin = ?2 AND withdrawn = 0",
                messageId, origin)
        .run();
    bool changed = db_.changes() > 0;
    parties.clear();
    if (changed) {
        // The message leaves the visible count of every mailbox still showing it.
        std::vector<std::pair<std::string, std::string>> showing;
        auto statement = db_.prepare(
            "SELECT account, conversation, hidden FROM mailbox WHERE message_id = ?1 "
            "ORDER BY account",
            messageId);
        while (statement.step()) {
            if (statement.text(0) != origin) parties.push_back(statement.text(0));
            if (statement.int64(2) == 0) showing.emplace_back(statement.text(0), statement.text(1));
        }
        for (const auto& [account, conversation] : showing) {
            if (keepsTotals()) {
                totals_.add(account, conversation, -1, 0);
                continue;
            }
            db_.prepare(
                   "UPDATE mailbox_conversations SET visible = visible - 1 "
                   "WHERE account = ?1 AND conversation = ?2",
                   account, conversation)
                .run();
        }
    }
    write.done();
    return changed;
}

std::vector<MessageRow> SqlStore::history(const std::string& account,
                                          const std::string& conversation,
                                          HistoryDirection direction, std::int64_t fromId,
                                          int count) {
    // Keyset paging along mailbox_visible: the page starts at the index
    // entry next to fromId and reads no further than it returns (and the
    // rare withdrawn messages it skips). The bound is given on both sides
    // of the join, so that a merge join (PostgreSQL's choice for a long
    // conversation) starts there in messages too.
    bool older = direction == HistoryDirection::Older;
    std::string sql = std::string("SELECT ") + kMessageColumns +
                      " FROM mailbox b JOIN messages m ON m.id = b.message_id "
                      "WHERE b.account = ?1 AND b.conversation = ?2 AND b.hidden = 0 "
                      "AND m.withdrawn = 0 ";
    sql += older ? "AND b.message_id < ?3 AND m.id < ?3 ORDER BY b.message_id DESC"
                 : "AND b.message_id > ?3 AND m.id > ?3 ORDER BY b.message_id ASC";
    sql += " LIMIT ?4";
    if (older && fromId == 0) fromId = std::numeric_limits<std::int64_t>::max();
    auto statement = db_.prepare(sql, account, conversation, fromId, count);
    return readMessages(statement);
}

int SqlStore::historySize(const std::string& account, const std::string& conversation) {
    auto statement = db_.prepare(
        "SELECT visible FROM mailbox_conversations WHERE account = ?1 AND conversation = ?2",
        account, conversation);
    return int((statement.step() ? statement.int64(0) : 0) +
               totals_.pending(account, conversation).visible);
}

int SqlStore::hideHistory(const std::string& account, const std::string& conversation,
                          const std::vector<std::int64_t>& ids) {
    writeTotals();  // before they are changed here
    Write write(*this);
    int hidden = 0;
    if (ids.empty()) {
        db_.prepare(
               "UPDATE mailbox SET hidden = 1 WHERE account = ?1 AND conversation = ?2 "
               "AND hidden = 0",
               account, conversation)
            .run();
        hidden = db_.changes();
        db_.prepare(
               "UPDATE mailbox_conversations SET visible = 0 "
               "WHERE account = ?1 AND conversation = ?2",
               account, conversation)
            .run();
    } else {
        for (std::int64_t id : ids) {
            db_.prepare(
                   "UPDATE mailbox SET hidden = 1 WHERE account = ?1 AND conversation = ?2 "
                   "AND message_id = ?3 AND hidden = 0",
                   account, conversation, id)
                .run();
            if (db_.changes() == 0) continue;
            ++hidden;
            // A withdrawn message had already left the count.
            db_.prepare(
                   "UPDATE mailbox_conversations SET visible = visible - 1 "
                   "WHERE account = ?1 AND conversation = ?2 "
                   "AND EXISTS(SELECT 1 FROM messages WHERE id = ?3 AND withdrawn = 0)",
                   account, conversation, id)
                .run();
        }
    }
    write.done();
    return hidden;
}

std::vector<MailboxRow> SqlStore::latestPerConversation(const std::string& account) {
    writeMarks();
    writeTotals();  // a conversation new in this batch has its row
    // One step per conversation of the account (mailbox_conversations),
    // each reading the newest visible entry of mailbox_visible.
    auto statement = db_.prepare(
        std::string("SELECT ") + kMessageColumns +
            ", b.conversation, b.conversation_type, b.delivered, b.is_read "
            "FROM mailbox_conversations k "
            "JOIN mailbox b ON b.account = k.account AND b.message_id = ("
            "  SELECT b2.message_id FROM mailbox b2 JOIN messages m2 ON m2.id = b2.message_id"
            "  WHERE b2.account = k.account AND b2.conversation = k.conversation"
            "  AND b2.hidden = 0 AND m2.withdrawn = 0 ORDER BY b2.message_id DESC LIMIT 1) "
            "JOIN messages m ON m.id = b.message_id "
            "LEFT JOIN conversations c ON c.account = k.account AND c.conversation = "
            "k.conversation "
            "WHERE k.account = ?1 AND b.message_id > COALESCE(c.deleted_up_to, 0) "
            "ORDER BY m.id DESC",
        account);
    std::vector<MailboxRow> rows;
    while (statement.step()) {
        MailboxRow row;
        row.message = readMessage(statement);
        row.entry.account = account;
        row.entry.conversation = statement.text(8);
        row.entry.conversationType = std::uint32_t(statement.int64(9));
        row.entry.delivered = statement.int64(10) != 0;
        row.entry.read = statement.int64(11) != 0;
        rows.push_back(std::move(row));
    }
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
                rows.emplace(row.conversation, std::move(row));
            }
            read = conversationsRead_.emplace(account, std::move(rows)).first;
        }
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
    std::int64_t id = db_.lastInsertId();
    write.done();
    return id;
}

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
