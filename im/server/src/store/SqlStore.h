// The Store on a SQL database, SQLite or PostgreSQL: one class whose
// statements are written once for both (sql::Database rewrites them for
// PostgreSQL), its members defined per subject in SqlAccountStore.cpp,
// SqlContactStore.cpp, SqlMessageStore.cpp, SqlGroupStore.cpp and
// SqlSettingsStore.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "imserver/store/MessageIds.h"
#include "imserver/store/SqlDatabase.h"
#include "imserver/store/Store.h"
#include "store/ChatShards.h"
#include "store/ConversationTotals.h"

namespace imserver {

class SqlStore final : public Store {
  public:
    // Creates or migrates the schema of db.
    explicit SqlStore(std::unique_ptr<sql::Database> db);

    // AccountStore
    void putUser(const UserRow& user, const std::string& passwordHash) override;
    std::optional<UserRow> userByAccount(const std::string& account) override;
    std::optional<UserRow> userByStaffId(std::int64_t staffId) override;
    std::string passwordHash(const std::string& account) override;
    bool updateUserRecord(const std::string& account, const std::string& name,
                          const std::string& record, std::int64_t modified) override;
    std::vector<UserRow> searchUsers(const std::string& key, int limit) override;
    std::vector<UserRow> addressBook(std::int64_t deptId, const std::string& key, bool byAccount,
                                     bool descending, int offset, int count) override;
    int addressBookSize(std::int64_t deptId, const std::string& key) override;
    std::vector<UserRow> allUsers() override;
    std::vector<UserRow> usersNamed(const std::string& key, int offset, int count) override;
    int usersNamedCount(const std::string& key) override;
    bool setUserDisabled(const std::string& account, bool disabled) override;
    bool userDisabledNow(const std::string& account) override;
    bool setPasswordHash(const std::string& account, const std::string& passwordHash) override;
    bool deleteUser(const std::string& account) override;
    int groupsOwnedBy(const std::string& account) override;
    void putDepartment(const DepartmentRow& dept) override;
    std::vector<DepartmentRow> childDepartments(std::int64_t parentId) override;
    std::optional<DepartmentRow> department(std::int64_t id) override;
    std::vector<DepartmentRow> allDepartments() override;
    bool deleteDepartment(std::int64_t id) override;
    void putImage(const std::string& account, const ImageRow& image) override;
    std::optional<ImageRow> imageById(const std::string& imageId) override;

    // ContactStore
    std::int64_t addUserGroup(const UserGroupRow& group) override;
    bool updateUserGroup(const std::string& owner, std::int64_t id, const std::string& name,
                         std::int64_t position, std::int64_t modified) override;
    bool removeUserGroup(const std::string& owner, std::int64_t id, std::int64_t modified) override;
    std::optional<UserGroupRow> userGroup(const std::string& owner, std::int64_t id) override;
    std::vector<UserGroupRow> userGroups(const std::string& owner, std::int64_t since) override;
    std::int64_t addContact(const ContactRow& contact) override;
    bool updateContact(const std::string& owner, std::int64_t id, const std::string& record,
                       std::int64_t modified) override;
    bool removeContact(const std::string& owner, std::int64_t id, std::int64_t modified) override;
    std::optional<ContactRow> contact(const std::string& owner, std::int64_t id) override;
    std::optional<ContactRow> friendEntry(const std::string& owner,
                                          const std::string& staffAccount) override;
    std::vector<ContactRow> contacts(const std::string& owner, std::int64_t since) override;
    std::vector<std::string> ownersOfFriend(const std::string& account) override;
    void place(std::int64_t groupId, std::int64_t contactId, std::int64_t modified) override;
    bool unplace(std::int64_t groupId, std::int64_t contactId, std::int64_t modified) override;
    std::vector<PlacementRow> placementsOf(std::int64_t contactId) override;
    std::vector<PlacementRow> placements(const std::string& owner, std::int64_t since) override;

