#include "handlers/Delivery.h"

#include <deque>
#include <memory>

#include "handlers/Records.h"
#include "immessage/Notifications.h"
#include "imservice/FrameCodec.h"

namespace imserver {

namespace {

using namespace immessage;

constexpr std::size_t kChatListBatch = 100;
// Messages read from the store at a time.
constexpr int kStorePage = 20;

// The backlog of one account on one connection; keeps itself alive through
// the callback of the batch it has queued.
class PendingDelivery : public std::enable_shared_from_this<PendingDelivery> {
  public:
    PendingDelivery(Store& store, ChatsInFlight& inFlight, std::string account,
                    std::weak_ptr<Link> link)
        : store_(store),
          inFlight_(inFlight),
          account_(std::move(account)),
          link_(std::move(link)) {}

    void sendNext() {
        auto link = link_.lock();
        if (!link) return;
        ChatListNotify batch;
        std::vector<std::int64_t> ids;
        std::size_t bytes = 0;
        while (ids.size() < kChatListBatch && refill()) {
            std::size_t size = ahead_.front().record.size();
            if (!ids.empty() && bytes + size + kBatchOverhead > imservice::kMaxFrameBody) break;
            bytes += size;
            batch.chatList_.push_back(recordFrom<ChatInfo>(ahead_.front().record));
            ids.push_back(ahead_.front().id);
            ahead_.pop_front();
        }
        if (ids.empty()) return;
        batch.isLast_ = !refill();
        std::string frame = frameOf(batch, 0);
        if (frame.empty()) return;  // a record above a frame: it stays undelivered
        for (std::int64_t id : ids) inFlight_.add(account_, id);
        link->sendBytes(std::move(frame),
                        [self = shared_from_this(), ids, last = batch.isLast_](bool written) {
                            self->mark(ids, written);
                            if (written && !last) self->sendNext();
                        });
    }

  private:
    // Whether a message is ahead (reading the next page when none is).
    bool refill() {
        if (ahead_.empty()) {
            // A page may be all on its way already (pushed, not yet written).
            std::vector<MessageRow> page;
            do {
                page = store_.undelivered(account_, lastRead_, kStorePage);
                for (MessageRow& row : page) {
                    lastRead_ = row.id;
                    if (!inFlight_.contains(account_, row.id)) ahead_.push_back(std::move(row));
                }
            } while (ahead_.empty() && !page.empty());
        }
        return !ahead_.empty();
    }

    void mark(const std::vector<std::int64_t>& ids, bool written) {
        for (std::int64_t id : ids) inFlight_.remove(account_, id);
        store_.atomically([&] {
            for (std::int64_t id : ids) {
                if (written) {
                    store_.markDelivered(account_, id);
                } else {
                    store_.markUndelivered(account_, id);
                }
            }
        });
    }

    Store& store_;
    ChatsInFlight& inFlight_;
    const std::string account_;
    const std::weak_ptr<Link> link_;
    std::deque<MessageRow> ahead_;
    std::int64_t lastRead_ = 0;
};

}  // namespace

void deliverPending(RequestContext& context) {
    std::make_shared<PendingDelivery>(context.store, context.sessions.chatsInFlight(),
                                      context.account(), context.session.link)
        ->sendNext();
}

}  // namespace imserver
