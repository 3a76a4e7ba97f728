// Records about messages and conversations: chat and short messages, read marks,
// group files, conversations and conferences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/Declare.h"
#include "immessage/PersonRecords.h"

namespace immessage {

// One message to be marked as read.
#define IM_MEMBERS_MessageInfo(M)          \
    M(std::uint32_t, msgType_, "msg_type") \
    M(std::string, sender_, "sender")      \
    M(std::int64_t, msgID_, "msg_id")
// Expands the list twice, once into value-initialised members and once into visit(), so the list
// order is both the layout and the order of the JSON keys. Reading is lenient per member: a
// msg_type of -1 or 4294967296 does not parse as uint32 and leaves msgType_ as it was, while
// sender and msg_id are still read. In a vector of these records, only an element that is not an
// object makes the whole list keep its old value. With every member at its default the shape
// counts 3 nodes and 38 bytes of text: 2 for the braces, then 13, 12 and 11.
IM_RECORD(MessageInfo, IM_MEMBERS_MessageInfo)

// What every chat message begins with, sent (SendIMArg) or received (ChatInfo): its kind, who
// sent it to whom or to which group, when, and its content.
#define IM_RUN_CHAT_HEAD(M)                        \
    M(std::uint32_t, chatType_, "chat_type")       \
    M(std::uint32_t, sourceFlag_, "source_flag")   \
    M(std::uint32_t, contentType_, "content_type") \
    M(std::int64_t, utcStamp_, "utc_stamp")        \
    M(std::string, origin_, "origin")              \
    M(std::string, target_, "target")              \
    M(std::string, groupID_, "group_id")           \
    M(std::string, content_, "content")

// One chat message.
#define IM_MEMBERS_ChatInfo(M)                                     \
    IM_RUN_CHAT_HEAD(M)                                            \
    M(std::string, name_, "name") /* display name of the sender */ \
    M(std::int32_t, regionID_, "region_id")                        \
    M(std::int64_t, clientChatID_, "client_chat_id")               \
    M(std::int64_t, serverChatID_, "server_chat_id")               \
    M(std::string, groupName_, "group_name")                       \
    M(std::uint32_t, mediaType_, "media_type")                     \
    M(std::int64_t, deliverTime_, "deliver_time")                  \
    M(std::vector<std::string>, atUserList_, "at_user_list")       \
    M(std::uint32_t, subMsgType_, "sub_msg_type")                  \
    M(std::string, solidM_, "solid_m")
IM_RECORD(ChatInfo, IM_MEMBERS_ChatInfo)

// One short message.
#define IM_MEMBERS_SmsInfo(M)                      \
    M(std::string, origin_, "origin")              \
    M(std::string, target_, "target")              \
    M(std::int64_t, serverMsgID_, "server_msg_id") \
    M(std::string, clientMsgID_, "client_msg_id")  \
    M(std::string, content_, "content")            \
    M(std::string, sendTime_, "send_time")         \
    M(std::uint32_t, smsType_, "sms_type")
IM_RECORD(SmsInfo, IM_MEMBERS_SmsInfo)

// One file of a group's listing.
#define IM_MEMBERS_GroupFileInfo(M)                           \
    M(std::string, fileID_, "file_id")                        \
    M(std::string, uploadTime_, "upload_time")                \
    M(std::string, uploadUserAccount_, "upload_user_account") \
    M(std::string, uploadUserName_, "upload_user_name")       \
    M(std::string, fileUrl_, "file_url")                      \
    M(std::int32_t, fileSize_, "file_size")                   \
    M(std::string, fileName_, "file_name")                    \
    M(std::string, preFileID_, "prefile_id")
IM_RECORD(GroupFileInfo, IM_MEMBERS_GroupFileInfo)

// A conversation named by id and type.
#define IM_MEMBERS_ConversationInfo(M)                 \
    M(std::string, conversationID_, "conversation_id") \
    M(std::uint32_t, type_, "type")
IM_RECORD(ConversationInfo, IM_MEMBERS_ConversationInfo)

// One recent conversation with its last messages.
#define IM_MEMBERS_RecentConversationInfo(M)   \
    M(std::uint32_t, type_, "type")            \
    M(std::string, id_, "id")                  \
    M(std::string, account_, "account")        \
    M(std::string, name_, "name")              \
    M(std::string, nativeName_, "native_name") \
    M(std::int64_t, imageID_, "image_id")      \
    M(std::int64_t, utcTime_, "utc_time")      \
    M(std::int8_t, code_, "code")              \
    M(bool, isRead_, "is_read")                \
    M(ChatInfo, chatInfo_, "chat_info")        \
    M(SmsInfo, smsInfo_, "sms_info")           \
    M(std::int64_t, topTime_, "top_time")      \
    M(std::int8_t, topState_, "top_state")
IM_RECORD(RecentConversationInfo, IM_MEMBERS_RecentConversationInfo)

// One conference the user takes part in.
#define IM_MEMBERS_ConferenceInfo(M)                                  \
    M(std::string, id_, "id")                                         \
    M(std::int16_t, status_, "status")                                \
    M(std::string, subject_, "subject")                               \
    M(std::string, duration_, "duration")                             \
    M(std::string, startTime_, "start_time")                          \
    M(std::int32_t, holdTime_, "hold_time")                           \
    M(std::string, convenerAccount_, "convener_account")              \
    M(std::string, convenerName_, "convener_name")                    \
    M(std::int16_t, isForward_, "is_forward")                         \
    M(std::string, forwardAccount_, "forward_account")                \
    M(std::string, forwardName_, "forward_name")                      \
    M(std::vector<UserInfo>, attendees_, "attendees")                 \
    M(std::string, agenda_, "agenda")                                 \
    M(std::string, accessNumber_, "access_number")                    \
    M(std::string, securityCode_, "security_code")                    \
    M(std::string, convenerTimeZone_, "convener_time_zone")           \
    M(std::int32_t, confType_, "conf_type")                           \
    M(std::string, chairman_, "chairman")                             \
    M(std::string, chairmanAccount_, "chairman_account")              \
    M(std::string, meetingRoom_, "meeting_room")                      \
    M(std::string, translateAccessNumber_, "translate_access_number") \
    M(std::string, mediaType_, "media_type")
IM_RECORD(ConferenceInfo, IM_MEMBERS_ConferenceInfo)

}  // namespace immessage
