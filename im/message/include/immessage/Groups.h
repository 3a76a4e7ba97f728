// Fixed-group and discussion-group messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/Declare.h"
#include "immessage/GroupRecords.h"
#include "immessage/MessageTypes.h"

namespace immessage {

// Declares the messages by which a client creates, changes, queries and dissolves groups and
// manages their members. A message is a list of rows (type, member, key) that IM_MESSAGE combines
// with a base type and an id from msgtype; requests build on ArgMessage and their answers on
// AckMessage. The Notify messages here also build on ArgMessage, unlike the server's pushes, which
// use NotifyMessage. Some outcomes come back as such a push and not as an Ack:
// LeaveFixedGroupNotify leads to LeaveFixedGroupResultNotify, and JoinFixedGroupNotify to
// ApplyJoinFixedGroupResultNotify. Several messages expand the list of another, so an edit to one
// list can change more than one message.
#define IM_MEMBERS_AddFixedGroupArg(M)                \
    M(std::string, id_, "id")                         \
    M(std::string, name_, "name")                     \
    M(std::int16_t, capacity_, "capacity")            \
    M(std::string, owner_, "owner")                   \
    M(std::uint32_t, autoJoinFlag_, "auto_join_flag") \
    M(std::string, manifesto_, "manifesto")           \
    M(std::string, desc_, "desc")
// ModifyFixedGroupArg expands this same list, so a row added, removed or retyped here changes both
// messages; give the modify request its own list if the two must differ. AddDiscussionGroupArg has
// a separate list, without id_ and autoJoinFlag_ but with crossCorpGroup_, and does not follow
// edits made here. The capacity_ member holds at most 32767, so check a wider host value before
// narrowing it. A row's type must not contain a comma outside parentheses:
// std::vector<std::string> passes as one macro argument, but std::map<int, int> would be split
// into two.
IM_MESSAGE(AddFixedGroupArg, ArgMessage, msgtype::AddFixedGroupArg, IM_MEMBERS_AddFixedGroupArg)

#define IM_MEMBERS_AddFixedGroupAck(M)  \
    M(std::uint32_t, reason_, "reason") \
    M(std::string, id_, "id")
IM_MESSAGE(AddFixedGroupAck, AckMessage, msgtype::AddFixedGroupAck, IM_MEMBERS_AddFixedGroupAck)

// The group's id and settings, as when it was created.
#define IM_MEMBERS_ModifyFixedGroupArg(M) IM_MEMBERS_AddFixedGroupArg(M)
IM_MESSAGE(ModifyFixedGroupArg, ArgMessage, msgtype::ModifyFixedGroupArg,
           IM_MEMBERS_ModifyFixedGroupArg)

#define IM_MEMBERS_ModifyFixedGroupAck(M) M(std::uint32_t, reason_, "reason")
IM_MESSAGE(ModifyFixedGroupAck, AckMessage, msgtype::ModifyFixedGroupAck,
           IM_MEMBERS_ModifyFixedGroupAck)

// Deletes a fixed or a discussion group.
#define IM_MEMBERS_DeleteFixedGroupArg(M) M(std::string, id_, "id")
IM_MESSAGE(DeleteFixedGroupArg, ArgMessage, msgtype::DeleteFixedGroupArg,
           IM_MEMBERS_DeleteFixedGroupArg)

#define IM_MEMBERS_DeleteFixedGroupAck(M) M(std::uint32_t, reason_, "reason")
IM_MESSAGE(DeleteFixedGroupAck, AckMessage, msgtype::DeleteFixedGroupAck,
           IM_MEMBERS_DeleteFixedGroupAck)

#define IM_MEMBERS_AddFixedGroupMemberArg(M) \
    M(std::string, groupID_, "group_id")     \
    M(std::string, account_, "account")      \
    M(std::string, groupName_, "group_name") \
    M(std::string, displayName_, "display_name")
IM_MESSAGE(AddFixedGroupMemberArg, ArgMessage, msgtype::AddFixedGroupMemberArg,
           IM_MEMBERS_AddFixedGroupMemberArg)

#define IM_MEMBERS_DeleteFixedGroupMemberNotify(M) \
    M(std::string, groupID_, "group_id")           \
    M(std::string, account_, "account")
IM_MESSAGE(DeleteFixedGroupMemberNotify, ArgMessage, msgtype::DeleteFixedGroupMemberNotify,
           IM_MEMBERS_DeleteFixedGroupMemberNotify)

// The joining member, the fixed group and a display name: the owner's answer to an application
// and the user's answer to an invitation both begin with these.
#define IM_RUN_FIXED_GROUP_JOINING(M)                \
    M(std::string, memberAccount_, "member_account") \
    M(std::string, groupID_, "group_id")             \
    M(std::string, groupName_, "group_name")         \
    M(std::string, displayName_, "display_name")

#define IM_MEMBERS_ConfirmFixedGroupApplyNotify(M) \
    IM_RUN_FIXED_GROUP_JOINING(M)                  \
    M(std::string, desc_, "desc")                  \
    M(bool, agreeJoin_, "agree_join")
IM_MESSAGE(ConfirmFixedGroupApplyNotify, ArgMessage, msgtype::ConfirmFixedGroupApplyNotify,
           IM_MEMBERS_ConfirmFixedGroupApplyNotify)

#define IM_MEMBERS_ConfirmFixedGroupInviteNotify(M) \
    IM_RUN_FIXED_GROUP_JOINING(M)                   \
    M(bool, agreeJoin_, "agree_join")
IM_MESSAGE(ConfirmFixedGroupInviteNotify, ArgMessage, msgtype::ConfirmFixedGroupInviteNotify,
           IM_MEMBERS_ConfirmFixedGroupInviteNotify)

#define IM_MEMBERS_JoinFixedGroupNotify(M)       \
    M(std::string, groupID_, "group_id")         \
    M(std::string, groupName_, "group_name")     \
    M(std::string, displayName_, "display_name") \
    M(std::string, desc_, "desc")
IM_MESSAGE(JoinFixedGroupNotify, ArgMessage, msgtype::JoinFixedGroupNotify,
           IM_MEMBERS_JoinFixedGroupNotify)

#define IM_MEMBERS_LeaveFixedGroupNotify(M) M(std::string, arg_, "arg")
IM_MESSAGE(LeaveFixedGroupNotify, ArgMessage, msgtype::LeaveFixedGroupNotify,
           IM_MEMBERS_LeaveFixedGroupNotify)

#define IM_MEMBERS_TransferFixedGroupArg(M) \
    M(std::string, groupID_, "group_id")    \
    M(std::string, account_, "account") /* the account that receives the group */
IM_MESSAGE(TransferFixedGroupArg, ArgMessage, msgtype::TransferFixedGroupArg,
           IM_MEMBERS_TransferFixedGroupArg)

IM_MESSAGE(TransferFixedGroupAck, AckMessage, msgtype::TransferFixedGroupAck, IM_NO_MEMBERS)

#define IM_MEMBERS_GetIMGroupDetailArg(M) M(std::string, groupID_, "group_id")
IM_MESSAGE(GetIMGroupDetailArg, ArgMessage, msgtype::GetIMGroupDetailArg,
           IM_MEMBERS_GetIMGroupDetailArg)

#define IM_MEMBERS_GetIMGroupDetailAck(M) M(GroupInfo, group_, "group")
IM_MESSAGE(GetIMGroupDetailAck, AckMessage, msgtype::GetIMGroupDetailAck,
           IM_MEMBERS_GetIMGroupDetailAck)

#define IM_MEMBERS_GetIMGroupMembersArg(M) \
    M(bool, isSyncAll_, "is_sync_all")     \
    M(std::string, groupID_, "group_id")   \
    M(std::string, timeStamp_, "time_stamp")
IM_MESSAGE(GetIMGroupMembersArg, ArgMessage, msgtype::GetIMGroupMembersArg,
           IM_MEMBERS_GetIMGroupMembersArg)

#define IM_MEMBERS_GetIMGroupMembersAck(M)   \
    M(bool, isSyncAll_, "is_sync_all")       \
    M(std::string, timeStamp_, "time_stamp") \
    M(std::vector<GroupMemberInfo>, members_, "members")
IM_MESSAGE(GetIMGroupMembersAck, AckMessage, msgtype::GetIMGroupMembersAck,
           IM_MEMBERS_GetIMGroupMembersAck)

#define IM_MEMBERS_GetIMGroupsArg(M)         \
    M(bool, isNeedAmount_, "is_need_amount") \
    M(std::int32_t, offset_, "offset")       \
    M(std::int32_t, count_, "count")         \
    M(std::string, queryKey_, "query_key")   \
    M(std::uint32_t, queryType_, "query_type")
IM_MESSAGE(GetIMGroupsArg, ArgMessage, msgtype::GetIMGroupsArg, IM_MEMBERS_GetIMGroupsArg)

#define IM_MEMBERS_GetIMGroupsAck(M)                \
    M(std::int32_t, recordAmount_, "record_amount") \
    M(std::int32_t, offset_, "offset")              \
    M(std::int32_t, count_, "count")                \
    M(std::vector<GroupInfo>, groups_, "groups")
IM_MESSAGE(GetIMGroupsAck, AckMessage, msgtype::GetIMGroupsAck, IM_MEMBERS_GetIMGroupsAck)

#define IM_MEMBERS_ModifyGroupTypeArg(M) \
    M(std::string, id_, "id")            \
    M(std::uint32_t, groupType_, "group_type")
IM_MESSAGE(ModifyGroupTypeArg, ArgMessage, msgtype::ModifyGroupTypeArg,
           IM_MEMBERS_ModifyGroupTypeArg)

#define IM_MEMBERS_ModifyGroupTypeAck(M) M(std::uint32_t, reason_, "reason")
IM_MESSAGE(ModifyGroupTypeAck, AckMessage, msgtype::ModifyGroupTypeAck,
           IM_MEMBERS_ModifyGroupTypeAck)

#define IM_MEMBERS_OpenGroupSpaceArg(M)        \
    M(std::string, id_, "id")                  \
    M(std::string, owner_, "owner")            \
    M(std::uint32_t, groupType_, "group_type") \
    M(std::string, blankText_, "blank_text")   \
    M(std::string, groupSpaceName_, "group_space_name")
IM_MESSAGE(OpenGroupSpaceArg, ArgMessage, msgtype::OpenGroupSpaceArg, IM_MEMBERS_OpenGroupSpaceArg)

#define IM_MEMBERS_OpenGroupSpaceAck(M)             \
    M(std::uint32_t, reason_, "reason")             \
    M(std::string, groupSpaceID_, "group_space_id") \
    M(std::string, groupSpaceName_, "group_space_name")
IM_MESSAGE(OpenGroupSpaceAck, AckMessage, msgtype::OpenGroupSpaceAck, IM_MEMBERS_OpenGroupSpaceAck)

#define IM_MEMBERS_ChangeFixedGroupManagerArg(M) \
    M(std::string, groupID_, "group_id")         \
    M(std::int16_t, subOpt_, "sub_opt")          \
    M(std::string, managerList_,                 \
      "manager_list") /* the managers in one text, as the host gives it */
IM_MESSAGE(ChangeFixedGroupManagerArg, ArgMessage, msgtype::ChangeFixedGroupManagerArg,
           IM_MEMBERS_ChangeFixedGroupManagerArg)

#define IM_MEMBERS_ChangeFixedGroupManagerAck(M) M(std::int32_t, reason_, "reason")
IM_MESSAGE(ChangeFixedGroupManagerAck, AckMessage, msgtype::ChangeFixedGroupManagerAck,
           IM_MEMBERS_ChangeFixedGroupManagerAck)

#define IM_MEMBERS_SetFixedGroupMemberNickNameArg(M) \
    M(std::string, groupID_, "group_id")             \
    M(std::string, nickName_, "nick_name")
IM_MESSAGE(SetFixedGroupMemberNickNameArg, ArgMessage, msgtype::SetFixedGroupMemberNickNameArg,
           IM_MEMBERS_SetFixedGroupMemberNickNameArg)

#define IM_MEMBERS_SetFixedGroupMemberNickNameAck(M) M(std::int32_t, reason_, "reason")
IM_MESSAGE(SetFixedGroupMemberNickNameAck, AckMessage, msgtype::SetFixedGroupMemberNickNameAck,
           IM_MEMBERS_SetFixedGroupMemberNickNameAck)

#define IM_MEMBERS_AddDiscussionGroupArg(M) \
    M(std::string, name_, "name")           \
    M(std::int16_t, capacity_, "capacity")  \
    M(std::string, owner_, "owner")         \
    M(std::string, manifesto_, "manifesto") \
    M(std::string, desc_, "desc")           \
    M(std::uint8_t, crossCorpGroup_, "cross_corp_group")
IM_MESSAGE(AddDiscussionGroupArg, ArgMessage, msgtype::AddDiscussionGroupArg,
           IM_MEMBERS_AddDiscussionGroupArg)

#define IM_MEMBERS_AddDiscussionGroupAck(M) IM_MEMBERS_AddFixedGroupAck(M)
IM_MESSAGE(AddDiscussionGroupAck, AckMessage, msgtype::AddDiscussionGroupAck,
           IM_MEMBERS_AddDiscussionGroupAck)

#define IM_MEMBERS_ModifyDiscussionGroupArg(M) \
    M(std::string, id_, "id")                  \
    M(std::string, name_, "name")              \
    M(std::int16_t, capacity_, "capacity")     \
    M(std::string, manifesto_, "manifesto")    \
    M(std::string, desc_, "desc")
IM_MESSAGE(ModifyDiscussionGroupArg, ArgMessage, msgtype::ModifyDiscussionGroupArg,
           IM_MEMBERS_ModifyDiscussionGroupArg)

IM_MESSAGE(ModifyDiscussionGroupAck, AckMessage, msgtype::ModifyDiscussionGroupAck, IM_NO_MEMBERS)

#define IM_MEMBERS_AddDiscussionGroupMemberArg(M) \
    M(std::string, account_, "account")           \
    M(std::string, groupID_, "group_id")          \
    M(std::string, groupName_, "group_name")      \
    M(std::string, displayName_, "display_name")  \
    M(std::string, initInviteAccount_, "init_invite_account")
IM_MESSAGE(AddDiscussionGroupMemberArg, ArgMessage, msgtype::AddDiscussionGroupMemberArg,
           IM_MEMBERS_AddDiscussionGroupMemberArg)

#define IM_MEMBERS_DeleteDiscussionGroupMemberNotify(M) \
    M(std::string, account_, "account")                 \
    M(std::string, groupID_, "group_id")
IM_MESSAGE(DeleteDiscussionGroupMemberNotify, ArgMessage,
           msgtype::DeleteDiscussionGroupMemberNotify, IM_MEMBERS_DeleteDiscussionGroupMemberNotify)

#define IM_MEMBERS_AddDiscussionGroupPhoneMemberNotify(M) \
    M(std::string, groupID_, "group_id")                  \
    M(std::vector<std::string>, phones_, "phones")
IM_MESSAGE(AddDiscussionGroupPhoneMemberNotify, ArgMessage,
           msgtype::AddDiscussionGroupPhoneMemberNotify,
           IM_MEMBERS_AddDiscussionGroupPhoneMemberNotify)

#define IM_MEMBERS_DeleteDiscussionGroupPhoneMemberNotify(M) \
    IM_MEMBERS_AddDiscussionGroupPhoneMemberNotify(M)
IM_MESSAGE(DeleteDiscussionGroupPhoneMemberNotify, ArgMessage,
           msgtype::DeleteDiscussionGroupPhoneMemberNotify,
           IM_MEMBERS_DeleteDiscussionGroupPhoneMemberNotify)

#define IM_MEMBERS_LeaveDiscussionGroupArg(M) M(std::string, groupID_, "group_id")
IM_MESSAGE(LeaveDiscussionGroupArg, ArgMessage, msgtype::LeaveDiscussionGroupArg,
           IM_MEMBERS_LeaveDiscussionGroupArg)

#define IM_MEMBERS_LeaveDiscussionGroupAck(M)                         \
    M(std::string, target_, "target")                                 \
    M(std::string, groupID_, "group_id")                              \
    M(std::uint32_t, flag_, "flag")                                   \
    M(std::int32_t, resultCode_, "result_code") /* 0 means success */ \
    M(std::uint32_t, groupType_, "group_type")
IM_MESSAGE(LeaveDiscussionGroupAck, AckMessage, msgtype::LeaveDiscussionGroupAck,
           IM_MEMBERS_LeaveDiscussionGroupAck)

#define IM_MEMBERS_TransferDiscussionGroupArg(M)                                  \
    M(std::string, account_, "account") /* the account that receives the group */ \
    M(std::string, groupID_, "group_id")
IM_MESSAGE(TransferDiscussionGroupArg, ArgMessage, msgtype::TransferDiscussionGroupArg,
           IM_MEMBERS_TransferDiscussionGroupArg)

#define IM_MEMBERS_SetIMGroupPolicyArg(M) \
    M(std::string, groupID_, "group_id")  \
    M(std::uint32_t, policy_, "policy")
IM_MESSAGE(SetIMGroupPolicyArg, ArgMessage, msgtype::SetIMGroupPolicyArg,
           IM_MEMBERS_SetIMGroupPolicyArg)

// Echoes the request.
#define IM_MEMBERS_SetIMGroupPolicyAck(M) IM_MEMBERS_SetIMGroupPolicyArg(M)
IM_MESSAGE(SetIMGroupPolicyAck, AckMessage, msgtype::SetIMGroupPolicyAck,
           IM_MEMBERS_SetIMGroupPolicyAck)

// An operation message of a discussion group: sent by the client and pushed by the server to the
// members.
#define IM_MEMBERS_DiscussionGroupNotify(M)              \
    M(std::uint32_t, type_, "type") /* operation type */ \
    M(std::string, groupID_, "group_id")                 \
    M(std::vector<std::string>, params_, "params") /* operation parameters */
IM_MESSAGE(DiscussionGroupNotify, ArgMessage, msgtype::DiscussionGroupNotify,
           IM_MEMBERS_DiscussionGroupNotify)

#define IM_MEMBERS_SetDiscussionGroupMemberNickNameArg(M) \
    IM_MEMBERS_SetFixedGroupMemberNickNameArg(M)
IM_MESSAGE(SetDiscussionGroupMemberNickNameArg, ArgMessage,
           msgtype::SetDiscussionGroupMemberNickNameArg,
           IM_MEMBERS_SetDiscussionGroupMemberNickNameArg)

#define IM_MEMBERS_SetDiscussionGroupMemberNickNameAck(M) \
    IM_MEMBERS_SetFixedGroupMemberNickNameAck(M)
IM_MESSAGE(SetDiscussionGroupMemberNickNameAck, AckMessage,
           msgtype::SetDiscussionGroupMemberNickNameAck,
           IM_MEMBERS_SetDiscussionGroupMemberNickNameAck)

}  // namespace immessage
