// Fixed groups commands: 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
// 0x29, 0x56, 0x57, 0x63, 0x64.
//
// Member changes, confirmations, joining and leaving are only handed to the
// message service and always answer result 0; the others wait for the
// server and answer result 0 only when the acknowledgement came and the
// server accepted the request. Their "param" is built from the
// acknowledgement in every case, and a "result" inside it counts the other
// way round (1 = accepted).
#include <string>

#include "codec/fieldCodec.h"
#include "codec/groupRecords.h"
#include "codec/userRecords.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/groupCommandHelpers.h"
#include "imService/qalImCmd.h"
#include "immessage/Groups.h"

using namespace request;

namespace {

// The group's shared space is opened with a blank of one space.
constexpr const char* kBlankText = " ";

// The seven members that adding and changing a fixed group read, in order.
constexpr RequestStep kFixedGroupRequest[] = {
    text("id", "id is null"),
    text("name", "name is null"),
    number("capacity", "capacity is null"),
    text("manifesto", "manifesto is null"),
    text("desc", "desc is null"),
    text("owner", "owner is null"),
    number("auto_join_flag", "auto_join_flag is null"),
};

// false once a check has answered the request.
template <class Arg>
bool readFixedGroup(Command& cmd, Arg& arg) {
    return cmd.read(arg.id_) && cmd.read(arg.name_) && cmd.read(arg.capacity_) &&
           cmd.read(arg.manifesto_) && cmd.read(arg.desc_) && cmd.read(arg.owner_) &&
           cmd.read(arg.autoJoinFlag_);
}

// The members that confirming an application (0x22) and an invitation
// (0x23) share, in order, up to the display name, and the emptiness checks
// that follow them.
constexpr RequestStep kConfirmationMembers[] = {
    flag("agree_join", "agree_join is null"),     text("group_id", "group_id is null"),
    text("group_name", "group_name is null"),     text("member_account", "member_account is null"),
    text("display_name", "display_name is null"),
};
constexpr RequestStep kConfirmationChecks[] = {
    check("group id is empty", "an empty \"group_id\""),
    check("account is empty", "an empty \"member_account\""),
    check("group name is empty", "an empty \"group_name\""),
};

template <class Notify>
bool readConfirmation(Command& cmd, Notify& notify) {
    return cmd.read(notify.agreeJoin_) && cmd.read(notify.groupID_) &&
           cmd.read(notify.groupName_) && cmd.read(notify.memberAccount_) &&
           cmd.read(notify.displayName_);
}

template <class Notify>
bool confirmationComplete(Command& cmd, const Notify& notify) {
    return cmd.check(!notify.groupID_.empty()) && cmd.check(!notify.memberAccount_.empty()) &&
           cmd.check(!notify.groupName_.empty());
}

// A member entry of the member list: the member's user record with the
// membership's state, type and nickname added.
void encodeMemberEntry(const immessage::GroupMemberInfo& member, ctk::json::JsonUnit& entry) {
    // The user record is written straight into the entry and the membership's keys are added
    // beside it, not nested. A key that encodeUserInfo also used would clash with these three.
    encodeUserInfo(member.userInfo_, entry);
    entry["group_member_state"] << member.state_;
    entry["member_type"] << member.memberType_;
    entry["group_member_nick_name"] << member.nickName_;
}

}  // namespace

