// Receipts for the chat messages handed to the host (protocol version 3).
//
// The server counts a chat as delivered only once a receipt names it; the
// library sends one (ChatReceiptNotify, the chats' server ids) once the host
// has taken the text that carries them from the outbound queue. What the
// server never heard receipted it sends again at the next login, and a chat
// whose server id this process handed to the host already is left out of
// what the host is given, its receipt sent again when the host had taken
// it: so a host sees each chat once while the process runs, and a host
// that starts again sees again only what it never took. The server ids of
// the last kRemembered chats handed over are kept for that. A text the full
// outbound queue refused was never handed: it comes again too.
//
// Threads: unseen() and handed() on the service's delivery thread, taken()
// on the host's thread that took a text; a lock keeps the lists.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "imService/MsgQueues.h"

class ChatReceipts final : public OutboundTakeListener {
  public:
    static constexpr std::size_t kRemembered = 65536;
    // Server ids one receipt names at most (the server's bound).
    static constexpr std::size_t kMostPerReceipt = 1000;

    // Those of ids not yet handed to the host in this process, in order. For
    // those handed and taken already a receipt goes out again (the server
    // sent them again: it had not heard of one).
    std::vector<std::int64_t> unseen(const std::vector<std::int64_t>& ids);
    // The text carrying ids entered the outbound queue at position (the
    // count of texts queued before it). Called under the outbound lock, so
    // it only notes them: what the host took already (takenNow, the queue's
    // count of taken texts, passed position) is returned, for a receipt
    // once the lock is released.
    std::vector<std::int64_t> handed(std::uint32_t position, std::vector<std::int64_t> ids,
                                     std::uint32_t takenNow);
    // OutboundTakeListener: the host took texts up to consumed.
    void taken(std::uint32_t consumed) override;

    // Sends a receipt for ids (nothing when there are none).
    static void send(std::vector<std::int64_t> ids);

  private:
    struct Text {
        std::uint32_t position;
        std::vector<std::int64_t> ids;
    };
    // mutex_ held: ids were taken by the host; forgets the oldest beyond
    // kRemembered.
    void markTaken(const std::vector<std::int64_t>& ids);
    static bool passed(std::uint32_t consumed, std::uint32_t position) {
        // Counters wrap at 2^32: the difference tells, for any distance
        // the queue's capacity allows.
        return std::int32_t(consumed - position) > 0;
    }

    std::mutex mutex_;
    std::deque<Text> untaken_;                       // in queue order; guarded by mutex_
    std::unordered_map<std::int64_t, bool> handed_;  // server id: taken; guarded by mutex_
    std::deque<std::int64_t> order_;                 // handed_'s ids, oldest first
    std::atomic<std::size_t> untakenCount_{0};       // untaken_.size(), read without the lock
};