    // MessageStore
    std::int64_t addMessage(const MessageRow& message, const std::vector<MailboxEntry>& parties,
                            const std::function<std::string(std::int64_t)>& makeRecord) override;
    std::optional<MessageRow> message(std::int64_t id) override;
    void markDelivered(const std::string& account, std::int64_t messageId) override;
    void markUndelivered(const std::string& account, std::int64_t messageId) override;
    std::int64_t bytesStoredBy(const std::string& origin) override;
    std::int64_t itemBytesStoredBy(const std::string& account) override;  // SqlStorageUse.cpp
    std::vector<MessageRow> undelivered(const std::string& account, std::int64_t afterId,
                                        int limit) override;
    bool markRead(const std::string& account, std::int64_t messageId) override;
    bool withdraw(const std::string& origin, std::int64_t messageId,
                  std::vector<std::string>& parties) override;
    std::vector<MessageRow> history(const std::string& account, const std::string& conversation,
                                    HistoryDirection direction, std::int64_t fromId,
                                    int count) override;
    int historySize(const std::string& account, const std::string& conversation) override;
    int hideHistory(const std::string& account, const std::string& conversation,
                    const std::vector<std::int64_t>& ids) override;
    std::vector<MailboxRow> latestPerConversation(const std::string& account) override;
    std::optional<ConversationRow> conversation(const std::string& account,
                                                const std::string& id) override;
    void putConversation(const ConversationRow& row) override;
    std::vector<ConversationRow> conversations(const std::string& account) override;
    std::int64_t addSms(const SmsRow& sms) override;
    std::vector<SmsRow> smsOf(const std::string& origin) override;

    // GroupStore
    std::int64_t addGroup(const GroupRow& group) override;
    std::optional<GroupRow> group(std::int64_t id) override;
    void updateGroup(const GroupRow& group) override;
    void removeGroup(std::int64_t id) override;
    std::vector<GroupRow> groupsOf(const std::string& account, GroupKind kind) override;
    std::vector<GroupRow> searchGroups(GroupKind kind, const std::string& key) override;
    std::vector<GroupMemberRow> members(std::int64_t groupId) override;
    std::optional<GroupMemberRow> member(std::int64_t groupId, const std::string& account) override;
    void putMember(const GroupMemberRow& member) override;
    bool removeMember(std::int64_t groupId, const std::string& account) override;
    std::vector<std::string> phones(std::int64_t groupId) override;
    bool addPhone(std::int64_t groupId, const std::string& phone) override;
    bool removePhone(std::int64_t groupId, const std::string& phone) override;
    void putRequest(std::int64_t groupId, const std::string& account, GroupRequestKind kind,
                    const std::string& requestedBy) override;
    bool takeRequest(std::int64_t groupId, const std::string& account, GroupRequestKind kind,
                     std::string* requestedBy) override;
    std::int64_t addFile(const GroupFileRow& file) override;
    std::optional<GroupFileRow> fileByPreId(const std::string& preId) override;
    std::optional<GroupFileRow> file(std::int64_t id) override;
    void updateFile(const GroupFileRow& file) override;
    bool removeFile(std::int64_t id) override;
    std::vector<GroupFileRow> files(std::int64_t groupId, const std::string& key, int offset,
                                    int count) override;
    int fileCount(std::int64_t groupId, const std::string& key) override;

    // SettingsStore
    void putSetting(const std::string& account, const std::string& name,
                    const std::string& value) override;
    // An absent setting gives nullopt, while one stored as an empty string gives that string.
    std::optional<std::string> setting(const std::string& account,
                                       const std::string& name) override;
    void putPushRegistration(const std::string& account, const std::string& deviceToken,
                             const std::string& record, std::int64_t updated) override;
    int pushRegistrationCount(const std::string& account) override;
    void addPerformanceReport(const std::string& sender, std::int32_t jsonType,
                              const std::string& jsonBody, std::int64_t received) override;
    int performanceReportCount(const std::string& sender) override;
    void putConference(const ConferenceRow& conference,
                       const std::vector<std::string>& attendees) override;
    std::vector<ConferenceRow> conferencesOf(const std::string& account, int offset,
                                             int count) override;
    int conferenceCount(const std::string& account) override;
    std::vector<std::string> conferenceAttendees(const std::string& id) override;

    void beginBatch() override;
    bool endBatch() override;
    // With chat shards, every batch's release waits (takeCommitWait).
    bool syncsApart() const override { return shards_ != nullptr || db_.syncsApart(); }
    // PostgreSQL runs a batch's statements one after another on one
    // connection, and batches in flight side by side on the pool's: smaller
    // batches let a burst of requests use several at once.
    int defaultCommitBatch() const override {
        return db_.dialect() == sql::Dialect::Postgresql ? 64 : 512;
    }
    void syncCommitted() override { db_.sync(); }
    std::unique_ptr<StoreBackup> backupTo(const std::string& path) override;
    void gateSyncs(const std::function<void(const std::function<void()>&)>& gate) override;
    void refuseWrites() override { writesRefused_ = true; }
    std::function<void()> takeCommitWait() override;

