// Messages the server pushes on its own (presence, chat, groups, files, session
// state). Their ids are fixed by the server; see MessageTypes.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/ChatRecords.h"
#include "immessage/Declare.h"
#include "immessage/GroupRecords.h"
#include "immessage/MessageTypes.h"
#include "immessage/Messaging.h"
#include "immessage/PersonRecords.h"

namespace immessage {

// The presence of one user.
#define IM_MEMBERS_UserStatusInfo(M)                                                            \
    M(std::string, account_, "account")          /* the user */                                 \
    M(std::uint32_t, status_, "status")          /* presence code, as the service defines it */ \
    M(std::string, desc_, "desc")                /* the status text the user set */             \
    M(std::uint32_t, clientType_, "client_type") /* kind of client the user is signed in with */
IM_RECORD(UserStatusInfo, IM_MEMBERS_UserStatusInfo)

// The server ended the session (type 5).
#define IM_MEMBERS_LogoutNotify(M)                                       \
    M(std::int32_t, reason_, "reason") /* why, as the server gives it */ \
    M(std::string, desc_, "desc")      /* a text describing the reason */
IM_MESSAGE(LogoutNotify, NotifyMessage, msgtype::LogoutNotify, IM_MEMBERS_LogoutNotify)

// The server's answer to a Heartbeat (type 6).
#define IM_MEMBERS_HeartbeatReplyNotify(M) \
    M(std::int64_t, utcTime_, "utc_time") /* the server's clock when it answered */
IM_MESSAGE(HeartbeatReplyNotify, NotifyMessage, msgtype::HeartbeatReplyNotify,
           IM_MEMBERS_HeartbeatReplyNotify)

// One user's presence changed (type 8): the members of UserStatusInfo.
#define IM_MEMBERS_UserStatusNotify(M) IM_MEMBERS_UserStatusInfo(M)
IM_MESSAGE(UserStatusNotify, NotifyMessage, msgtype::UserStatusNotify, IM_MEMBERS_UserStatusNotify)

// The answer to GetSysUrlArg (type 12).
#define IM_MEMBERS_SysUrlNotify(M)                                                                \
    M(std::int32_t, resultCode_, "result_code")       /* 0 when the server found the addresses */ \
    M(std::vector<std::string>, urlList_, "url_list") /* the system addresses */
IM_MESSAGE(SysUrlNotify, NotifyMessage, msgtype::SysUrlNotify, IM_MEMBERS_SysUrlNotify)

// A change to a group: op_type says what changed (each notification below lists its codes).
#define IM_RUN_GROUP_CHANGE(M)                                                             \
    M(std::int32_t, opType_, "op_type")                       /* what changed */           \
    M(std::string, groupID_, "group_id")                      /* the group */              \
    M(std::string, operatorAccount_, "operator_account")      /* who made the change */    \
    M(std::vector<std::string>, accountList_, "account_list") /* the accounts concerned */ \
    M(GroupInfo, groupInfo_, "group_info")                    /* the group after the change */

// A discussion group changed (type 73). op_type: 0/6 members added, 1/7 removed, 2 dismissed,
// 3/14 info, 4 owner, 5 user added, 12 member info.
#define IM_MEMBERS_DiscussionGroupChangeNotify(M) IM_RUN_GROUP_CHANGE(M)
IM_MESSAGE(DiscussionGroupChangeNotify, NotifyMessage, msgtype::DiscussionGroupChangeNotify,
           IM_MEMBERS_DiscussionGroupChangeNotify)

// The server stored a chat message the user sent (type 101).
#define IM_MEMBERS_MessageSendAckNotify(M)                                                        \
    M(std::uint32_t, chatType_, "chat_type")         /* chat type of the message */               \
    M(std::string, target_, "target")                /* receiver account */                       \
    M(std::string, groupID_, "group_id")             /* group of a group chat */                  \
    M(std::string, localMsgID_, "local_msg_id")      /* the client's local id of the message */   \
    M(std::int64_t, clientChatID_, "client_chat_id") /* the client's message id */                \
    M(std::int64_t, serverChatID_, "server_chat_id") /* the id the server gave the message */     \
    M(std::int64_t, utcStamp_, "utc_stamp")          /* the server's time stamp of the message */ \
    M(std::int32_t, resultCode_, "result_code")      /* 0 when the message was accepted */
IM_MESSAGE(MessageSendAckNotify, NotifyMessage, msgtype::MessageSendAckNotify,
           IM_MEMBERS_MessageSendAckNotify)

// A peer is typing (type 102).
#define IM_MEMBERS_PeerInputNotify(M)                  \
    M(std::string, account_, "account") /* the peer */ \
    M(std::uint32_t, type_, "type")     /* typing state, as in IMInputNotify */
IM_MESSAGE(PeerInputNotify, NotifyMessage, msgtype::PeerInputNotify, IM_MEMBERS_PeerInputNotify)

// A chat message arrived (type 104).
#define IM_MEMBERS_ChatMessageNotify(M) M(ChatInfo, chatInfo_, "chat_info") /* the message */
IM_MESSAGE(ChatMessageNotify, NotifyMessage, msgtype::ChatMessageNotify,
           IM_MEMBERS_ChatMessageNotify)

// A system bulletin (type 105).
#define IM_MEMBERS_SystemBulletinNotify(M)                      \
    M(std::int64_t, id_, "id")              /* bulletin id */   \
    M(std::string, sender_, "sender")       /* who issued it */ \
    M(std::string, title_, "title")         /* its title */     \
    M(std::string, content_, "content")     /* its text */      \
    M(std::int64_t, utcStamp_, "utc_stamp") /* when it was issued */
IM_MESSAGE(SystemBulletinNotify, NotifyMessage, msgtype::SystemBulletinNotify,
           IM_MEMBERS_SystemBulletinNotify)

// Someone added the user as a friend (type 106).
#define IM_MEMBERS_AddFriendNotify(M)                                  \
    M(std::string, account_, "account") /* who added the user */       \
    M(std::string, name_, "name")       /* that user's display name */ \
    M(std::string, desc_, "desc")       /* the text that came with the request */
IM_MESSAGE(AddFriendNotify, NotifyMessage, msgtype::AddFriendNotify, IM_MEMBERS_AddFriendNotify)

// A short message arrived (type 107).
#define IM_MEMBERS_SmsNotify(M) M(SmsInfo, smsInfo_, "sms_info") /* the message */
IM_MESSAGE(SmsNotify, NotifyMessage, msgtype::SmsNotify, IM_MEMBERS_SmsNotify)

// A general notification (type 109); all three members go to the host callback.
#define IM_MEMBERS_GeneralNotify(M)                            \
    M(std::string, title_, "title")     /* what it is about */ \
    M(std::int32_t, code_, "code")      /* its code */         \
    M(std::string, content_, "content") /* its text */
IM_MESSAGE(GeneralNotify, NotifyMessage, msgtype::GeneralNotify, IM_MEMBERS_GeneralNotify)

// A fixed group changed (type 110). op_type: 0 member added, 1 removed, 2 dismissed, 3/14 info,
// 4 owner, 5 user added, 12 member info, 16 managers.
#define IM_MEMBERS_FixedGroupChangeNotify(M) IM_RUN_GROUP_CHANGE(M)
IM_MESSAGE(FixedGroupChangeNotify, NotifyMessage, msgtype::FixedGroupChangeNotify,
           IM_MEMBERS_FixedGroupChangeNotify)

// The user is invited into a fixed group (type 111).
#define IM_MEMBERS_InviteToFixedGroupNotify(M)                                          \
    M(std::string, groupID_, "group_id")               /* the group */                  \
    M(std::string, groupName_, "group_name")           /* its name */                   \
    M(std::string, inviterAccount_, "inviter_account") /* who invites */                \
    M(std::string, inviterName_, "inviter_name")       /* the inviter's display name */ \
    M(std::string, desc_, "desc")                      /* the text of the invitation */
IM_MESSAGE(InviteToFixedGroupNotify, NotifyMessage, msgtype::InviteToFixedGroupNotify,
           IM_MEMBERS_InviteToFixedGroupNotify)

// Someone applies to join a group the user owns (type 112).
#define IM_MEMBERS_ApplyJoinFixedGroupNotify(M)                                               \
    M(std::string, groupID_, "group_id")                   /* the group */                    \
    M(std::string, groupName_, "group_name")               /* its name */                     \
    M(std::string, applicantAccount_, "applicant_account") /* who applies */                  \
    M(std::string, applicantName_, "applicant_name")       /* the applicant's display name */ \
    M(std::string, desc_, "desc")                          /* the text of the application */
IM_MESSAGE(ApplyJoinFixedGroupNotify, NotifyMessage, msgtype::ApplyJoinFixedGroupNotify,
           IM_MEMBERS_ApplyJoinFixedGroupNotify)

// Answer to the owner's invitation (type 113).
#define IM_MEMBERS_FixedGroupOwnerInviteResultNotify(M)                             \
    M(std::string, groupID_, "group_id")             /* the group */                \
    M(std::string, groupName_, "group_name")         /* its name */                 \
    M(std::string, memberAccount_, "member_account") /* who was invited */          \
    M(std::string, memberName_, "member_name")       /* that user's display name */ \
    M(bool, agreeJoin_, "agree_join")                /* true when the invitation was accepted */
IM_MESSAGE(FixedGroupOwnerInviteResultNotify, NotifyMessage,
           msgtype::FixedGroupOwnerInviteResultNotify, IM_MEMBERS_FixedGroupOwnerInviteResultNotify)

// Answer to the user's join application (type 114).
#define IM_MEMBERS_ApplyJoinFixedGroupResultNotify(M)                                  \
    M(std::string, groupID_, "group_id")           /* the group */                     \
    M(std::string, groupName_, "group_name")       /* its name */                      \
    M(std::string, ownerAccount_, "owner_account") /* who decided */                   \
    M(bool, agreeJoin_, "agree_join")              /* true when the user was let in */ \
    M(GroupInfo, groupInfo_, "group_info")         /* the group */
IM_MESSAGE(ApplyJoinFixedGroupResultNotify, NotifyMessage, msgtype::ApplyJoinFixedGroupResultNotify,
           IM_MEMBERS_ApplyJoinFixedGroupResultNotify)

// Outcome of leaving a fixed group (type 115).
#define IM_MEMBERS_LeaveFixedGroupResultNotify(M)               \
    M(std::string, groupID_, "group_id")        /* the group */ \
    M(std::string, groupName_, "group_name")    /* its name */  \
    M(std::int32_t, resultCode_, "result_code") /* 0 when the user left */
IM_MESSAGE(LeaveFixedGroupResultNotify, NotifyMessage, msgtype::LeaveFixedGroupResultNotify,
           IM_MEMBERS_LeaveFixedGroupResultNotify)

// The user was removed from a fixed group (type 116).
#define IM_MEMBERS_FixedGroupKickoutNotify(M)                            \
    M(std::string, groupID_, "group_id")                 /* the group */ \
    M(std::string, groupName_, "group_name")             /* its name */  \
    M(std::string, operatorAccount_, "operator_account") /* who removed the user */
IM_MESSAGE(FixedGroupKickoutNotify, NotifyMessage, msgtype::FixedGroupKickoutNotify,
           IM_MEMBERS_FixedGroupKickoutNotify)

// A user's record changed (type 117).
#define IM_MEMBERS_UserInfoChangeNotify(M)             \
    M(std::string, account_, "account") /* the user */ \
    M(UserInfo, userInfo_, "user_info") /* the record after the change */
IM_MESSAGE(UserInfoChangeNotify, NotifyMessage, msgtype::UserInfoChangeNotify,
           IM_MEMBERS_UserInfoChangeNotify)

// A batch of chat messages, e.g. those kept while offline (type 138).
#define IM_MEMBERS_ChatListNotify(M)                                                  \
    M(std::vector<ChatInfo>, chatList_, "chat_list") /* the messages, oldest first */ \
    M(bool, isLast_, "is_last")                      /* true for the last batch */
IM_MESSAGE(ChatListNotify, NotifyMessage, msgtype::ChatListNotify, IM_MEMBERS_ChatListNotify)

// Protocol version 3: chat messages not yet receipted, sent again at a
// login (type 1581): a chat list whose messages may have reached the client
// before. The library hands it to the host as a chat list (type 138),
// without those it handed over already.
#define IM_MEMBERS_ChatResendNotify(M) IM_MEMBERS_ChatListNotify(M)
IM_MESSAGE(ChatResendNotify, ServerPushMessage, msgtype::ChatResendNotify,
           IM_MEMBERS_ChatResendNotify)

// A chat message could not be delivered (type 141).
#define IM_MEMBERS_UndeliverNotify(M)                     \
    M(ChatInfo, chatInfo_, "chat_info") /* the message */ \
    M(std::int32_t, reason_, "reason")  /* why, as the server gives it */
IM_MESSAGE(UndeliverNotify, NotifyMessage, msgtype::UndeliverNotify, IM_MEMBERS_UndeliverNotify)

// Another device of the user signed in or out (type 147).
#define IM_MEMBERS_MultiDeviceNotify(M)                                               \
    M(std::string, account_, "account")         /* the user */                        \
    M(std::int32_t, deviceType_, "device_type") /* the other device's kind */         \
    M(std::uint32_t, reserved_, "reserved")     /* not passed to the host callback */ \
    M(std::int32_t, opType_, "op_type")         /* sign-in or sign-out */             \
    M(std::int32_t, status_, "status")          /* the other device's state */        \
    M(std::int32_t, code_, "code")              /* a code that goes with the state */ \
    M(std::string, desc_, "desc")               /* a text that goes with the state */
IM_MESSAGE(MultiDeviceNotify, NotifyMessage, msgtype::MultiDeviceNotify,
           IM_MEMBERS_MultiDeviceNotify)

// Messages were read, by a peer or on another device (type 148).
#define IM_MEMBERS_MessageReadNotify(M)                                           \
    M(std::string, account_, "account")                       /* who read them */ \
    M(std::vector<MessageInfo>, messageList_, "message_list") /* the messages */
IM_MESSAGE(MessageReadNotify, NotifyMessage, msgtype::MessageReadNotify,
           IM_MEMBERS_MessageReadNotify)

// A group's files changed (type 161).
#define IM_MEMBERS_GroupFileNotify(M)                                  \
    M(std::int32_t, opType_, "op_type")      /* uploaded or deleted */ \
    M(std::string, groupID_, "group_id")     /* the group */           \
    M(GroupFileInfo, fileInfo_, "file_info") /* the file */
IM_MESSAGE(GroupFileNotify, NotifyMessage, msgtype::GroupFileNotify, IM_MEMBERS_GroupFileNotify)

// Outcome of the user's WithdrawIMArg (type 172).
#define IM_MEMBERS_WithdrawIMResultNotify(M)                                             \
    M(std::int32_t, resultCode_, "result_code") /* 0 when the messages were withdrawn */ \
    M(std::uint32_t, msgType_, "msg_type")      /* message type of the withdrawal */     \
    M(std::string, target_, "target")           /* receiver or group */                  \
    M(std::vector<std::int64_t>, msgIDList_, "msg_id_list") /* the messages */
IM_MESSAGE(WithdrawIMResultNotify, NotifyMessage, msgtype::WithdrawIMResultNotify,
           IM_MEMBERS_WithdrawIMResultNotify)

// A peer withdrew messages (type 173).
#define IM_MEMBERS_WithdrawIMNotify(M)                                                           \
    M(std::uint32_t, msgType_, "msg_type")                  /* message type of the withdrawal */ \
    M(std::string, origin_, "origin")                       /* who withdrew them */              \
    M(std::string, originName_, "origin_name")              /* that user's display name */       \
    M(std::string, target_, "target")                       /* receiver or group */              \
    M(std::string, groupName_, "group_name")                /* group name for group messages */  \
    M(std::vector<std::int64_t>, msgIDList_, "msg_id_list") /* the messages */                   \
    M(std::int32_t, notLastMsg_,                                                                 \
      "not_last_msg") /* 0 when the last message of the conversation is among them */
IM_MESSAGE(WithdrawIMNotify, NotifyMessage, msgtype::WithdrawIMNotify, IM_MEMBERS_WithdrawIMNotify)

// The presence of several users (type 178).
#define IM_MEMBERS_UserStatusListNotify(M) \
    M(std::vector<UserStatusInfo>, statusList_, "status_list") /* one entry per user */
IM_MESSAGE(UserStatusListNotify, NotifyMessage, msgtype::UserStatusListNotify,
           IM_MEMBERS_UserStatusListNotify)

// An operation command of the server (type 179).
#define IM_MEMBERS_OperationCommandNotify(M)               \
    M(std::int32_t, command_, "command") /* the command */ \
    M(std::string, content_, "content")  /* its parameters, as text */
IM_MESSAGE(OperationCommandNotify, NotifyMessage, msgtype::OperationCommandNotify,
           IM_MEMBERS_OperationCommandNotify)

// State of the TLS connection (type 190); state_ goes to the host callback.
#define IM_MEMBERS_TlsStateNotify(M)                                               \
    M(std::int16_t, state_, "state")          /* TLS state, negative on failure */ \
    M(std::int32_t, errorCode_, "error_code") /* the TLS library's error code */   \
    M(std::string, desc_, "desc")             /* a text describing the state */
IM_MESSAGE(TlsStateNotify, NotifyMessage, msgtype::TlsStateNotify, IM_MEMBERS_TlsStateNotify)

// Conversations were pinned or unpinned on another device (type 193): the conversations, pin or
// unpin, and when, as in TopRecentConversationArg.
#define IM_MEMBERS_TopRecentConversationNotify(M) IM_MEMBERS_TopRecentConversationArg(M)
IM_MESSAGE(TopRecentConversationNotify, NotifyMessage, msgtype::TopRecentConversationNotify,
           IM_MEMBERS_TopRecentConversationNotify)

// An operation on the user's own record (type 194).
#define IM_MEMBERS_UserInfoOperationNotify(M)               \
    M(std::int32_t, opType_, "op_type") /* the operation */ \
    M(std::string, account_, "account") /* the user */      \
    M(std::string, content_, "content") /* the operation's data, as text */
IM_MESSAGE(UserInfoOperationNotify, NotifyMessage, msgtype::UserInfoOperationNotify,
           IM_MEMBERS_UserInfoOperationNotify)

}  // namespace immessage
