#include "handlers/DeliveryMarks.h"

#include <algorithm>

#include "imservice/FrameCodec.h"

namespace imserver {

namespace {

// Protocol version 3 receipts the chats pushed to it.
constexpr std::uint8_t kReceiptingVersion = 3;

// Chats on their way to an account's sessions: which of the sessions that
// take writes as delivery hold them, and whether the store has them marked.
class Handout {
  public:
    Handout(Store& store, ChatsInFlight& inFlight, std::string account,
            std::vector<std::int64_t> ids, bool marked, WriteDone afterWrite)
        : store_(store),
          inFlight_(inFlight),
          account_(std::move(account)),
          ids_(std::move(ids)),
          marked_(marked),
          tracked_(!marked),
          afterWrite_(std::move(afterWrite)) {}

    std::size_t addSlot(bool countsWrites) {
        slots_.push_back(Slot{countsWrites, false, false});
        return slots_.size() - 1;
    }

    // The write to one session was told: written, or (again, after written)
    // taken back because the peer did not acknowledge it.
    void settled(std::size_t slot, bool written) {
        Slot& one = slots_[slot];
        if (!one.told) {
            one.told = true;
            if (++told_ == slots_.size() && tracked_) {
                for (std::int64_t id : ids_) inFlight_.remove(account_, id);
            }
            if (slot == 0 && afterWrite_) afterWrite_(written);
        }
        if (one.countsWrites && written != one.holding) {
            one.holding = written;
            holding_ += written ? 1 : -1;
        }
        // Marked while a session that counts writes holds them; unmarked
        // once every write has come out and none does.
        if (holding_ > 0 && !marked_) {
            setMarks(true);
        } else if (holding_ == 0 && marked_ && told_ == slots_.size()) {
            setMarks(false);
        }
    }

    std::size_t slots() const { return slots_.size(); }

  private:
    struct Slot {
        bool countsWrites;
        bool told;
        bool holding;
    };

    // The store keeps marks until a commit took them (written at the end
    // of the batch, kept for the next one while the database is away).
    void setMarks(bool delivered) {
        marked_ = delivered;
        for (std::int64_t id : ids_) {
            if (delivered) {
                store_.markDelivered(account_, id);
            } else {
                store_.markUndelivered(account_, id);
            }
        }
    }

    Store& store_;
    ChatsInFlight& inFlight_;
    const std::string account_;
    const std::vector<std::int64_t> ids_;
    bool marked_;
    const bool tracked_;  // in flight until every write came out
    WriteDone afterWrite_;
    std::vector<Slot> slots_;
    std::size_t told_ = 0;
    int holding_ = 0;
};

}  // namespace

bool takesWritesAsDelivery(const Session& session) {
    return session.protocolVersion < kReceiptingVersion;
}

bool deliveredOnWrite(const std::vector<std::shared_ptr<Session>>& sessions) {
    return std::any_of(sessions.begin(), sessions.end(),
                       [](const auto& session) { return takesWritesAsDelivery(*session); });
}

void handOut(Store& store, ChatsInFlight& inFlight, const std::string& account,
             std::vector<std::int64_t> ids, const std::vector<std::shared_ptr<Session>>& sessions,
             const FrameFor& frameFor, bool markedAtStore, WriteDone afterWrite) {
    // Marked at store, they are no one's to send again meanwhile (the
    // login batches read what is not marked): not tracked in flight.
    if (!markedAtStore) {
        std::erase_if(ids, [&](std::int64_t id) { return !inFlight.add(account, id); });
        if (ids.empty()) return;
    }
    auto handout = std::make_shared<Handout>(store, inFlight, account, ids, markedAtStore,
                                             std::move(afterWrite));
    struct Send {
        std::shared_ptr<Link> link;
        std::string frame;
        std::size_t slot;
    };
    std::vector<Send> sends;
    sends.reserve(sessions.size());
    for (const auto& session : sessions) {
        auto link = session->link.lock();
        if (!link) continue;
        std::string frame = frameFor(*session);
        if (frame.empty()) continue;
        std::size_t slot = handout->addSlot(takesWritesAsDelivery(*session));
        sends.push_back(Send{std::move(link), std::move(frame), slot});
    }
    if (sends.empty()) {
        // Nobody to send to: nothing holds them.
        if (markedAtStore) {
            for (std::int64_t id : ids) store.markUndelivered(account, id);
        } else {
            for (std::int64_t id : ids) inFlight.remove(account, id);
        }
        return;
    }
    for (Send& send : sends) {
        send.link->sendBytes(std::move(send.frame), [handout, slot = send.slot](bool written) {
            handout->settled(slot, written);
        });
    }
}

void takeReceipt(Store& store, const std::string& account, const std::vector<std::int64_t>& ids) {
    for (std::int64_t id : ids) store.markDelivered(account, id);
}

}  // namespace imserver