  protected:
    // Each begin() needs its matching commit() or rollback(). A missing one in a batch leaves
    // depth_ above 0, and later writes would then get no savepoint of their own.
    void begin() override;
    void commit() override;
    void rollback() override;

  private:
    // Joins the running transaction or opens one; rolls back unless done().
    // A write that changes no user row and no conversation settings may keep
    // what was read of them.
    class Write {
      public:
        explicit Write(SqlStore& store, bool keepsUsersRead = false) : store_(store) {
            if (!keepsUsersRead) {
                store_.usersRead_.clear();
                store_.conversationsRead_.clear();
            }
            store_.begin();
        }
        ~Write() {
            if (!done_) store_.rollback();
        }
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;
        void done() {
            store_.commit();
            done_ = true;
        }

      private:
        SqlStore& store_;
        bool done_ = false;
    };

    // Throws StoreError (WritesRefused) once the store takes no changes.
    void refuseIfReadOnly() const;
    // The batch's transaction, begun at its first write.
    void openBatch();

    std::int64_t addMessageInOneStatement(
        const MessageRow& message, const std::vector<MailboxEntry>& parties,
        const std::function<std::string(std::int64_t)>& makeRecord);

    // In a batch, each outermost write is a savepoint in the batch's
    // transaction, so a failed write is undone alone.
    void savepoint(const char* sqliteText, const char* text, bool deferred);

    // Delivered marks asked for in a batch are written at its end (or before
    // a read that shows them) and kept until a commit took them: a mark the
    // database could not take goes again with the next batch, so that while
    // the node runs a chat is neither lost (the mark of a push that never got
    // out, taken back) nor sent twice (the mark of a written one).
    using MarkKey = std::pair<std::string, std::int64_t>;  // account, message id
    void setDelivered(const std::string& account, std::int64_t messageId, bool delivered);
    void mark(const std::string& account, std::int64_t messageId, bool delivered);
    void writeMarks();
    std::map<MarkKey, bool> marks_;            // to write
    std::map<MarkKey, bool> marksWritten_;     // written in the open batch, not yet committed
    std::map<MarkKey, bool> marksCommitting_;  // of the batch whose commit is under way
    // Marks of batches whose commit failed after endBatch() (told on another
    // thread): written again with the next batch.
    std::mutex marksFailedMutex_;
    std::map<MarkKey, bool> marksFailed_;  // guarded by marksFailedMutex_

    // On PostgreSQL a batch's changes to its conversations' totals are kept
    // here and written at its end (or before a statement that changes the
    // totals otherwise), all in one statement, in the order of the rows'
    // keys; what is read of them adds what is kept.
    bool keepsTotals() const { return batching_ && db_.dialect() == sql::Dialect::Postgresql; }
    void writeTotals();
    ConversationTotals totals_;

    // Users read by account while batching, as later requests read them
    // again (a chat reads its sender and receiver): the same rows for a
    // second, or until a write here that may change them (another node's
    // change shows within that second).
    struct UserRead {
        std::optional<UserRow> row;
        std::chrono::steady_clock::time_point at;
    };
    std::map<std::string, UserRead> usersRead_;
    // The conversation settings of an account, read whole in this batch.
    std::map<std::string, std::map<std::string, ConversationRow>> conversationsRead_;

    std::unique_ptr<sql::Database> database_;
    sql::Database& db_ = *database_;
    // SQLite: where the chats are (the main database keeps none).
    std::unique_ptr<ChatShards> shards_;
    // On PostgreSQL, which several nodes share: the ids of new messages.
    std::unique_ptr<MessageIds> messageIds_;
    bool batching_ = false;     // between beginBatch() and endBatch()
    bool batchOpen_ = false;    // the batch's transaction has begun
    bool batchBroken_ = false;  // a write could not be undone alone: the batch is lost
    int depth_ = 0;             // of writes inside the batch
    std::atomic<bool> writesRefused_{false};
};

// LIKE pattern matching key anywhere, with %, _ and the escape character
// taken literally (use with ESCAPE '\').
std::string containsPattern(const std::string& key);

}  // namespace imserver
