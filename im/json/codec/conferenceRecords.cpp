/*
 * Flattens a conference or a recent conversation into one JSON object, handing nested records to
 * the user, chat and short-message encoders. Scalar fields go straight to the unit, and a few are
 * cast first because the type of the inserted value decides how it is written. Nested encoders
 * write into a member of the same unit, so a change to one of them also changes the output here.
 */
#include "codec/conferenceRecords.h"

#include <cstdint>

#include "codec/chatRecords.h"
#include "codec/userRecords.h"
#include "immessage/ChatRecords.h"

void encodeConferenceInfo(const immessage::ConferenceInfo& conference, ctk::json::JsonUnit& out) {
    out["id"] << conference.id_;
    out["status"] << conference.status_;
    out["subject"] << conference.subject_;
    out["duration"] << conference.duration_;
    out["start_time"] << conference.startTime_;
    out["hold_time"] << conference.holdTime_;
    out["convener_account"] << conference.convenerAccount_;
    out["convener_name"] << conference.convenerName_;
    out["is_forward"] << conference.isForward_;
    out["forward_account"] << conference.forwardAccount_;
    out["forward_name"] << conference.forwardName_;
    // encodeUserInfo is passed as the writer for a single attendee; the list helper applies it to
    // the elements.
    encodeRecordList(conference.attendees_, out["attendees"], encodeUserInfo);
    out["agenda"] << conference.agenda_;
    out["access_number"] << conference.accessNumber_;
    out["security_code"] << conference.securityCode_;
    out["convener_time_zone"] << conference.convenerTimeZone_;
    out["conf_type"] << conference.confType_;
    out["chairman"] << conference.chairman_;
    out["chairman_account"] << conference.chairmanAccount_;
    out["meeting_room"] << conference.meetingRoom_;
    out["translate_access_number"] << conference.translateAccessNumber_;
    out["media_type"] << conference.mediaType_;
}

void encodeRecentConversationInfo(const immessage::RecentConversationInfo& conversation,
                                  ctk::json::JsonUnit& out) {
    out["type"] << conversation.type_;
    out["id"] << conversation.id_;
    out["account"] << conversation.account_;
    out["name"] << conversation.name_;
    out["native_name"] << conversation.nativeName_;
    out["image_id"] << conversation.imageID_;
    out["utc_time"] << conversation.utcTime_;
    out["code"] << static_cast<char>(conversation.code_);
    // The cast selects the int insertion, so the host gets a number and not a JSON boolean.
    out["is_read"] << int(conversation.isRead_);
    out["top_time"] << conversation.topTime_;
    // The state is a signed byte that hosts read as an unsigned 32-bit number.
    out["top_state"] << static_cast<std::uint32_t>(
        static_cast<std::int32_t>(conversation.topState_));
    // Held in a named variable because the encoder takes a non-const reference, which cannot bind
    // to a temporary.
    ctk::json::JsonUnit chat = out["chat_info"];
    encodeConversationChatInfo(conversation.chatInfo_, chat);
    ctk::json::JsonUnit sms = out["sms_info"];
    // Uses the short form, so "server_msg_id_str" is absent here, although the chat object above
    // does carry its id as text.
    encodeConversationSmsInfo(conversation.smsInfo_, sms);
}
