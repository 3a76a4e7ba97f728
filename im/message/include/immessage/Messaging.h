// Messaging: chat and short messages, read marks, withdrawal, history, group files,
// recent conversations, mute settings and conferences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/ChatRecords.h"
#include "immessage/Declare.h"
#include "immessage/MessageTypes.h"

namespace immessage {

// Declares the requests and answers for sending, reading, withdrawing and querying messages, and
// for group files, conversations, mute settings and conferences. A group file upload takes two
// exchanges: GroupFilePreUploadAck supplies preFileID_, the client reports the outcome with that
// id in GroupFileUploadResultArg, and the answer carries the fileID_ that later delete requests
// name. Sending and withdrawing a chat message are answered by server pushes, MessageSendAckNotify
// and WithdrawIMResultNotify, and not by an Ack declared beside the request.
// TopRecentConversationNotify expands the list of TopRecentConversationArg, so a change to that
// request also changes the push.
#define IM_MEMBERS_SendIMArg(M)                                             \
    IM_RUN_CHAT_HEAD(M)                                                     \
    M(std::string, displayName_, "display_name")                            \
    M(std::int32_t, regionID_, "region_id")                                 \
    M(std::int64_t, clientChatID_, "client_chat_id")                        \
    M(std::uint32_t, mediaType_, "media_type")                              \
    M(std::string, localMsgID_, "local_msg_id")                             \
    M(std::string, originAppID_, "origin_app_id")                           \
    M(std::string, originAppName_, "origin_app_name")                       \
    M(std::vector<std::string>, atUserList_, "at_user_list") /* accounts */ \
    M(std::uint32_t, subMsgType_, "sub_msg_type")
// The rows of IM_RUN_CHAT_HEAD expand first and the ones above follow, so a new row must not reuse
// a member name from that run. MessageSendAckNotify carries clientChatID_ and localMsgID_ next to
// the server's own serverChatID_, which lets the sender match an answer to the right message while
// several are outstanding; keep the types of these two members the same in both messages. Notes
// inside a list have to be block comments: the backslashes join the lines before comments are
// removed, so a // note after atUserList_ would swallow the subMsgType_ row.
IM_MESSAGE(SendIMArg, ArgMessage, msgtype::SendIMArg, IM_MEMBERS_SendIMArg)

#define IM_MEMBERS_SetMessageReadArg(M) M(std::vector<MessageInfo>, messageList_, "message_list")
IM_MESSAGE(SetMessageReadArg, ArgMessage, msgtype::SetMessageReadArg, IM_MEMBERS_SetMessageReadArg)

IM_MESSAGE(SetMessageReadAck, AckMessage, msgtype::SetMessageReadAck, IM_NO_MEMBERS)

#define IM_MEMBERS_SendSms(M)                                                \
    M(std::string, msgID_, "msg_id")                                         \
    M(std::string, content_, "content")                                      \
    M(std::string, bindNO_, "bind_no")                                       \
    M(std::string, receiverList_,                                            \
      "receiver_list") /* the receivers in one text, as the host gives it */ \
    M(std::string, sendTime_, "send_time")                                   \
    M(bool, needReceipt_, "need_receipt")
IM_MESSAGE(SendSms, ArgMessage, msgtype::SendSms, IM_MEMBERS_SendSms)

#define IM_MEMBERS_SetIMGroupMsgPolicyArg(M) \
    M(std::string, groupID_, "group_id")     \
    M(std::uint32_t, msgPolicyType_, "msg_policy_type")
IM_MESSAGE(SetIMGroupMsgPolicyArg, ArgMessage, msgtype::SetIMGroupMsgPolicyArg,
           IM_MEMBERS_SetIMGroupMsgPolicyArg)

IM_MESSAGE(SetIMGroupMsgPolicyAck, AckMessage, msgtype::SetIMGroupMsgPolicyAck, IM_NO_MEMBERS)

#define IM_MEMBERS_WithdrawIMArg(M)                         \
    M(std::uint32_t, msgType_, "msg_type")                  \
    M(std::string, originA_, "origin_a")                    \
    M(std::string, originB_, "origin_b")                    \
    M(std::string, target_, "target")                       \
    M(std::vector<std::int64_t>, msgIDList_, "msg_id_list") \
    M(std::int32_t, notLastMsg_, "not_last_msg")            \
    M(std::string, originName_, "origin_name")              \
    M(std::string, groupName_, "group_name")
IM_MESSAGE(WithdrawIMArg, ArgMessage, msgtype::WithdrawIMArg, IM_MEMBERS_WithdrawIMArg)

#define IM_MEMBERS_QueryHistoryMessageArg(M)           \
    M(std::uint32_t, operationType_, "operation_type") \
    M(std::uint32_t, msgType_, "msg_type")             \
    M(std::string, sender_, "sender")                  \
    M(std::int64_t, msgID_, "msg_id")                  \
    M(std::int32_t, count_, "count")
IM_MESSAGE(QueryHistoryMessageArg, ArgMessage, msgtype::QueryHistoryMessageArg,
           IM_MEMBERS_QueryHistoryMessageArg)

#define IM_MEMBERS_QueryHistoryMessageAck(M)           \
    M(std::int32_t, totalCount_, "total_count")        \
    M(std::uint32_t, operationType_, "operation_type") \
    M(std::uint32_t, msgType_, "msg_type")             \
    M(std::string, sender_, "sender")                  \
    M(std::vector<ChatInfo>, chatList_, "chat_list")   \
    M(std::vector<SmsInfo>, smsList_, "sms_list")      \
    M(std::vector<ChatInfo>, secondChatList_, "second_chat_list")
IM_MESSAGE(QueryHistoryMessageAck, AckMessage, msgtype::QueryHistoryMessageAck,
           IM_MEMBERS_QueryHistoryMessageAck)

#define IM_MEMBERS_DelHistoryMessageArg(M) \
    M(std::string, sender_, "sender")      \
    M(std::uint32_t, msgType_, "msg_type") \
    M(std::uint32_t, optType_, "opt_type") \
    M(std::vector<std::int64_t>, msgIDs_, "msg_ids")
IM_MESSAGE(DelHistoryMessageArg, ArgMessage, msgtype::DelHistoryMessageArg,
           IM_MEMBERS_DelHistoryMessageArg)

IM_MESSAGE(DelHistoryMessageAck, AckMessage, msgtype::DelHistoryMessageAck, IM_NO_MEMBERS)

#define IM_MEMBERS_GroupFilePreUploadArg(M) \
    M(std::string, groupID_, "group_id")    \
    M(std::string, fileName_, "file_name")  \
    M(std::int64_t, fileSize_, "file_size")
IM_MESSAGE(GroupFilePreUploadArg, ArgMessage, msgtype::GroupFilePreUploadArg,
           IM_MEMBERS_GroupFilePreUploadArg)

#define IM_MEMBERS_GroupFilePreUploadAck(M) M(std::string, preFileID_, "pre_file_id")
IM_MESSAGE(GroupFilePreUploadAck, AckMessage, msgtype::GroupFilePreUploadAck,
           IM_MEMBERS_GroupFilePreUploadAck)

#define IM_MEMBERS_GroupFileUploadResultArg(M)                \
    M(std::string, preFileID_, "prefile_id")                  \
    M(std::string, groupID_, "group_id")                      \
    M(std::string, uploadUserAccount_, "upload_user_account") \
    M(std::string, fileName_, "file_name")                    \
    M(std::int64_t, fileSize_, "file_size")                   \
    M(std::string, fileUrl_, "file_url")                      \
    M(bool, uploadResult_, "upload_result")
IM_MESSAGE(GroupFileUploadResultArg, ArgMessage, msgtype::GroupFileUploadResultArg,
           IM_MEMBERS_GroupFileUploadResultArg)

#define IM_MEMBERS_GroupFileUpLoadResultAck(M) \
    M(std::string, fileID_, "file_id")         \
    M(std::string, uploadTime_, "upload_time")
IM_MESSAGE(GroupFileUpLoadResultAck, AckMessage, msgtype::GroupFileUpLoadResultAck,
           IM_MEMBERS_GroupFileUpLoadResultAck)

#define IM_MEMBERS_GroupFilePreDeleteArg(M) \
    M(std::string, groupID_, "group_id")    \
    M(std::string, fileID_, "file_id")
IM_MESSAGE(GroupFilePreDeleteArg, ArgMessage, msgtype::GroupFilePreDeleteArg,
           IM_MEMBERS_GroupFilePreDeleteArg)

#define IM_MEMBERS_GroupFilePreDeleteAck(M) M(std::string, preDeleteFileID_, "pre_delete_file_id")
IM_MESSAGE(GroupFilePreDeleteAck, AckMessage, msgtype::GroupFilePreDeleteAck,
           IM_MEMBERS_GroupFilePreDeleteAck)

#define IM_MEMBERS_GroupFileDeleteResultArg(M) \
    M(std::string, fileID_, "file_id")         \
    M(std::string, groupID_, "group_id")
IM_MESSAGE(GroupFileDeleteResultArg, ArgMessage, msgtype::GroupFileDeleteResultArg,
           IM_MEMBERS_GroupFileDeleteResultArg)

IM_MESSAGE(GroupFileDeleteResultAck, AckMessage, msgtype::GroupFileDeleteResultAck, IM_NO_MEMBERS)

#define IM_MEMBERS_GroupFileQueryArg(M)      \
    M(std::string, groupID_, "group_id")     \
    M(std::string, queryKey_, "query_key")   \
    M(std::int8_t, queryType_, "query_type") \
    M(std::int32_t, offset_, "offset")       \
    M(std::int32_t, count_, "count")
IM_MESSAGE(GroupFileQueryArg, ArgMessage, msgtype::GroupFileQueryArg, IM_MEMBERS_GroupFileQueryArg)

#define IM_MEMBERS_GroupFileQueryAck(M)              \
    M(std::uint32_t, recordAmount_, "record_amount") \
    M(std::vector<GroupFileInfo>, groupFileList_, "group_file_list")
IM_MESSAGE(GroupFileQueryAck, AckMessage, msgtype::GroupFileQueryAck, IM_MEMBERS_GroupFileQueryAck)

#define IM_MEMBERS_GetConferenceListArg(M) \
    M(std::int16_t, count_, "count")       \
    M(std::int16_t, pageNo_, "page_no")
IM_MESSAGE(GetConferenceListArg, ArgMessage, msgtype::GetConferenceListArg,
           IM_MEMBERS_GetConferenceListArg)

#define IM_MEMBERS_GetConferenceListAck(M)      \
    M(std::int16_t, totalCount_, "total_count") \
    M(std::vector<ConferenceInfo>, conferenceList_, "conference_list")
IM_MESSAGE(GetConferenceListAck, AckMessage, msgtype::GetConferenceListAck,
           IM_MEMBERS_GetConferenceListAck)

#define IM_MEMBERS_GetRecentConversationArg(M) \
    M(std::int64_t, timeStamp_, "time_stamp")  \
    M(std::int32_t, count_, "count")
IM_MESSAGE(GetRecentConversationArg, ArgMessage, msgtype::GetRecentConversationArg,
           IM_MEMBERS_GetRecentConversationArg)

#define IM_MEMBERS_GetRecentConversationAck(M) \
    M(std::int64_t, timeStamp_, "time_stamp")  \
    M(std::vector<RecentConversationInfo>, conversationList_, "conversation_list")
IM_MESSAGE(GetRecentConversationAck, AckMessage, msgtype::GetRecentConversationAck,
           IM_MEMBERS_GetRecentConversationAck)

#define IM_MEMBERS_DelRecentConversationArg(M)         \
    M(std::string, conversationID_, "conversation_id") \
    M(std::uint32_t, type_, "type")                    \
    M(std::uint32_t, isDelAll_, "is_del_all")
IM_MESSAGE(DelRecentConversationArg, ArgMessage, msgtype::DelRecentConversationArg,
           IM_MEMBERS_DelRecentConversationArg)

IM_MESSAGE(DelRecentConversationAck, AckMessage, msgtype::DelRecentConversationAck, IM_NO_MEMBERS)

#define IM_MEMBERS_TopRecentConversationArg(M)                               \
    M(std::vector<ConversationInfo>, conversationList_, "conversation_list") \
    M(std::uint32_t, operateType_, "operate_type")                           \
    M(std::int64_t, operateTime_, "operate_time")
IM_MESSAGE(TopRecentConversationArg, ArgMessage, msgtype::TopRecentConversationArg,
           IM_MEMBERS_TopRecentConversationArg)

IM_MESSAGE(TopRecentConversationAck, AckMessage, msgtype::TopRecentConversationAck, IM_NO_MEMBERS)

#define IM_MEMBERS_SetMuteForMobileArg(M) M(std::string, muteFlag_, "mute_flag")
IM_MESSAGE(SetMuteForMobileArg, ArgMessage, msgtype::SetMuteForMobileArg,
           IM_MEMBERS_SetMuteForMobileArg)

IM_MESSAGE(SetMuteForMobileAck, AckMessage, msgtype::SetMuteForMobileAck, IM_NO_MEMBERS)

IM_MESSAGE(GetMuteForMobileArg, ArgMessage, msgtype::GetMuteForMobileArg, IM_NO_MEMBERS)

#define IM_MEMBERS_GetMuteForMobileAck(M) M(std::string, muteFlag_, "mute_flag")
IM_MESSAGE(GetMuteForMobileAck, AckMessage, msgtype::GetMuteForMobileAck,
           IM_MEMBERS_GetMuteForMobileAck)

// Protocol version 3: the client's receipt for chat messages pushed to it,
// sent once the host has taken their texts; the server counts them as
// delivered only then.
#define IM_MEMBERS_ChatReceiptNotify(M) \
    M(std::vector<std::int64_t>, serverChatIDs_, "server_chat_ids")
IM_MESSAGE(ChatReceiptNotify, ArgMessage, msgtype::ChatReceiptNotify, IM_MEMBERS_ChatReceiptNotify)

}  // namespace immessage
