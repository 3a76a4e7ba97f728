// Chat messages and their delivery: one row per message with the server id,
// and one mailbox row per party (sender and every receiver) that says whether
// the message reached that party, whether the party read it, and whether the
// party deleted it from its history. Recent conversations are derived from
// the mailbox; pins and deletions of conversations are kept beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace imserver {

struct MessageRow {
    std::int64_t id = 0;  // the server id
    std::uint32_t chatType = 0;
    std::string origin;
    std::string target;
    std::string groupId;
    std::int64_t utc = 0;
    std::string record;  // JSON of the ChatInfo, server id included
    bool withdrawn = false;
};

// One party of a message: who, in which of its conversations, and how far.
struct MailboxEntry {
    std::string account;
    std::string conversation;  // the peer's account, or the group id
    std::uint32_t conversationType = 0;
    bool delivered = false;
    bool read = false;
};

struct MailboxRow {
    MessageRow message;
    MailboxEntry entry;
};

struct ConversationRow {
    std::string account;
    std::string conversation;
    std::uint32_t type = 0;
    std::int64_t topTime = 0;
    int topState = 0;
    std::int64_t deletedUpTo = 0;  // messages up to this id are out of the list
};

struct SmsRow {
    std::int64_t id = 0;
    std::string origin;
    std::string clientMsgId;
    std::string bindNo;
    std::string receivers;
    std::string content;
    std::string sendTime;
    bool needReceipt = false;
};

// Bytes an item other than a chat message counts beyond its texts.
inline constexpr std::int64_t kStoredItemOverhead = 64;

// How a history page is taken relative to the message id of the query.
enum class HistoryDirection { Older, Newer };

class MessageStore {
  public:
    virtual ~MessageStore() = default;

    // Stores the message and its mailbox rows in one transaction and returns
    // the server id; the stored record is makeRecord(id), so that it can
    // carry the id it was given.
    virtual std::int64_t addMessage(const MessageRow& message,
                                    const std::vector<MailboxEntry>& parties,
                                    const std::function<std::string(std::int64_t)>& makeRecord) = 0;
    virtual std::optional<MessageRow> message(std::int64_t id) = 0;
    // Within a batch (Store::beginBatch) a mark never throws: it is written
    // with the batch's end and, when the database does not take it, with a
    // later batch.
    virtual void markDelivered(const std::string& account, std::int64_t messageId) = 0;
    // Takes the mark back: the push never reached account's connection, so
    // the message goes out again at account's next login.
    virtual void markUndelivered(const std::string& account, std::int64_t messageId) = 0;
    // Bytes of the stored records of the messages origin sent (its storage
    // quota counts them).
    virtual std::int64_t bytesStoredBy(const std::string& origin) = 0;
    // Bytes of everything else account keeps in the store (short messages,
    // performance reports, push registrations, group files it uploaded,
    // images, contacts and their placements, user groups, the groups it
    // owns and their phone members, nicknames, pinned conversations,
    // settings, its profile), each item the bytes of its texts plus
    // kStoredItemOverhead; the storage quota counts them too.
    virtual std::int64_t itemBytesStoredBy(const std::string& account) = 0;
    // Messages not yet delivered to account with ids above afterId, oldest
    // first, at most limit.
    virtual std::vector<MessageRow> undelivered(const std::string& account, std::int64_t afterId,
                                                int limit) = 0;
    // Marks the message read by account; false when account is no party or
    // had read it already.
    virtual bool markRead(const std::string& account, std::int64_t messageId) = 0;
    // Marks the message withdrawn (only by its origin); the parties of the message.
    virtual bool withdraw(const std::string& origin, std::int64_t messageId,
                          std::vector<std::string>& parties) = 0;
    // A page of account's history of one conversation, newest first when
    // Older, oldest first when Newer; fromId 0 means from the newest.
    virtual std::vector<MessageRow> history(const std::string& account,
                                            const std::string& conversation,
                                            HistoryDirection direction, std::int64_t fromId,
                                            int count) = 0;
    virtual int historySize(const std::string& account, const std::string& conversation) = 0;
    // Hides messages from account's history: the listed ids, or the whole
    // conversation when ids is empty. Returns how many were hidden.
    virtual int hideHistory(const std::string& account, const std::string& conversation,
                            const std::vector<std::int64_t>& ids) = 0;

    // The latest visible message of each of account's conversations, newest first.
    virtual std::vector<MailboxRow> latestPerConversation(const std::string& account) = 0;
    virtual std::optional<ConversationRow> conversation(const std::string& account,
                                                        const std::string& id) = 0;
    virtual void putConversation(const ConversationRow& row) = 0;
    virtual std::vector<ConversationRow> conversations(const std::string& account) = 0;

    virtual std::int64_t addSms(const SmsRow& sms) = 0;
    virtual std::vector<SmsRow> smsOf(const std::string& origin) = 0;
};

}  // namespace imserver
