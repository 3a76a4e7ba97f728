// What a batch's writes add to their conversations' totals
// (mailbox_conversations: the visible messages, the bytes sent), kept in
// memory until they are written in one statement that takes the rows in the
// order of their keys. Two transactions in flight (of one node, or of
// several) then take the rows they share in the same order and never
// deadlock on them, however their chats arrived; and a batch holds those
// rows only from its last statement to its commit.
//
// A batch's writes are savepoints: what a write adds is kept once it is
// released and dropped when it is rolled back, together with what of the
// batch was written to the database during that write (undone with it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace imserver {

class ConversationTotals {
  public:
    struct Change {
        std::int64_t visible = 0;
        std::int64_t sentBytes = 0;
    };
    using Key = std::pair<std::string, std::string>;  // account, conversation
    using Changes = std::map<Key, Change>;            // in the order the rows are taken

    // During a write.
    void add(const std::string& account, const std::string& conversation, std::int64_t visible,
             std::int64_t sentBytes);
    // The write under way was released / rolled back.
    void writeKept();
    void writeUndone();

    // Everything not yet in the database, taken to be written now; inWrite:
    // during a write, whose rollback undoes them too.
    Changes take(bool inWrite);
    bool empty() const { return kept_.empty() && open_.empty(); }

    // Not yet in the database: the change of one conversation, and the
    // bytes an account sent.
    Change pending(const std::string& account, const std::string& conversation) const;
    std::int64_t pendingSentBytes(const std::string& account) const;

    // The batch ended (committed or lost).
    void clear();

  private:
    static void addTo(Changes& to, const Changes& from);

    Changes kept_;          // of the released writes
    Changes open_;          // of the write under way
    Changes takenInWrite_;  // of kept_, written during the write under way
};

}  // namespace imserver
