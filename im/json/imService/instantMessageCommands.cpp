// Instant messages commands: 0x17, 0x18, 0x42, 0x50, 0x53.
//
// Sending a chat message, a short message or a withdrawal only hands the
// request to the message service (the server's verdict arrives later as a
// notification); marking as read and the prompt policy wait for the server.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "codec/fieldCodec.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Messaging.h"

using namespace request;

namespace {

// Withdrawals of this type must name the sender, of the other the group.
constexpr std::uint32_t kWithdrawNamingOrigin = 1;
// A type other than 1 and 2 passes both naming checks in withdrawMsg, so either name may then be
// empty.
constexpr std::uint32_t kWithdrawNamingGroup = 2;

// Group chats name a group, the other known chat types a target.
bool isGroupChat(std::uint32_t chatType) {
    return chatType == 2 || chatType == 6;
}
bool isPeerChat(std::uint32_t chatType) {
    return chatType == 0 || chatType == 1 || chatType == 101;
}

}  // namespace

// code 0x17
constexpr RequestStep kSendImRequest[] = {
    number("region_id"),
    number("chat_type", "chat_type is null"),
    number("source_flag", "source flag is null"),
    number("content_type", "content type is null"),
    text("origin", "origin is null"),
    text("target", "target is null"),
    text("group_id", "group id is null"),
    text("content", "content is null"),
    text("display_name", "display name is null"),
    text("origin_app_id"),
    text("origin_app_name"),
    int64("utc_stamp"),
    int64("client_chat_id"),
    number("media_type", "media type is null"),
    text("local_msg_id"),
    number("sub_msg_type"),
    list("at_user_list"),
    text("account").within(),
    check("group id is null", "chat_type 2 or 6 with an empty \"group_id\""),
    check("target is null", "chat_type 0, 1 or 101 with an empty \"target\""),
    check("chat type error", "any other chat_type"),
    check("origin is null", "an empty \"origin\""),
    check("content is null", "an empty \"content\""),
};

void qalImCmd::sendIm(Command& cmd) {
    immessage::SendIMArg arg;
    cmd.read(arg.regionID_);
    if (!cmd.read(arg.chatType_)) return;
    if (!cmd.read(arg.sourceFlag_)) return;
    if (!cmd.read(arg.contentType_)) return;
    if (!cmd.read(arg.origin_)) return;
    if (!cmd.read(arg.target_)) return;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.content_)) return;
    if (!cmd.read(arg.displayName_)) return;
    cmd.read(arg.originAppID_);
    cmd.read(arg.originAppName_);
    cmd.read(arg.utcStamp_);
    cmd.read(arg.clientChatID_);
    if (!cmd.read(arg.mediaType_)) return;
    cmd.read(arg.localMsgID_);
    cmd.read(arg.subMsgType_);
    cmd.list().appendEach(arg.atUserList_);
    const bool group = isGroupChat(arg.chatType_);
    const bool peer = isPeerChat(arg.chatType_);
    if (!cmd.check(!group || !arg.groupID_.empty())) return;
    if (!cmd.check(!peer || !arg.target_.empty())) return;
    if (!cmd.check(group || peer)) return;
    if (!cmd.check(!arg.origin_.empty())) return;
    if (!cmd.check(!arg.content_.empty())) return;
    cmd.send(arg);
    cmd.answer(0);
}

// code 0x18: elements without a sender text or a numeric type are left out.
constexpr RequestStep kSetMessageReadRequest[] = {
    list("message_list"),    int64("str_msgid").orNext().within(), int64("msg_id").within(),
    text("sender").within(), number("msg_type").within(),
};

void qalImCmd::setMessageRead(Command& cmd) {
    immessage::SetMessageReadArg arg;
    immessage::SetMessageReadAck ack;
    const RequestList messages = cmd.list();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        RequestReader element = messages.element(i);
        immessage::MessageInfo message;
        element.read(message.msgID_);  // "str_msgid", else "msg_id"
        if (!element.read(message.sender_)) continue;
        if (!element.read(message.msgType_)) continue;
        arg.messageList_.push_back(std::move(message));
    }
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answer(ok ? 0 : 1);
}

