// History commands: 0x19 query, 0x5B delete.
#include <cstddef>
#include <cstdint>

#include "codec/chatRecords.h"
#include "codec/fieldCodec.h"
#include "codec/userRecords.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Messaging.h"

using namespace request;

// code 0x19: the id as decimal text keeps all 64 bits; the plain number is
// the fallback.
constexpr RequestStep kQueryHistoryMessageRequest[] = {
    text("sender", "sender is null"),
    number("operation_type", "operation_type is null"),
    number("msg_type", "msg_type is null"),
    int64("str_msgid", "msg_id is not right").orNext(),
    int64("msg_id"),
    number("count", "count is null"),
};

void qalImCmd::queryHistoryMessage(Command& cmd) {
    immessage::QueryHistoryMessageArg arg;
    immessage::QueryHistoryMessageAck ack;
    if (!cmd.read(arg.sender_)) return;
    if (!cmd.read(arg.operationType_)) return;
    if (!cmd.read(arg.msgType_)) return;
    if (!cmd.read(arg.msgID_)) return;  // "str_msgid", else "msg_id"
    if (!cmd.read(arg.count_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["total_count"] << ack.totalCount_;
    param["operation_type"] << ack.operationType_;
    param["msg_type"] << ack.msgType_;
    param["sender"] << ack.sender_;
    // Both chat lists go into one array, the first list's entries first.
    encodeRecordList(ack.chatList_, param["chat_info_list"], encodeChatInfo);
    encodeRecordList(ack.secondChatList_, param["chat_info_list"], encodeChatInfo);
    encodeRecordList(ack.smsList_, param["sms_list"], encodeSmsInfo);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x5B: elements of the id list that are neither numbers nor decimal
// texts are left out.
constexpr RequestStep kDelHistoryMessageRequest[] = {
    number("msg_type", "msg_type is null"),
    number("opt_type", "opt_type is null"),
    text("sender", "sender is null").notEmpty(),
    list("msgid_list"),
    int64("").within(),
};

void qalImCmd::delHistoryMessage(Command& cmd) {
    immessage::DelHistoryMessageArg arg;
    immessage::DelHistoryMessageAck ack;
    if (!cmd.read(arg.msgType_)) return;
    if (!cmd.read(arg.optType_)) return;
    if (!cmd.read(arg.sender_)) return;
    cmd.list().appendEach(arg.msgIDs_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

namespace {

constexpr CommandRow kHistoryRowArray[] = {
    {0x19, "qal_im_queryHistoryMessage", &qalImCmd::queryHistoryMessage,
     kQueryHistoryMessageRequest},
    {0x5B, "qal_im_del_history_message", &qalImCmd::delHistoryMessage, kDelHistoryMessageRequest},
};

}  // namespace

extern const CommandRows kHistoryRows = kHistoryRowArray;
