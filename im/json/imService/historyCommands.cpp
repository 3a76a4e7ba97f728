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

namespace {
constexpr CommandRow kHistoryRowArray[] = {
    {0x19, "qal_im_queryHistoryMessage", &qalImCmd::queryHistoryMessage},
    {0x5B, "qal_im_del_history_message", &qalImCmd::delHistoryMessage},
};
}  // namespace

extern const CommandRows kHistoryRows = kHistoryRowArray;

void qalImCmd::queryHistoryMessage(Command& cmd) {
    immessage::QueryHistoryMessageArg arg;
    immessage::QueryHistoryMessageAck ack;
    if (!cmd.need(readString(cmd.param("sender"), arg.sender_), "sender is null")) return;
    if (!cmd.need(readNumber(cmd.param("operation_type"), arg.operationType_),
                  "operation_type is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("msg_type"), arg.msgType_), "msg_type is null")) return;
    // The id as decimal text keeps all 64 bits; the plain number is the fallback.
    if (!cmd.need(readInt64(cmd.param("str_msgid"), arg.msgID_) ||
                      readInt64(cmd.param("msg_id"), arg.msgID_),
                  "msg_id is not right"))
        return;
    if (!cmd.need(readNumber(cmd.param("count"), arg.count_), "count is null")) return;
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

void qalImCmd::delHistoryMessage(Command& cmd) {
    immessage::DelHistoryMessageArg arg;
    immessage::DelHistoryMessageAck ack;
    if (!cmd.need(readNumber(cmd.param("msg_type"), arg.msgType_), "msg_type is null")) return;
    if (!cmd.need(readNumber(cmd.param("opt_type"), arg.optType_), "opt_type is null")) return;
    if (!cmd.need(readString(cmd.param("sender"), arg.sender_) && !arg.sender_.empty(),
                  "sender is null"))
        return;
    // Elements that are neither numbers nor decimal texts are left out.
    const ctk::json::JsonArray ids = cmd.param("msgid_list").arrayValue();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::int64_t id = 0;
        if (readInt64(ids.at(i), id)) arg.msgIDs_.push_back(id);
    }
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}
