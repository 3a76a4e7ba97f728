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

using namespace request;

// code 0x3B
constexpr RequestStep kGetConferenceListRequest[] = {
    number("count", "count is null"),
    number("page_no", "pageNo is null"),
};

void qalImCmd::getConferenceList(Command& cmd) {
    immessage::GetConferenceListArg arg;
    immessage::GetConferenceListAck ack;
    if (!cmd.read(arg.count_)) return;
    if (!cmd.read(arg.pageNo_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["total_count"] << ack.totalCount_;
    encodeRecordList(ack.conferenceList_, param["meeting_list"], encodeConferenceInfo);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x3C
constexpr RequestStep kGetRecentConversationRequest[] = {
    int64("time_stamp"),
    number("count", "count is null"),
};

void qalImCmd::getRecentConversation(Command& cmd) {
    immessage::GetRecentConversationArg arg;
    immessage::GetRecentConversationAck ack;
    cmd.read(arg.timeStamp_);
    if (!cmd.read(arg.count_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["time_stamp"] << ack.timeStamp_;
    encodeRecordList(ack.conversationList_, param["recent_conversation_list"],
                     encodeRecentConversationInfo);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x3D
constexpr RequestStep kDelRecentConversationRequest[] = {
    text("conversation_id", "conversation_id is empty").notEmpty(),
    number("type", "type is null"),
    number("is_del_all", "is_del_all is null"),
};

void qalImCmd::delRecentConversation(Command& cmd) {
    immessage::DelRecentConversationArg arg;
    immessage::DelRecentConversationAck ack;
    if (!cmd.read(arg.conversationID_)) return;
    if (!cmd.read(arg.type_)) return;
    if (!cmd.read(arg.isDelAll_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x5E: elements without an id text or a numeric type are left out.
constexpr RequestStep kTopRecentConversationRequest[] = {
    list("conversation_list"), text("conversation_id").within(),
    number("type").within(),   number("operate_type", "operator type is null"),
    int64("operate_time"),
};

void qalImCmd::topRecentConversation(Command& cmd) {
    immessage::TopRecentConversationArg arg;
    immessage::TopRecentConversationAck ack;
    const RequestList conversations = cmd.list();
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        RequestReader element = conversations.element(i);
        immessage::ConversationInfo conversation;
        if (!element.read(conversation.conversationID_)) continue;
        if (!element.read(conversation.type_)) continue;
        arg.conversationList_.push_back(std::move(conversation));
    }
    if (!cmd.read(arg.operateType_)) return;
    cmd.read(arg.operateTime_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x5F: the flag travels as a text; an empty one is passed on.
constexpr RequestStep kSetMuteForMobileRequest[] = {
    text("mute_flag", "mute_flag is null"),
};

void qalImCmd::setMuteForMobile(Command& cmd) {
    immessage::SetMuteForMobileArg arg;
    immessage::SetMuteForMobileAck ack;
    if (!cmd.read(arg.muteFlag_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// Takes no members from the request, so no check can end it early. On success the envelope's
// result is 0 and "param"."result" is 1; on failure they are 1 and 0, and "mute_flag" holds what
// the acknowledgement object contains.
void qalImCmd::getMuteForMobile(Command& cmd) {
    immessage::GetMuteForMobileArg arg;
    immessage::GetMuteForMobileAck ack;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["mute_flag"] << ack.muteFlag_;
    param["result"] << int(ok);
    cmd.answer(ok ? 0 : 1, param);
}

namespace {

constexpr CommandRow kConversationRowArray[] = {
    {0x3B, "qal_im_getconferencelist", &qalImCmd::getConferenceList, kGetConferenceListRequest},
    {0x3C, "qal_im_getrecentconversation", &qalImCmd::getRecentConversation,
     kGetRecentConversationRequest},
    {0x3D, "qal_im_del_recent_conversation", &qalImCmd::delRecentConversation,
     kDelRecentConversationRequest},
    {0x5E, "qal_im_top_recent_conversation", &qalImCmd::topRecentConversation,
     kTopRecentConversationRequest},
    {0x5F, "qal_im_set_mute_for_mobile", &qalImCmd::setMuteForMobile, kSetMuteForMobileRequest},
    {0x60, "qal_im_get_mute_for_mobile", &qalImCmd::getMuteForMobile},
};

}  // namespace

// extern is what lets other files link to this table, because a namespace-scope const is otherwise
// local to its file.
extern const CommandRows kConversationRows = kConversationRowArray;
