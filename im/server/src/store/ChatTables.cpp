/*
 * Runs the SQL that stores, reads, marks, withdraws and hides chat messages. A message is one row
 * of messages and one mailbox row per party, while mailbox_conversations keeps a running count of
 * visible messages and a sum of sent bytes per account and conversation. A message is visible to
 * an account while its mailbox row is not hidden and the message is not withdrawn. insert raises
 * the count and withdraw and hideHistory lower it, in separate statements that have to commit
 * together.
 */
#include "store/ChatTables.h"

#include <limits>
#include <utility>

namespace imserver::chat {

namespace {

// readMessage reads these by position as columns 0 to 7, so both change together, and what a query
// selects beyond them starts at column 8.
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

// The four mailbox columns of kLatestSelect follow the message's eight, hence 8 to 11. The account
// is not selected, so it must be the one the query was bound to.
std::vector<MailboxRow> readLatest(sql::Statement& statement, const std::string& account) {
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

// One step per conversation of the account (mailbox_conversations), each
// reading the newest visible entry of mailbox_visible.
constexpr const char* kLatestSelect =
    ", b.conversation, b.conversation_type, b.delivered, b.is_read "
    "FROM mailbox_conversations k "
    "JOIN mailbox b ON b.account = k.account AND b.message_id = ("
    "  SELECT b2.message_id FROM mailbox b2 JOIN messages m2 ON m2.id = b2.message_id"
    "  WHERE b2.account = k.account AND b2.conversation = k.conversation"
    "  AND b2.hidden = 0 AND m2.withdrawn = 0 ORDER BY b2.message_id DESC LIMIT 1) "
    "JOIN messages m ON m.id = b.message_id ";

}  // namespace

// The upserts create a conversation's totals row at its first message and add to it afterwards;
// message.withdrawn is not written. Example: a record of 120 bytes from A to B adds 1 visible and
// 120 bytes to A's totals, 1 visible and 0 bytes to B's.
void insert(sql::Database& db, const MessageRow& message, const std::vector<MailboxEntry>& rows) {
    db.prepare(
          "INSERT INTO messages(id, chat_type, origin, target, group_id, utc, record) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          message.id, message.chatType, message.origin, message.target, message.groupId,
          message.utc, message.record)
        .run();
    // The sender's row is new with the message: it adds the record's bytes.
    auto sent = [&](const MailboxEntry& party) {
        return party.account == message.origin ? std::int64_t(message.record.size()) : 0;
    };
    if (rows.size() == 2) {
        // A chat between two: both rows and both totals in one statement each.
        const MailboxEntry& a = rows[0];
        const MailboxEntry& b = rows[1];
        db.prepare(
              "INSERT INTO mailbox(account, message_id, conversation, conversation_type, "
              "delivered, is_read) VALUES(?1, ?2, ?3, ?4, ?5, ?6), (?7, ?2, ?8, ?9, ?10, ?11)",
              a.account, message.id, a.conversation, a.conversationType, a.delivered, a.read,
              b.account, b.conversation, b.conversationType, b.delivered, b.read)
            .run();
        // excluded stands for the values of the row in conflict, so each of the two rows adds its
        // own bytes.
        db.prepare(
              "INSERT INTO mailbox_conversations(account, conversation, visible, sent_bytes) "
              "VALUES(?1, ?2, 1, ?3), (?4, ?5, 1, ?6) ON CONFLICT(account, conversation) "
              "DO UPDATE SET visible = visible + 1, sent_bytes = sent_bytes + excluded.sent_bytes",
              a.account, a.conversation, sent(a), b.account, b.conversation, sent(b))
            .run();
        return;
    }
    for (const MailboxEntry& party : rows) {
        db.prepare(
              "INSERT INTO mailbox(account, message_id, conversation, conversation_type, "
              "delivered, is_read) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
              party.account, message.id, party.conversation, party.conversationType,
              party.delivered, party.read)
            .run();
        db.prepare(
              "INSERT INTO mailbox_conversations(account, conversation, visible, sent_bytes) "
              "VALUES(?1, ?2, 1, ?3) ON CONFLICT(account, conversation) "
              "DO UPDATE SET visible = visible + 1, sent_bytes = sent_bytes + ?3",
              party.account, party.conversation, sent(party))
            .run();
    }
}

std::optional<MessageRow> message(sql::Database& db, std::int64_t id) {
    auto statement = db.prepare(
        std::string("SELECT ") + kMessageColumns + " FROM messages m WHERE m.id = ?1", id);
    if (!statement.step()) return std::nullopt;
    return readMessage(statement);
}

// The old value is not compared, so repeating a mark already set still returns true while the row
// exists.
bool setDelivered(sql::Database& db, const std::string& account, std::int64_t messageId,
                  bool delivered) {
    db.prepare("UPDATE mailbox SET delivered = ?3 WHERE account = ?1 AND message_id = ?2", account,
               messageId, delivered)
        .run();
    return db.changes() > 0;
}

// Withdrawing and hiding leave sent_bytes as it is, so the sum still covers those messages.
std::int64_t bytesSentBy(sql::Database& db, const std::string& origin) {
    // Kept per conversation of the sender's own mailbox.
    auto statement = db.prepare(
        "SELECT COALESCE(SUM(sent_bytes), 0) FROM mailbox_conversations WHERE account = ?1",
        origin);
    return statement.step() ? statement.int64(0) : 0;
}

// Oldest first and strictly above afterId, so a caller can page by passing the last id it got.
std::vector<MessageRow> undelivered(sql::Database& db, const std::string& account,
                                    std::int64_t afterId, int limit) {
    auto statement =
        db.prepare(std::string("SELECT ") + kMessageColumns +
                       " FROM mailbox b JOIN messages m ON m.id = b.message_id "
                       "WHERE b.account = ?1 AND b.delivered = 0 AND m.withdrawn = 0 "
                       "AND b.message_id > ?2 AND m.id > ?2 ORDER BY b.message_id LIMIT ?3",
                   account, afterId, limit);
    return readMessages(statement);
}

// The condition on is_read lets the change count tell a first reading from a repeat: a second call
// for the same message changes no row and returns false.
bool markRead(sql::Database& db, const std::string& account, std::int64_t messageId) {
    db.prepare(
          "UPDATE mailbox SET is_read = 1 WHERE account = ?1 AND message_id = ?2 "
          "AND is_read = 0",
          account, messageId)
        .run();
    return db.changes() > 0;
}

bool withdraw(sql::Database& db, const std::string& origin, std::int64_t messageId,
              std::vector<std::string>& parties, ConversationTotals* keptTotals) {
    db.prepare("UPDATE messages SET withdrawn = 1 WHERE id = ?1 AND origin = ?2 AND withdrawn = 0",
               messageId, origin)
        .run();
    // An unknown id, an origin that did not send the message and a message already withdrawn all
    // match no row. Stopping here keeps a repeated withdrawal from lowering the visible counts
    // twice.
    if (db.changes() == 0) return false;
    // The message leaves the visible count of every mailbox still showing it.
    std::vector<std::pair<std::string, std::string>> showing;
    auto statement = db.prepare(
        "SELECT account, conversation, hidden FROM mailbox WHERE message_id = ?1 "
        "ORDER BY account",
        messageId);
    while (statement.step()) {
        // A party that hid the message is still listed, but its count was lowered at the hiding,
        // so it stays out of showing.
        if (statement.text(0) != origin) parties.push_back(statement.text(0));
        if (statement.int64(2) == 0) showing.emplace_back(statement.text(0), statement.text(1));
    }
    for (const auto& [account, conversation] : showing) {
        // On this path the database's totals stay unchanged until the caller writes what
        // keptTotals holds. The 0 leaves the sent bytes alone.
        if (keptTotals != nullptr) {
            keptTotals->add(account, conversation, -1, 0);
            continue;
        }
        db.prepare(
              "UPDATE mailbox_conversations SET visible = visible - 1 "
              "WHERE account = ?1 AND conversation = ?2",
              account, conversation)
            .run();
    }
    return true;
}

// fromId itself is not returned. With messages 10, 20 and 30 and count 1, Older from 30 gives 20
// and so does Newer from 10. Older pages run newest first, Newer pages oldest first.
std::vector<MessageRow> history(sql::Database& db, const std::string& account,
                                const std::string& conversation, HistoryDirection direction,
                                std::int64_t fromId, int count) {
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
    // No positive id lies below 0, so for the newest page the bound moves to the highest value.
    // Newer can start from 0 as it is.
    if (older && fromId == 0) fromId = std::numeric_limits<std::int64_t>::max();
    auto statement = db.prepare(sql, account, conversation, fromId, count);
    return readMessages(statement);
}

// Reads the kept count instead of counting mailbox rows. Changes still held in a
// ConversationTotals are not in it.
int historySize(sql::Database& db, const std::string& account, const std::string& conversation) {
    auto statement = db.prepare(
        "SELECT visible FROM mailbox_conversations WHERE account = ?1 AND conversation = ?2",
        account, conversation);
    return statement.step() ? int(statement.int64(0)) : 0;
}

int hideHistory(sql::Database& db, const std::string& account, const std::string& conversation,
                const std::vector<std::int64_t>& ids) {
    if (ids.empty()) {
        db.prepare(
              "UPDATE mailbox SET hidden = 1 WHERE account = ?1 AND conversation = ?2 "
              "AND hidden = 0",
              account, conversation)
            .run();
        // Taken before the next statement replaces the change count. It includes withdrawn
        // messages hidden here, so it can exceed the former visible count.
        int hidden = db.changes();
        db.prepare(
              "UPDATE mailbox_conversations SET visible = 0 "
              "WHERE account = ?1 AND conversation = ?2",
              account, conversation)
            .run();
        return hidden;
    }
    int hidden = 0;
    for (std::int64_t id : ids) {
        db.prepare(
              "UPDATE mailbox SET hidden = 1 WHERE account = ?1 AND conversation = ?2 "
              "AND message_id = ?3 AND hidden = 0",
              account, conversation, id)
            .run();
        // An id given twice, hidden before or of another conversation matches no row and must not
        // lower the count. Example: with 3 visible, hiding 5, 5 and 6, where 6 is withdrawn,
        // returns 2 and leaves 2 visible.
        if (db.changes() == 0) continue;
        ++hidden;
        // A withdrawn message had already left the count.
        db.prepare(
              "UPDATE mailbox_conversations SET visible = visible - 1 "
              "WHERE account = ?1 AND conversation = ?2 "
              "AND EXISTS(SELECT 1 FROM messages WHERE id = ?3 AND withdrawn = 0)",
              account, conversation, id)
            .run();
    }
    return hidden;
}

// When all messages of a conversation are hidden or withdrawn, the subquery gives NULL, the join
// finds no row and the conversation is missing from the list.
std::vector<MailboxRow> latestPerConversation(sql::Database& db, const std::string& account) {
    auto statement = db.prepare(std::string("SELECT ") + kMessageColumns + kLatestSelect +
                                    "WHERE k.account = ?1 ORDER BY m.id DESC",
                                account);
    return readLatest(statement, account);
}

// Comparing the newest visible entry is enough: if it is not above deleted_up_to, no older one is.
// The LEFT JOIN keeps conversations without a settings row, whose bound COALESCE makes 0.
std::vector<MailboxRow> latestPerConversationShown(sql::Database& db, const std::string& account) {
    auto statement =
        db.prepare(std::string("SELECT ") + kMessageColumns + kLatestSelect +
                       "LEFT JOIN conversations c ON c.account = k.account AND c.conversation = "
                       "k.conversation "
                       "WHERE k.account = ?1 AND b.message_id > COALESCE(c.deleted_up_to, 0) "
                       "ORDER BY m.id DESC",
                   account);
    return readLatest(statement, account);
}

// Both tables go together, or historySize and bytesSentBy would still report totals for deleted
// rows. The messages rows stay, since other parties' mailbox rows join them.
void forgetAccount(sql::Database& db, const std::string& account) {
    db.prepare("DELETE FROM mailbox WHERE account = ?1", account).run();
    db.prepare("DELETE FROM mailbox_conversations WHERE account = ?1", account).run();
}

std::int64_t lastMessageId(sql::Database& db) {
    auto last = db.prepare("SELECT COALESCE(MAX(id), 0) FROM messages");
    return last.step() ? last.int64(0) : 0;
}

}  // namespace imserver::chat
