// Conversations and conferences commands: 0x3B, 0x3C, 0x3D, 0x5E, 0x5F, 0x60.
//
// Every one waits for the server; "param" is built from the acknowledgement
// also after a refusal or time-out, and its "result" (where present) is 1
// when the server accepted the request, the opposite of the envelope's.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "codec/conferenceRecords.h"
#include "codec/fieldCodec.h"
#include "codec/userRecords.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Messaging.h"

namespace {
constexpr CommandRow kConversationRowArray[] = {
    {0x3B, "qal_im_getconferencelist", &qalImCmd::getConferenceList},
    {0x3C, "qal_im_getrecentconversation", &qalImCmd::getRecentConversation},
    {0x3D, "qal_im_del_recent_conversation", &qalImCmd::delRecentConversation},
    {0x5E, "qal_im_top_recent_conversation", &qalImCmd::topRecentConversation},
    {0x5F, "qal_im_set_mute_for_mobile", &qalImCmd::setMuteForMobile},
    {0x60, "qal_im_get_mute_for_mobile", &qalImCmd::getMuteForMobile},
};
}  // namespace

extern const CommandRows kConversationRows = kConversationRowArray;

void qalImCmd::getConferenceList(Command& cmd) {
    immessage::GetConferenceListArg arg;
    immessage::GetConferenceListAck ack;
    if (!cmd.need(readNumber(cmd.param("count"), arg.count_), "count is null")) return;
    if (!cmd.need(readNumber(cmd.param("page_no"), arg.pageNo_), "pageNo is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["total_count"] << ack.totalCount_;
    encodeRecordList(ack.conferenceList_, param["meeting_list"], encodeConferenceInfo);
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::getRecentConversation(Command& cmd) {
    immessage::GetRecentConversationArg arg;
    immessage::GetRecentConversationAck ack;
    readInt64(cmd.param("time_stamp"), arg.timeStamp_);
    if (!cmd.need(readNumber(cmd.param("count"), arg.count_), "count is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["time_stamp"] << ack.timeStamp_;
    encodeRecordList(ack.conversationList_, param["recent_conversation_list"],
                     encodeRecentConversationInfo);
    cmd.answer(ok ? 0 : 1, param);
}

void qalImCmd::delRecentConversation(Command& cmd) {
    immessage::DelRecentConversationArg arg;
    immessage::DelRecentConversationAck ack;
    if (!cmd.need(readString(cmd.param("conversation_id"), arg.conversationID_) &&
                      !arg.conversationID_.empty(),
                  "conversation_id is empty"))
        return;
    if (!cmd.need(readNumber(cmd.param("type"), arg.type_), "type is null")) return;
    if (!cmd.need(readNumber(cmd.param("is_del_all"), arg.isDelAll_), "is_del_all is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::topRecentConversation(Command& cmd) {
    immessage::TopRecentConversationArg arg;
    immessage::TopRecentConversationAck ack;
    // Elements without an id text or a numeric type are left out.
    const ctk::json::JsonArray conversations = cmd.param("conversation_list").arrayValue();
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        const ctk::json::JsonUnit element = conversations.at(i);
        immessage::ConversationInfo conversation;
        if (!readString(element.find("conversation_id"), conversation.conversationID_)) continue;
        if (!readNumber(element.find("type"), conversation.type_)) continue;
        arg.conversationList_.push_back(std::move(conversation));
    }
    if (!cmd.need(readNumber(cmd.param("operate_type"), arg.operateType_), "operator type is null"))
        return;
    readInt64(cmd.param("operate_time"), arg.operateTime_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x5F: the flag travels as a text; an empty one is passed on.
void qalImCmd::setMuteForMobile(Command& cmd) {
    immessage::SetMuteForMobileArg arg;
    immessage::SetMuteForMobileAck ack;
    if (!cmd.need(readString(cmd.param("mute_flag"), arg.muteFlag_), "mute_flag is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::getMuteForMobile(Command& cmd) {
    immessage::GetMuteForMobileArg arg;
    immessage::GetMuteForMobileAck ack;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["mute_flag"] << ack.muteFlag_;
    param["result"] << int(ok);
    cmd.answer(ok ? 0 : 1, param);
}
