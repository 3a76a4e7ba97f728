// The message history: pages of one conversation, and deletion from it.
//
// sender_ names the conversation: the peer's account, or the group id.
// operationType_ 0 pages towards older messages, starting before msgID_
// (0: from the newest); 1 pages towards newer ones, starting after msgID_.
#include <algorithm>

#include "dispatch/Handlers.h"
#include "handlers/Delivery.h"
#include "handlers/Records.h"
#include "immessage/Messaging.h"
#include "imservice/FrameCodec.h"

namespace imserver {

namespace {

using namespace immessage;

constexpr std::uint32_t kOlder = 0;
constexpr std::uint32_t kNewer = 1;
constexpr int kDefaultPage = 20;
constexpr int kMaxPage = 200;
constexpr std::uint32_t kDeleteListed = 0;
constexpr std::uint32_t kDeleteConversation = 1;

void queryHistory(RequestContext& context, const QueryHistoryMessageArg& arg) {
    QueryHistoryMessageAck ack;
    ack.operationType_ = arg.operationType_;
    ack.msgType_ = arg.msgType_;
    ack.sender_ = arg.sender_;
    if (arg.sender_.empty() || (arg.operationType_ != kOlder && arg.operationType_ != kNewer)) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    int count = arg.count_ <= 0 ? kDefaultPage : std::min(arg.count_, kMaxPage);
    HistoryDirection direction =
        arg.operationType_ == kOlder ? HistoryDirection::Older : HistoryDirection::Newer;
    // A page ends early where the next message would not fit in the
    // answer's frame; the client pages on from the last message it got.
    std::size_t bytes = 0;
    for (const MessageRow& row :
         context.store.history(context.account(), arg.sender_, direction, arg.msgID_, count)) {
        bytes += row.record.size();
        if (!ack.chatList_.empty() && bytes + kBatchOverhead > imservice::kMaxFrameBody) break;
        ack.chatList_.push_back(recordFrom<ChatInfo>(row.record));
    }
    ack.totalCount_ = context.store.historySize(context.account(), arg.sender_);
    context.reply(ack, ErrorCode::None);
}

void deleteHistory(RequestContext& context, const DelHistoryMessageArg& arg) {
    DelHistoryMessageAck ack;
    bool wholeConversation = arg.optType_ == kDeleteConversation;
    if (arg.sender_.empty() || (arg.optType_ != kDeleteListed && !wholeConversation) ||
        (!wholeConversation && arg.msgIDs_.empty())) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    context.store.hideHistory(context.account(), arg.sender_,
                              wholeConversation ? std::vector<std::int64_t>() : arg.msgIDs_);
    context.reply(ack, ErrorCode::None);
}

}  // namespace

void registerHistoryHandlers(Router& router) {
    router.on<QueryHistoryMessageArg>(queryHistory);
    router.on<DelHistoryMessageArg>(deleteHistory);
}

}  // namespace imserver
