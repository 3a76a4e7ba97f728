// The statements of the chat tables (messages, mailbox, the conversations'
// totals), on whichever database holds them: the store's one database on
// PostgreSQL, a chat shard's file on SQLite (ChatShards.h). Each runs inside
// the caller's transaction and leaves it to the caller to begin and end one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imserver/store/MessageStore.h"
#include "imserver/store/SqlDatabase.h"
#include "store/ConversationTotals.h"

namespace imserver::chat {

// SQLite: the message with its given id and record, its mailbox rows (one
// per account) and their conversations' totals.
void insert(sql::Database& db, const MessageRow& message, const std::vector<MailboxEntry>& rows);

std::optional<MessageRow> message(sql::Database& db, std::int64_t id);
// Whether a row of that account and message was there.
bool setDelivered(sql::Database& db, const std::string& account, std::int64_t messageId,
                  bool delivered);
std::int64_t bytesSentBy(sql::Database& db, const std::string& origin);
std::vector<MessageRow> undelivered(sql::Database& db, const std::string& account,
                                    std::int64_t afterId, int limit);
bool markRead(sql::Database& db, const std::string& account, std::int64_t messageId);
// Whether it was withdrawn now; the parties other than origin are added to
// parties. With keptTotals the conversations' totals are changed there
// rather than in the database (written later: ConversationTotals.h).
bool withdraw(sql::Database& db, const std::string& origin, std::int64_t messageId,
              std::vector<std::string>& parties, ConversationTotals* keptTotals = nullptr);
std::vector<MessageRow> history(sql::Database& db, const std::string& account,
                                const std::string& conversation, HistoryDirection direction,
                                std::int64_t fromId, int count);
int historySize(sql::Database& db, const std::string& account, const std::string& conversation);
int hideHistory(sql::Database& db, const std::string& account, const std::string& conversation,
                const std::vector<std::int64_t>& ids);
// The newest visible entry of each of account's conversations, newest
// first; deletedUpTo left to the caller (the conversations' settings).
std::vector<MailboxRow> latestPerConversation(sql::Database& db, const std::string& account);
// The latest as above, less those up to each conversation's deleted_up_to
// in the conversations table of the same database.
std::vector<MailboxRow> latestPerConversationShown(sql::Database& db, const std::string& account);
void forgetAccount(sql::Database& db, const std::string& account);
// The highest message id stored; 0 when none.
std::int64_t lastMessageId(sql::Database& db);

}  // namespace imserver::chat