// code 0x1D
void qalImCmd::addFixedGroup(Command& cmd) {
    immessage::AddFixedGroupArg arg;
    immessage::AddFixedGroupAck ack;
    if (!readFixedGroup(cmd, arg)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    // The id comes from the acknowledgement, not from the "id" the host sent.
    param["id"] << ack.id_;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x1E
void qalImCmd::modFixedGroup(Command& cmd) {
    immessage::ModifyFixedGroupArg arg;
    immessage::ModifyFixedGroupAck ack;
    if (!readFixedGroup(cmd, arg)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x1F
constexpr RequestStep kDelFixedGroupRequest[] = {
    text("id", "id is null"),
};

void qalImCmd::delFixedGroup(Command& cmd) {
    immessage::DeleteFixedGroupArg arg;
    immessage::DeleteFixedGroupAck ack;
    if (!cmd.read(arg.id_)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(accepted);
}

// code 0x20: "accounts" first; "account" stands in when it gave no account
// at all, an empty "accounts" included.
constexpr RequestStep kAddFixedGroupMemberRequest[] = {
    text("group_id", "group_id is null"),
    text("accounts").notEmpty().orNext(),
    text("account"),
    text("group_name", "group_name is null"),
    text("display_name", "display name is null"),
    check("group id is empty", "an empty \"group_id\""),
    check("account is empty", "neither \"accounts\" nor \"account\" gives one"),
    check("group name is empty", "an empty \"group_name\""),
};

void qalImCmd::addFixedGroupMember(Command& cmd) {
    immessage::AddFixedGroupMemberArg arg;
    if (!cmd.read(arg.groupID_)) return;
    cmd.read(arg.account_);  // "accounts", else "account"
    if (!cmd.read(arg.groupName_)) return;
    if (!cmd.read(arg.displayName_)) return;
    if (!cmd.check(!arg.groupID_.empty())) return;
    if (!cmd.check(!arg.account_.empty())) return;
    if (!cmd.check(!arg.groupName_.empty())) return;
    cmd.send(arg);
    cmd.answer(0);
}

// code 0x21
constexpr RequestStep kDelFixedGroupMemberRequest[] = {
    text("group_id", "group id is null"),
    text("account", "account is null"),
    check("group id is empty", "an empty \"group_id\""),
    check("account is empty", "an empty \"account\""),
};

void qalImCmd::delFixedGroupMember(Command& cmd) {
    immessage::DeleteFixedGroupMemberNotify notify;
    if (!cmd.read(notify.groupID_)) return;
    if (!cmd.read(notify.account_)) return;
    if (!cmd.check(!notify.groupID_.empty())) return;
    if (!cmd.check(!notify.account_.empty())) return;
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x22
constexpr RequestStep kApplyDesc[] = {text("desc")};
constexpr auto kConfirmFixedGroupApplyRequest =
    join(join(kConfirmationMembers, kApplyDesc), kConfirmationChecks);

void qalImCmd::confirmFixedGroupApply(Command& cmd) {
    immessage::ConfirmFixedGroupApplyNotify notify;
    if (!readConfirmation(cmd, notify)) return;
    cmd.read(notify.desc_);
    if (!confirmationComplete(cmd, notify)) return;
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x23
constexpr auto kConfirmFixedGroupInviteRequest = join(kConfirmationMembers, kConfirmationChecks);

// Works as confirmFixedGroupApply does, but never looks at "desc"; a host that sends one gets
// neither an error nor any effect from it.
void qalImCmd::confirmFixedGroupInvite(Command& cmd) {
    immessage::ConfirmFixedGroupInviteNotify notify;
    if (!readConfirmation(cmd, notify)) return;
    if (!confirmationComplete(cmd, notify)) return;
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x24
constexpr RequestStep kJoinFixedGroupRequest[] = {
    text("group_id", "group_id is null"),
    text("group_name", "group_name is null"),
    text("display_name", "display_name is null"),
    text("desc", "desc is null"),
    check("group id is empty", "an empty \"group_id\""),
    check("group name is empty", "an empty \"group_name\""),
};

void qalImCmd::joinFixedGroup(Command& cmd) {
    immessage::JoinFixedGroupNotify notify;
    if (!cmd.read(notify.groupID_)) return;
    if (!cmd.read(notify.groupName_)) return;
    if (!cmd.read(notify.displayName_)) return;
    if (!cmd.read(notify.desc_)) return;
    if (!cmd.check(!notify.groupID_.empty())) return;
    if (!cmd.check(!notify.groupName_.empty())) return;
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x25
constexpr RequestStep kLeaveFixedGroupRequest[] = {
    text("arg", "arg is null"),
    check("arg is empty", "an empty \"arg\""),
};

void qalImCmd::leaveFixedGroup(Command& cmd) {
    immessage::LeaveFixedGroupNotify notify;
    if (!cmd.read(notify.arg_)) return;
    if (!cmd.check(!notify.arg_.empty())) return;
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x26
constexpr RequestStep kTransferFixedGroupRequest[] = {
    text("group_id"),
    text("account"),
    check("group id is empty", "an empty or missing \"group_id\""),
    check("account is empty", "an empty or missing \"account\""),
};

void qalImCmd::transferFixedGroup(Command& cmd) {
    immessage::TransferFixedGroupArg arg;
    immessage::TransferFixedGroupAck ack;
    cmd.read(arg.groupID_);
    cmd.read(arg.account_);
    if (!cmd.check(!arg.groupID_.empty())) return;
    if (!cmd.check(!arg.account_.empty())) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answer(accepted ? 0 : 1);
}

// code 0x27
constexpr RequestStep kGetFixedGroupDetailRequest[] = {
    text("group_id", "group_id is null"),
};

void qalImCmd::getFixedGroupDetail(Command& cmd) {
    immessage::GetIMGroupDetailArg arg;
    immessage::GetIMGroupDetailAck ack;
    if (!cmd.read(arg.groupID_)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    // The group's members stand directly in "param".
    ctk::json::JsonUnit param;
    encodeGroupInfo(ack.group_, param);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x28: the member list is read from its beginning on a full
// synchronisation or when the host names no time stamp.
constexpr RequestStep kGetFixedGroupMembersRequest[] = {
    flag("is_sync_all", "is_sync_all is null"),
    text("group_id", "group_id is null"),
    text("time_stamp", "time_stamp is null"),
    check("group id is empty", "an empty \"group_id\""),
};

void qalImCmd::getFixedGroupMembers(Command& cmd) {
    immessage::GetIMGroupMembersArg arg;
    immessage::GetIMGroupMembersAck ack;
    if (!cmd.read(arg.isSyncAll_)) return;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.timeStamp_)) return;
    if (!cmd.check(!arg.groupID_.empty())) return;
    if (arg.isSyncAll_ || arg.timeStamp_.empty()) arg.timeStamp_ = kDefaultTimeStamp;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["is_sync_all"] << int(ack.isSyncAll_);
    param["time_stamp"] << ack.timeStamp_;
    param["group_id"] << arg.groupID_;
    encodeRecordList(ack.members_, param["member_info"], encodeMemberEntry);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x29
constexpr RequestStep kGetFixedGroupsRequest[] = {
    flag("is_need_amount", "is_need_amount is null"),
    number("offset", "offset is null"),
    number("count", "count is null"),
    text("query_key", "query_key is null"),
    number("query_type", "query_type is null"),
    check("count is error", "a \"count\" of 0"),
    check("query key is error", "an empty \"query_key\""),
};

void qalImCmd::getFixedGroups(Command& cmd) {
    immessage::GetIMGroupsArg arg;
    immessage::GetIMGroupsAck ack;
    if (!cmd.read(arg.isNeedAmount_)) return;
    if (!cmd.read(arg.offset_)) return;
    if (!cmd.read(arg.count_)) return;
    if (!cmd.read(arg.queryKey_)) return;
    if (!cmd.read(arg.queryType_)) return;
    if (!cmd.check(arg.count_ != 0)) return;
    if (!cmd.check(!arg.queryKey_.empty())) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["record_amount"] << int(ack.recordAmount_);
    param["offset"] << int(ack.offset_);
    param["count"] << int(ack.count_);
    encodeRecordList(ack.groups_, param["group_list"], encodeGroupInfo);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x56
constexpr RequestStep kModifyGroupTypeRequest[] = {
    text("id"),
    check("id is empty", "an empty or missing \"id\""),
    number("group_type", "group type is null"),
};

void qalImCmd::modifyGroupType(Command& cmd) {
    immessage::ModifyGroupTypeArg arg;
    immessage::ModifyGroupTypeAck ack;
    cmd.read(arg.id_);
    if (!cmd.check(!arg.id_.empty())) return;
    if (!cmd.read(arg.groupType_)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    // This "result" is the server's verdict alone, as a JSON boolean.
    param["result"] << bool(ack.result_);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x57
constexpr RequestStep kOpenGroupSpaceRequest[] = {
    text("id", "group id is empty").notEmpty(),
    text("group_space_name", "group space name is empty").notEmpty(),
    text("owner", "owner is empty").notEmpty(),
    number("group_type", "group type is null"),
};

void qalImCmd::openGroupSpace(Command& cmd) {
    immessage::OpenGroupSpaceArg arg;
    immessage::OpenGroupSpaceAck ack;
    if (!cmd.read(arg.id_)) return;
    if (!cmd.read(arg.groupSpaceName_)) return;
    arg.blankText_ = kBlankText;
    if (!cmd.read(arg.owner_)) return;
    if (!cmd.read(arg.groupType_)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    param["group_space_name"] << ack.groupSpaceName_;
    param["group_space_id"] << ack.groupSpaceID_;
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x63: the managers arrive as one text and are passed on as they stand.
constexpr RequestStep kChangeFixedGroupManagerRequest[] = {
    text("group_id", "group id is null"),
    number("sub_opt", "sub opt is null"),
    text("manager_list", "manager list is null"),
};

void qalImCmd::changeFixedGroupManager(Command& cmd) {
    immessage::ChangeFixedGroupManagerArg arg;
    immessage::ChangeFixedGroupManagerAck ack;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.subOpt_)) return;
    if (!cmd.read(arg.managerList_)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    answerWithReasonAndErrorCode(cmd, accepted, ack);
}

// Reading, checking and answering are left to the helper shared by the group commands; only the
// two message types belong to fixed groups. They must be spelled out, since the one argument, cmd,
// gives the compiler nothing to deduce them from.
void qalImCmd::setFixedGroupMemberNickName(Command& cmd) {
    setGroupMemberNickName<immessage::SetFixedGroupMemberNickNameArg,
                           immessage::SetFixedGroupMemberNickNameAck>(cmd);
}

namespace {

constexpr CommandRow kFixedGroupRowArray[] = {
    {0x1D, "qal_im_addfixedgroup", &qalImCmd::addFixedGroup, kFixedGroupRequest},
    {0x1E, "qal_im_modfixedgroup", &qalImCmd::modFixedGroup, kFixedGroupRequest},
    {0x1F, "qal_im_delfixedgroup", &qalImCmd::delFixedGroup, kDelFixedGroupRequest},
    {0x20, "qal_im_addfixedgroupmember", &qalImCmd::addFixedGroupMember,
     kAddFixedGroupMemberRequest},
    {0x21, "qal_im_delfixedgroupmember", &qalImCmd::delFixedGroupMember,
     kDelFixedGroupMemberRequest},
    {0x22, "qal_im_confirmfixedgroupapply", &qalImCmd::confirmFixedGroupApply,
     kConfirmFixedGroupApplyRequest},
    {0x23, "qal_im_confirmfixedgroupinvite", &qalImCmd::confirmFixedGroupInvite,
     kConfirmFixedGroupInviteRequest},
    {0x24, "qal_im_joinfixedgroup", &qalImCmd::joinFixedGroup, kJoinFixedGroupRequest},
    {0x25, "qal_im_leavefixedgroup", &qalImCmd::leaveFixedGroup, kLeaveFixedGroupRequest},
    {0x26, "qal_im_transferfixedgroup", &qalImCmd::transferFixedGroup, kTransferFixedGroupRequest},
    {0x27, "qal_im_getfixedgroupdetail", &qalImCmd::getFixedGroupDetail,
     kGetFixedGroupDetailRequest},
    {0x28, "qal_im_getfixedgroupmembers", &qalImCmd::getFixedGroupMembers,
     kGetFixedGroupMembersRequest},
    {0x29, "qal_im_getfixedgroups", &qalImCmd::getFixedGroups, kGetFixedGroupsRequest},
    {0x56, "qal_im_modify_group_type", &qalImCmd::modifyGroupType, kModifyGroupTypeRequest},
    {0x57, "qal_im_open_group_space", &qalImCmd::openGroupSpace, kOpenGroupSpaceRequest},
    {0x63, "qal_im_change_fixed_group_manager", &qalImCmd::changeFixedGroupManager,
     kChangeFixedGroupManagerRequest},
    {0x64, "qal_im_set_fixed_group_member_nick_name", &qalImCmd::setFixedGroupMemberNickName,
     kGroupMemberNickNameRequest},
};

}  // namespace

// A const at namespace scope is local to its file by default; extern makes this one visible to the
// code that gathers the families, while the row array itself stays private here.
extern const CommandRows kFixedGroupRows = kFixedGroupRowArray;