// code 0x42
constexpr RequestStep kSendSmsRequest[] = {
    text("msg_id"),
    text("bind_no"),
    text("content"),
    text("recei_list"),
    text("send_time").meaning("empty or missing: sent at once"),
    check("msg id is empty", "an empty or missing \"msg_id\""),
    check("bind no is null", "an empty or missing \"bind_no\""),
    check("content is empty", "an empty or missing \"content\""),
    check("recei_list is empty", "an empty or missing \"recei_list\""),
    flag("need_receipt"),
};

void qalImCmd::sendSms(Command& cmd) {
    immessage::SendSms sms;
    cmd.read(sms.msgID_);
    cmd.read(sms.bindNO_);
    cmd.read(sms.content_);
    cmd.read(sms.receiverList_);
    cmd.read(sms.sendTime_);
    if (!cmd.check(!sms.msgID_.empty())) return;
    if (!cmd.check(!sms.bindNO_.empty())) return;
    if (!cmd.check(!sms.content_.empty())) return;
    if (!cmd.check(!sms.receiverList_.empty())) return;
    if (sms.sendTime_.empty()) sms.sendTime_ = kDefaultTimeStamp;  // sent at once
    cmd.read(sms.needReceipt_);
    cmd.send(sms);
    cmd.answer(0);
}

// code 0x50
constexpr RequestStep kSetGroupMsgPromptPolicyRequest[] = {
    text("group_id", "group id is empty").notEmpty(),
    number("msg_policy_type", "msg_policy_type is null"),
};

void qalImCmd::setGroupMsgPromptPolicy(Command& cmd) {
    immessage::SetIMGroupMsgPolicyArg arg;
    immessage::SetIMGroupMsgPolicyAck ack;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.msgPolicyType_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["ack_result"] << int(ok);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x53: ids that are neither numbers nor decimal texts are left out.
constexpr RequestStep kWithdrawMsgRequest[] = {
    text("origin", "origin is empty").notEmpty(),
    text("origin_name", "origin_name is null"),
    text("target", "target is empty").notEmpty(),
    number("msg_type", "msg_type is null"),
    check("origin name is empty", "msg_type 1 with an empty \"origin_name\""),
    flag("is_lastmsg", "is_lastmsg is null"),
    text("group_name"),
    check("group name is empty", "msg_type 2 with an empty or missing \"group_name\""),
    list("message_list"),
    int64("str_msgid").within(),
};

void qalImCmd::withdrawMsg(Command& cmd) {
    immessage::WithdrawIMArg arg;
    if (!cmd.read(arg.originB_)) return;
    arg.originA_ = arg.originB_;
    if (!cmd.read(arg.originName_)) return;
    if (!cmd.read(arg.target_)) return;
    if (!cmd.read(arg.msgType_)) return;
    if (!cmd.check(arg.msgType_ != kWithdrawNamingOrigin || !arg.originName_.empty())) return;
    bool isLastMsg = false;
    if (!cmd.read(isLastMsg)) return;
    arg.notLastMsg_ = isLastMsg ? 0 : 1;
    cmd.read(arg.groupName_);
    if (!cmd.check(arg.msgType_ != kWithdrawNamingGroup || !arg.groupName_.empty())) return;
    cmd.list().appendEach(arg.msgIDList_);
    cmd.send(arg);
    cmd.answer(0);
}

namespace {

constexpr CommandRow kInstantMessageRowArray[] = {
    {0x17, "qal_im_sendim", &qalImCmd::sendIm, kSendImRequest},
    {0x18, "qal_im_setmessageread", &qalImCmd::setMessageRead, kSetMessageReadRequest},
    {0x42, "qal_im_sendsms", &qalImCmd::sendSms, kSendSmsRequest},
    {0x50, "qal_im_set_group_msg_prompt_policy", &qalImCmd::setGroupMsgPromptPolicy,
     kSetGroupMsgPromptPolicyRequest},
    {0x53, "qal_im_withdraw_msg", &qalImCmd::withdrawMsg, kWithdrawMsgRequest},
};

}  // namespace

extern const CommandRows kInstantMessageRows = kInstantMessageRowArray;
