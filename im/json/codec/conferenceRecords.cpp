#include "codec/conferenceRecords.h"

#include "codec/chatRecords.h"
#include "codec/hostRecord.h"
#include "codec/recordMembers.h"
#include "codec/userRecords.h"
#include "immessage/ChatRecords.h"

namespace {

inline constexpr auto kConferenceInfoForm = hostForm<immessage::ConferenceInfo, kAsDeclared>();

// "code" through the character insertion, "top_state" (a signed byte) read
// by hosts as an unsigned 32-bit number (-1 gives 4294967295), and the last
// chat and short message after them (below), in their conversation forms.
inline constexpr HostEdit kRecentConversationEdits[] = {
    {"code", HostValue::CharCode},
    {"top_state", HostValue::Widened},
    {"chat_info", HostValue::Omitted},
    {"sms_info", HostValue::Omitted},
};
inline constexpr const char* kRecentConversationOrder[] = {
    "type",     "id",   "account", "name",     "native_name", "image_id",
    "utc_time", "code", "is_read", "top_time", "top_state",
};
inline constexpr auto kRecentConversationForm =
    hostFormInOrder<immessage::RecentConversationInfo, kRecentConversationEdits,
                    kRecentConversationOrder>();

}  // namespace

void encodeConferenceInfo(const immessage::ConferenceInfo& conference, ctk::json::JsonUnit& out) {
    RecordMembers field(out, kConferenceInfoForm.members.size());
    writeHostRecord<kConferenceInfoForm>(
        conference, field,
        [](const std::vector<immessage::UserInfo>& attendees, ctk::json::JsonUnit slot) {
            encodeRecordList(attendees, slot, encodeUserInfo);
        });
}

void encodeRecentConversationInfo(const immessage::RecentConversationInfo& conversation,
                                  ctk::json::JsonUnit& out) {
    RecordMembers field(out, kRecentConversationForm.members.size() + 2);
    writeHostRecord<kRecentConversationForm>(conversation, field);
    ctk::json::JsonUnit chat = field["chat_info"];
    encodeConversationChatInfo(conversation.chatInfo_, chat);
    ctk::json::JsonUnit sms = field["sms_info"];
    encodeConversationSmsInfo(conversation.smsInfo_, sms);
}
