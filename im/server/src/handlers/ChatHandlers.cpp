// Chat messages, read marks, withdrawals, short messages and the group
// message prompt policy; and the delivery of what was kept for offline users.
#include <algorithm>
#include <limits>
#include <map>

#include "dispatch/Handlers.h"
#include "dispatch/Refusal.h"
#include "handlers/Conversations.h"
#include "handlers/Delivery.h"
#include "handlers/DeliveryMarks.h"
#include "handlers/Records.h"
#include "handlers/SendLimits.h"
#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "imserver/TimeText.h"
#include "imserver/store/StoreError.h"
#include "imservice/FrameCodec.h"
#include "limits/StorageQuota.h"
#include "util/Utf8.h"

namespace imserver {

namespace {

using namespace immessage;

constexpr std::uint32_t kSmsReceipt = 1;
// Chats one receipt may name (the library names those of one text: up to a
// batch of 100).
constexpr std::size_t kMostReceiptedAtOnce = 1000;

// In a person chat the two sides file the message under different names: when a writes to b,
// conversationOfReceivers is a and conversationOfSender is b. In a group chat both are the group's
// id.
struct Audience {
    std::vector<std::string> receivers;
    std::string conversationOfReceivers;  // peer for the receivers' side
    std::string conversationOfSender;
    std::uint32_t conversationType = kConversationPerson;
    std::string groupName;
};

// Who receives a message; NotFound or NotPermitted when nobody may.
ErrorCode audienceOf(RequestContext& context, const SendIMArg& arg, Audience& audience) {
    if (isPersonChat(arg.chatType_)) {
        if (arg.target_.empty() || !context.store.userByAccount(arg.target_))
            return ErrorCode::NotFound;
        audience.receivers.push_back(arg.target_);
        audience.conversationOfReceivers = context.account();
        audience.conversationOfSender = arg.target_;
        audience.conversationType = kConversationPerson;
        return ErrorCode::None;
    }
    if (!isGroupChat(arg.chatType_)) return ErrorCode::InvalidRequest;
    auto group = context.store.group(groupIdFrom(arg.groupID_));
    GroupKind kind = arg.chatType_ == kChatFixedGroup ? GroupKind::Fixed : GroupKind::Discussion;
    // A fixed group addressed as a discussion group, or the reverse, counts as not found.
    // Membership is tested only after that, so NotPermitted tells the sender that the group
    // exists.
    if (!group || group->kind != kind) return ErrorCode::NotFound;
    if (!context.store.member(group->id, context.account())) return ErrorCode::NotPermitted;
    for (const GroupMemberRow& member : context.store.members(group->id)) {
        // The sender is left out because storeAndDeliver makes its mailbox entry and pushes to its
        // other sessions separately. A group with no other member gives None with no receivers,
        // and the message is still stored for the sender.
        if (member.account != context.account()) audience.receivers.push_back(member.account);
    }
    audience.conversationOfReceivers = arg.groupID_;
    audience.conversationOfSender = arg.groupID_;
    audience.conversationType =
        kind == GroupKind::Fixed ? kConversationFixedGroup : kConversationDiscussionGroup;
    audience.groupName = group->name;
    return ErrorCode::None;
}

bool textsAreUtf8(const SendIMArg& arg) {
    for (const std::string* text : {&arg.content_, &arg.target_, &arg.groupID_, &arg.localMsgID_,
                                    &arg.displayName_, &arg.originAppID_, &arg.originAppName_}) {
        if (!isValidUtf8(*text)) return false;
    }
    return std::all_of(arg.atUserList_.begin(), arg.atUserList_.end(),
                       [](const std::string& account) { return isValidUtf8(account); });
}

// Bytes of the texts of a chat record; its JSON form is at most six times
// that (escapes) plus the fixed members.
std::size_t textBytes(const ChatInfo& chat) {
    std::size_t bytes = chat.content_.size() + chat.target_.size() + chat.groupID_.size() +
                        chat.name_.size() + chat.groupName_.size() + chat.origin_.size();
    // Three more bytes per account cover its two quotes and the comma in the JSON array, so an
    // account of 5 bytes counts as 8.
    for (const std::string& account : chat.atUserList_) bytes += account.size() + 3;
    return bytes;
}

std::size_t bodySize(const immessage::BaseMessage& message) {
    return message.toJson().toString(false, true, 0).size();
}

// Whether the receivers' frames can carry the message: live, and in an
// offline batch of its own.
bool fitsInFrame(const ChatInfo& chat) {
    // The cheap bound comes first. A control character of one byte can grow to six in JSON, so
    // 1,000 bytes of text take at most 6,000. Only when this bound plus kBatchOverhead exceeds a
    // frame body are the two messages built and measured exactly, which spares short chats the
    // extra encoding.
    if (textBytes(chat) * 6 + kBatchOverhead <= imservice::kMaxFrameBody) return true;
    ChatMessageNotify live;
    live.chatInfo_ = chat;
    ChatListNotify batch;
    batch.chatList_.push_back(chat);
    return std::max(bodySize(live), bodySize(batch)) <= imservice::kMaxFrameBody;
}

void storeAndDeliver(RequestContext& context, SendLimits& limits, const SendIMArg& arg,
                     MessageSendAckNotify& receipt);

// A chat has no acknowledgement of its own, only the receipt: a store that
// cannot take the message (a database out of reach) is told in the receipt
// too, so that the client knows to send it again.
void sendChat(RequestContext& context, SendLimits& limits, const SendIMArg& arg) {
    MessageSendAckNotify receipt;
    receipt.chatType_ = arg.chatType_;
    receipt.target_ = arg.target_;
    receipt.groupID_ = arg.groupID_;
    receipt.localMsgID_ = arg.localMsgID_;
    receipt.clientChatID_ = arg.clientChatID_;
    try {
        storeAndDeliver(context, limits, arg, receipt);
    } catch (const StoreError& error) {
        receipt.resultCode_ = code(storeErrorCode(error));
        context.push(receipt);
        throw;  // logged where requests fail
    }
}

void storeAndDeliver(RequestContext& context, SendLimits& limits, const SendIMArg& arg,
                     MessageSendAckNotify& receipt) {
    auto refuse = [&](ErrorCode error) {
        context.outcome.error = error;
        receipt.resultCode_ = code(error);
        context.push(receipt);
    };
    if (!textsAreUtf8(arg)) return refuse(ErrorCode::InvalidText);
    Audience audience;
    ErrorCode verdict = audienceOf(context, arg, audience);
    if (verdict != ErrorCode::None) return refuse(verdict);
    std::int64_t now = nowMs();
    ChatInfo chat;
    chat.chatType_ = arg.chatType_;
    chat.sourceFlag_ = arg.sourceFlag_;
    chat.contentType_ = arg.contentType_;
    chat.utcStamp_ = now;
    chat.origin_ = context.account();
    chat.target_ = arg.target_;
    chat.groupID_ = arg.groupID_;
    chat.content_ = arg.content_;
    // The sender's own name from its record, never what the client typed.
    chat.name_ = displayName(context.store, context.account());
    chat.regionID_ = arg.regionID_;
    chat.clientChatID_ = arg.clientChatID_;
    chat.groupName_ = audience.groupName;
    chat.mediaType_ = arg.mediaType_;
    chat.deliverTime_ = now;
    chat.atUserList_ = arg.atUserList_;
    chat.subMsgType_ = arg.subMsgType_;
    chat.serverChatID_ = std::numeric_limits<std::int64_t>::max();  // room for any id
    if (!fitsInFrame(chat)) return refuse(ErrorCode::TooLarge);
    verdict = limits.admit(context.account());
    if (verdict != ErrorCode::None) return refuse(verdict);
    verdict = context.admitStorage(std::int64_t(textBytes(chat)));
    if (verdict != ErrorCode::None) return refuse(verdict);

    std::vector<MailboxEntry> parties;
    parties.push_back(
        {context.account(), audience.conversationOfSender, audience.conversationType, true, true});
    // The receivers' sessions here now, as the mark stored and the pushes see them.
    std::vector<std::vector<std::shared_ptr<Session>>> sessionsOf;
    sessionsOf.reserve(audience.receivers.size());
    for (const std::string& receiver : audience.receivers) {
        sessionsOf.push_back(context.sessions.sessionsOf(receiver));
        parties.push_back({receiver, audience.conversationOfReceivers, audience.conversationType,
                           deliveredOnWrite(sessionsOf.back()), false});
    }
    MessageRow row;
    row.chatType = arg.chatType_;
    row.origin = context.account();
    row.target = arg.target_;
    row.groupId = arg.groupID_;
    row.utc = now;
    chat.serverChatID_ = context.store.addMessage(row, parties, [&chat](std::int64_t id) {
        ChatInfo stored = chat;
        stored.serverChatID_ = id;
        return recordText(stored);
    });

    receipt.serverChatID_ = chat.serverChatID_;
    receipt.utcStamp_ = now;
    receipt.resultCode_ = 0;
    context.push(receipt);

    ChatMessageNotify delivery;
    delivery.chatInfo_ = chat;
    std::int64_t id = chat.serverChatID_;
    // The push's frame once per protocol version, however many receive it.
    std::string frames[imservice::kProtocolVersion + 1];
    FrameFor frameFor = [&](const Session& session) {
        std::string& frame = frames[std::min(session.protocolVersion, imservice::kProtocolVersion)];
        if (frame.empty()) frame = frameOf(delivery, 0, session.protocolVersion);
        return frame;
    };
    for (std::size_t i = 0; i < audience.receivers.size(); ++i) {
        const std::string& receiver = audience.receivers[i];
        // Stored as delivered when a session here takes a write as delivery
        // (see handlers/DeliveryMarks.h).
        const std::vector<std::shared_ptr<Session>>& sessions = sessionsOf[i];
        handOut(context.store, context.sessions.chatsInFlight(), receiver, {id}, sessions, frameFor,
                deliveredOnWrite(sessions));
        context.outcome.chatsPushed += sessions.size();
        // On other nodes the node that reaches a session marks it delivered.
        context.pushToOtherNodes(receiver, delivery, id);
    }
    for (const auto& other : context.sessions.sessionsOf(context.account())) {
        if (other.get() != &context.session && other->dispatchOwnMessages) {
            pushToSession(*other, delivery);
        }
    }
}

void markRead(RequestContext& context, const SetMessageReadArg& arg) {
    SetMessageReadAck ack;
    // The read marks go to each message's sender, one notice per sender.
    std::map<std::string, std::vector<MessageInfo>> bySender;
    for (const MessageInfo& info : arg.messageList_) {
        auto message = context.store.message(info.msgID_);
        // Unknown ids, the reader's own messages and those for which the store's markRead returns
        // false are passed over without an error; the acknowledgement reports success all the
        // same.
        if (!message || message->origin == context.account()) continue;
        if (context.store.markRead(context.account(), info.msgID_)) {
            MessageInfo mark = info;
            // Taken from the stored message, whatever the client sent, so the notice names the
            // account it goes to.
            mark.sender_ = message->origin;
            bySender[message->origin].push_back(mark);
        }
    }
    context.reply(ack, ErrorCode::None);
    // Marks for three messages, two from a and one from b, make two notices: one with two entries
    // for a, one with a single entry for b.
    for (const auto& [sender, marks] : bySender) {
        MessageReadNotify notice;
        notice.account_ = context.account();
        notice.messageList_ = marks;
        context.pushTo(sender, notice);
    }
}

void withdraw(RequestContext& context, const WithdrawIMArg& arg) {
    WithdrawIMResultNotify result;
    result.msgType_ = arg.msgType_;
    result.target_ = arg.target_;
    // Used as a set: an account that was party to several of the withdrawn messages gets one
    // notice listing all the ids.
    std::map<std::string, bool> receivers;
    context.store.atomically([&] {
        for (std::int64_t id : arg.msgIDList_) {
            std::vector<std::string> parties;
            // An id that cannot be withdrawn is left out and does not stop the others.
            if (!context.store.withdraw(context.account(), id, parties)) continue;
            result.msgIDList_.push_back(id);
            for (const std::string& party : parties) receivers[party] = true;
        }
    });
    // Of three ids asked for, three withdrawn give 0, two give NotPermitted with those two listed,
    // and none gives NotFound. An empty request also gives NotFound.
    bool all = !arg.msgIDList_.empty() && result.msgIDList_.size() == arg.msgIDList_.size();
    result.resultCode_ =
        all ? 0 : code(result.msgIDList_.empty() ? ErrorCode::NotFound : ErrorCode::NotPermitted);
    context.push(result);
    if (result.msgIDList_.empty()) return;
    WithdrawIMNotify notice;
    notice.msgType_ = arg.msgType_;
    notice.origin_ = context.account();
    notice.originName_ = displayName(context.store, context.account());
    notice.target_ = arg.target_;
    notice.groupName_ = arg.groupName_;
    notice.msgIDList_ = result.msgIDList_;
    notice.notLastMsg_ = arg.notLastMsg_;
    // Sent after the atomic block has ended, so nobody hears of a withdrawal before the store has
    // taken all of them. The notice lists the ids really withdrawn, not those asked for.
    for (const auto& [receiver, unused] : receivers) context.pushTo(receiver, notice);
}

void sendSms(RequestContext& context, const SendSms& arg) {
    if (arg.content_.empty() || arg.receiverList_.empty()) return;
    context.keep(
        itemBytes({arg.content_, arg.receiverList_, arg.msgID_, arg.bindNO_, arg.sendTime_}));
    SmsRow row;
    row.origin = context.account();
    row.clientMsgId = arg.msgID_;
    row.bindNo = arg.bindNO_;
    row.receivers = arg.receiverList_;
    row.content = arg.content_;
    row.sendTime = arg.sendTime_;
    row.needReceipt = arg.needReceipt_;
    std::int64_t id = context.store.addSms(row);
    // Nothing goes to a phone network; a receipt, when asked for, says the
    // message was taken.
    if (arg.needReceipt_) {
        SmsNotify receipt;
        receipt.smsInfo_.origin_ = context.account();
        receipt.smsInfo_.target_ = arg.receiverList_;
        receipt.smsInfo_.serverMsgID_ = id;
        receipt.smsInfo_.clientMsgID_ = arg.msgID_;
        receipt.smsInfo_.content_ = arg.content_;
        receipt.smsInfo_.sendTime_ = arg.sendTime_;
        receipt.smsInfo_.smsType_ = kSmsReceipt;
        context.push(receipt);
    }
}

// A client of protocol version 3 took these chats: they are delivered.
void receipt(RequestContext& context, const ChatReceiptNotify& arg) {
    if (arg.serverChatIDs_.size() > kMostReceiptedAtOnce) {
        throw Refusal(ErrorCode::InvalidRequest, "a receipt names at most 1000 messages");
    }
    takeReceipt(context.store, context.account(), arg.serverChatIDs_);
}

void groupMessagePolicy(RequestContext& context, const SetIMGroupMsgPolicyArg& arg) {
    SetIMGroupMsgPolicyAck ack;
    std::int64_t id = groupIdFrom(arg.groupID_);
    if (id == 0 || !context.store.member(id, context.account())) {
        // The second lookup tells a group that does not exist from one the user is not a member
        // of.
        context.reply(ack, id == 0 || !context.store.group(id) ? ErrorCode::NotFound
                                                               : ErrorCode::NotPermitted);
        return;
    }
    // The key is built from the parsed id and not from the client's text, so the same group always
    // leads to the same setting.
    context.store.putSetting(context.account(), "group_msg_policy:" + groupIdText(id),
                             std::to_string(arg.msgPolicyType_));
    context.reply(ack, ErrorCode::None);
}

}  // namespace

void registerChatHandlers(Router& router, SendLimits& limits) {
    router.on<SendIMArg>([&limits](RequestContext& context, const SendIMArg& arg) {
        sendChat(context, limits, arg);
    });
    router.on<SetMessageReadArg>(markRead);
    router.on<WithdrawIMArg>(withdraw);
    router.on<SendSms>(sendSms);
    router.on<SetIMGroupMsgPolicyArg>(groupMessagePolicy);
    router.on<ChatReceiptNotify>(receipt);
}

}  // namespace imserver
