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

namespace {

constexpr CommandRow kInstantMessageRowArray[] = {
    {0x17, "qal_im_sendim", &qalImCmd::sendIm},
    {0x18, "qal_im_setmessageread", &qalImCmd::setMessageRead},
    {0x42, "qal_im_sendsms", &qalImCmd::sendSms},
    {0x50, "qal_im_set_group_msg_prompt_policy", &qalImCmd::setGroupMsgPromptPolicy},
    {0x53, "qal_im_withdraw_msg", &qalImCmd::withdrawMsg},
};

// Withdrawals of this type must name the sender, of the other the group.
constexpr std::uint32_t kWithdrawNamingOrigin = 1;
constexpr std::uint32_t kWithdrawNamingGroup = 2;

// Group chats need a group id, the other known chat types a target; null
// when the chat type's texts are there, else the message to refuse with.
const char* chatTypeFault(const immessage::SendIMArg& arg) {
    switch (arg.chatType_) {
        case 2:
        case 6:
            if (arg.groupID_.empty()) return "group id is null";
            break;
        case 0:
        case 1:
        case 101:
            if (arg.target_.empty()) return "target is null";
            break;
        default:
            return "chat type error";
    }
    if (arg.origin_.empty()) return "origin is null";
    if (arg.content_.empty()) return "content is null";
    return nullptr;
}

}  // namespace

extern const CommandRows kInstantMessageRows = kInstantMessageRowArray;

void qalImCmd::sendIm(Command& cmd) {
    immessage::SendIMArg arg;
    readNumber(cmd.param("region_id"), arg.regionID_);
    if (!cmd.need(readNumber(cmd.param("chat_type"), arg.chatType_), "chat_type is null")) return;
    if (!cmd.need(readNumber(cmd.param("source_flag"), arg.sourceFlag_), "source flag is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("content_type"), arg.contentType_), "content type is null"))
        return;
    if (!cmd.need(readString(cmd.param("origin"), arg.origin_), "origin is null")) return;
    if (!cmd.need(readString(cmd.param("target"), arg.target_), "target is null")) return;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group id is null")) return;
    if (!cmd.need(readString(cmd.param("content"), arg.content_), "content is null")) return;
    if (!cmd.need(readString(cmd.param("display_name"), arg.displayName_), "display name is null"))
        return;
    readString(cmd.param("origin_app_id"), arg.originAppID_);
    readString(cmd.param("origin_app_name"), arg.originAppName_);
    readInt64(cmd.param("utc_stamp"), arg.utcStamp_);
    readInt64(cmd.param("client_chat_id"), arg.clientChatID_);
    if (!cmd.need(readNumber(cmd.param("media_type"), arg.mediaType_), "media type is null"))
        return;
    readString(cmd.param("local_msg_id"), arg.localMsgID_);
    readNumber(cmd.param("sub_msg_type"), arg.subMsgType_);
    appendTexts(cmd.param("at_user_list"), "account", arg.atUserList_);
    if (const char* fault = chatTypeFault(arg)) {
        cmd.fail(fault);
        return;
    }
    cmd.send(arg);
    cmd.answer(0);
}

void qalImCmd::setMessageRead(Command& cmd) {
    immessage::SetMessageReadArg arg;
    immessage::SetMessageReadAck ack;
    // Elements without a sender text or a numeric type are left out.
    const ctk::json::JsonArray messages = cmd.param("message_list").arrayValue();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ctk::json::JsonUnit element = messages.at(i);
        immessage::MessageInfo message;
        if (!readInt64(element.find("str_msgid"), message.msgID_)) {
            readInt64(element.find("msg_id"), message.msgID_);
        }
        if (!readString(element.find("sender"), message.sender_)) continue;
        if (!readNumber(element.find("msg_type"), message.msgType_)) continue;
        arg.messageList_.push_back(std::move(message));
    }
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answer(ok ? 0 : 1);
}

void qalImCmd::sendSms(Command& cmd) {
    immessage::SendSms sms;
    readString(cmd.param("msg_id"), sms.msgID_);
    readString(cmd.param("bind_no"), sms.bindNO_);
    readString(cmd.param("content"), sms.content_);
    readString(cmd.param("recei_list"), sms.receiverList_);
    readString(cmd.param("send_time"), sms.sendTime_);
    if (!cmd.need(!sms.msgID_.empty(), "msg id is empty")) return;
    if (!cmd.need(!sms.bindNO_.empty(), "bind no is null")) return;
    if (!cmd.need(!sms.content_.empty(), "content is empty")) return;
    if (!cmd.need(!sms.receiverList_.empty(), "recei_list is empty")) return;
    if (sms.sendTime_.empty()) sms.sendTime_ = kDefaultTimeStamp;  // sent at once
    readBool(cmd.param("need_receipt"), sms.needReceipt_);
    cmd.send(sms);
    cmd.answer(0);
}

void qalImCmd::setGroupMsgPromptPolicy(Command& cmd) {
    immessage::SetIMGroupMsgPolicyArg arg;
    immessage::SetIMGroupMsgPolicyAck ack;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_) && !arg.groupID_.empty(),
                  "group id is empty"))
        return;
    if (!cmd.need(readNumber(cmd.param("msg_policy_type"), arg.msgPolicyType_),
                  "msg_policy_type is null"))
        return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["ack_result"] << int(ok);
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::withdrawMsg(Command& cmd) {
    immessage::WithdrawIMArg arg;
    if (!cmd.need(readString(cmd.param("origin"), arg.originB_) && !arg.originB_.empty(),
                  "origin is empty"))
        return;
    arg.originA_ = arg.originB_;
    if (!cmd.need(readString(cmd.param("origin_name"), arg.originName_), "origin_name is null"))
        return;
    if (!cmd.need(readString(cmd.param("target"), arg.target_) && !arg.target_.empty(),
                  "target is empty"))
        return;
    if (!cmd.need(readNumber(cmd.param("msg_type"), arg.msgType_), "msg_type is null")) return;
    if (!cmd.need(arg.msgType_ != kWithdrawNamingOrigin || !arg.originName_.empty(),
                  "origin name is empty"))
        return;
    bool isLastMsg = false;
    if (!cmd.need(readBool(cmd.param("is_lastmsg"), isLastMsg), "is_lastmsg is null")) return;
    arg.notLastMsg_ = isLastMsg ? 0 : 1;
    readString(cmd.param("group_name"), arg.groupName_);
    if (!cmd.need(arg.msgType_ != kWithdrawNamingGroup || !arg.groupName_.empty(),
                  "group name is empty"))
        return;
    // Ids that are neither numbers nor decimal texts are left out.
    const ctk::json::JsonArray messages = cmd.param("message_list").arrayValue();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::int64_t id = 0;
        if (readInt64(messages.at(i).find("str_msgid"), id)) arg.msgIDList_.push_back(id);
    }
    cmd.send(arg);
    cmd.answer(0);
}
