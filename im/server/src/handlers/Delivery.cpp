#include "handlers/Delivery.h"

#include <deque>
#include <memory>

#include "handlers/DeliveryMarks.h"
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
                    std::shared_ptr<Session> session)
        : store_(store),
          inFlight_(inFlight),
          account_(std::move(account)),
          session_(std::move(session)) {}

    void sendNext() {
        if (!session_->connected || session_->link.expired()) return;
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
        // A client that receipts gets them as possibly sent before: some may
        // have reached it without its receipt reaching the server.
        FrameFor frameFor = [&batch](const Session& session) {
            if (takesWritesAsDelivery(session)) return frameOf(batch, 0);
            ChatResendNotify resend;
            resend.chatList_ = batch.chatList_;
            resend.isLast_ = batch.isLast_;
            return frameOf(resend, 0);
        };
        // A record above a frame stays undelivered.
        handOut(store_, inFlight_, account_, ids, {session_}, frameFor, false,
                [self = shared_from_this(), last = batch.isLast_](bool written) {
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

    Store& store_;
    ChatsInFlight& inFlight_;
    const std::string account_;
    const std::shared_ptr<Session> session_;
    std::deque<MessageRow> ahead_;
    std::int64_t lastRead_ = 0;
};

}  // namespace

void deliverPending(RequestContext& context) {
    std::shared_ptr<Session> session = context.sessions.find(context.session.id);
    if (!session) return;
    std::make_shared<PendingDelivery>(context.store, context.sessions.chatsInFlight(),
                                      context.account(), std::move(session))
        ->sendNext();
}

}  // namespace imserver
