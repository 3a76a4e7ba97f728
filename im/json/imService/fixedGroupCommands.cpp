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

namespace {

constexpr CommandRow kFixedGroupRowArray[] = {
    {0x1D, "qal_im_addfixedgroup", &qalImCmd::addFixedGroup},
    {0x1E, "qal_im_modfixedgroup", &qalImCmd::modFixedGroup},
    {0x1F, "qal_im_delfixedgroup", &qalImCmd::delFixedGroup},
    {0x20, "qal_im_addfixedgroupmember", &qalImCmd::addFixedGroupMember},
    {0x21, "qal_im_delfixedgroupmember", &qalImCmd::delFixedGroupMember},
    {0x22, "qal_im_confirmfixedgroupapply", &qalImCmd::confirmFixedGroupApply},
    {0x23, "qal_im_confirmfixedgroupinvite", &qalImCmd::confirmFixedGroupInvite},
    {0x24, "qal_im_joinfixedgroup", &qalImCmd::joinFixedGroup},
    {0x25, "qal_im_leavefixedgroup", &qalImCmd::leaveFixedGroup},
    {0x26, "qal_im_transferfixedgroup", &qalImCmd::transferFixedGroup},
    {0x27, "qal_im_getfixedgroupdetail", &qalImCmd::getFixedGroupDetail},
    {0x28, "qal_im_getfixedgroupmembers", &qalImCmd::getFixedGroupMembers},
    {0x29, "qal_im_getfixedgroups", &qalImCmd::getFixedGroups},
    {0x56, "qal_im_modify_group_type", &qalImCmd::modifyGroupType},
    {0x57, "qal_im_open_group_space", &qalImCmd::openGroupSpace},
    {0x63, "qal_im_change_fixed_group_manager", &qalImCmd::changeFixedGroupManager},
    {0x64, "qal_im_set_fixed_group_member_nick_name", &qalImCmd::setFixedGroupMemberNickName},
};

// The group's shared space is opened with a blank of one space.
constexpr const char* kBlankText = " ";

// The seven members that adding and changing a fixed group read, in order;
// false once a check has answered the request.
template <class Arg>
bool readFixedGroup(Command& cmd, Arg& arg) {
    return cmd.need(readString(cmd.param("id"), arg.id_), "id is null") &&
           cmd.need(readString(cmd.param("name"), arg.name_), "name is null") &&
           cmd.need(readNumber(cmd.param("capacity"), arg.capacity_), "capacity is null") &&
           cmd.need(readString(cmd.param("manifesto"), arg.manifesto_), "manifesto is null") &&
           cmd.need(readString(cmd.param("desc"), arg.desc_), "desc is null") &&
           cmd.need(readString(cmd.param("owner"), arg.owner_), "owner is null") &&
           cmd.need(readNumber(cmd.param("auto_join_flag"), arg.autoJoinFlag_),
                    "auto_join_flag is null");
}

// The members that confirming an application (0x22) and an invitation
// (0x23) share, in order, up to the display name.
template <class Notify>
bool readConfirmation(Command& cmd, Notify& notify) {
    return cmd.need(readBool(cmd.param("agree_join"), notify.agreeJoin_), "agree_join is null") &&
           cmd.need(readString(cmd.param("group_id"), notify.groupID_), "group_id is null") &&
           cmd.need(readString(cmd.param("group_name"), notify.groupName_), "group_name is null") &&
           cmd.need(readString(cmd.param("member_account"), notify.memberAccount_),
                    "member_account is null") &&
           cmd.need(readString(cmd.param("display_name"), notify.displayName_),
                    "display_name is null");
}

// The emptiness checks after the reads of 0x22 and 0x23.
template <class Notify>
bool confirmationComplete(Command& cmd, const Notify& notify) {
    return cmd.need(!notify.groupID_.empty(), "group id is empty") &&
           cmd.need(!notify.memberAccount_.empty(), "account is empty") &&
           cmd.need(!notify.groupName_.empty(), "group name is empty");
}

// A member entry of the member list: the member's user record with the
// membership's state, type and nickname added.
void encodeMemberEntry(const immessage::GroupMemberInfo& member, ctk::json::JsonUnit& entry) {
    encodeUserInfo(member.userInfo_, entry);
    entry["group_member_state"] << member.state_;
    entry["member_type"] << member.memberType_;
    entry["group_member_nick_name"] << member.nickName_;
}

}  // namespace

extern const CommandRows kFixedGroupRows = kFixedGroupRowArray;

void qalImCmd::addFixedGroup(Command& cmd) {
    immessage::AddFixedGroupArg arg;
    immessage::AddFixedGroupAck ack;
    if (!readFixedGroup(cmd, arg)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["id"] << ack.id_;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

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

void qalImCmd::delFixedGroup(Command& cmd) {
    immessage::DeleteFixedGroupArg arg;
    immessage::DeleteFixedGroupAck ack;
    if (!cmd.need(readString(cmd.param("id"), arg.id_), "id is null")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(accepted);
}

void qalImCmd::addFixedGroupMember(Command& cmd) {
    immessage::AddFixedGroupMemberArg arg;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group_id is null")) return;
    // "accounts" first; "account" stands in when it gave no account at all,
    // an empty "accounts" included.
    readString(cmd.param("accounts"), arg.account_);
    if (arg.account_.empty()) readString(cmd.param("account"), arg.account_);
    if (!cmd.need(readString(cmd.param("group_name"), arg.groupName_), "group_name is null"))
        return;
    if (!cmd.need(readString(cmd.param("display_name"), arg.displayName_), "display name is null"))
        return;
    if (!cmd.need(!arg.groupID_.empty(), "group id is empty")) return;
    if (!cmd.need(!arg.account_.empty(), "account is empty")) return;
    if (!cmd.need(!arg.groupName_.empty(), "group name is empty")) return;
    cmd.send(arg);
    cmd.answer(0);
}

void qalImCmd::delFixedGroupMember(Command& cmd) {
    immessage::DeleteFixedGroupMemberNotify notify;
    if (!cmd.need(readString(cmd.param("group_id"), notify.groupID_), "group id is null")) return;
    if (!cmd.need(readString(cmd.param("account"), notify.account_), "account is null")) return;
    if (!cmd.need(!notify.groupID_.empty(), "group id is empty")) return;
    if (!cmd.need(!notify.account_.empty(), "account is empty")) return;
    cmd.send(notify);
    cmd.answer(0);
}

void qalImCmd::confirmFixedGroupApply(Command& cmd) {
    immessage::ConfirmFixedGroupApplyNotify notify;
    if (!readConfirmation(cmd, notify)) return;
    readString(cmd.param("desc"), notify.desc_);
    if (!confirmationComplete(cmd, notify)) return;
    cmd.send(notify);
    cmd.answer(0);
}

void qalImCmd::confirmFixedGroupInvite(Command& cmd) {
    immessage::ConfirmFixedGroupInviteNotify notify;
    if (!readConfirmation(cmd, notify)) return;
    if (!confirmationComplete(cmd, notify)) return;
    cmd.send(notify);
    cmd.answer(0);
}

void qalImCmd::joinFixedGroup(Command& cmd) {
    immessage::JoinFixedGroupNotify notify;
    if (!cmd.need(readString(cmd.param("group_id"), notify.groupID_), "group_id is null")) return;
    if (!cmd.need(readString(cmd.param("group_name"), notify.groupName_), "group_name is null"))
        return;
    if (!cmd.need(readString(cmd.param("display_name"), notify.displayName_),
                  "display_name is null"))
        return;
    if (!cmd.need(readString(cmd.param("desc"), notify.desc_), "desc is null")) return;
    if (!cmd.need(!notify.groupID_.empty(), "group id is empty")) return;
    if (!cmd.need(!notify.groupName_.empty(), "group name is empty")) return;
    cmd.send(notify);
    cmd.answer(0);
}

void qalImCmd::leaveFixedGroup(Command& cmd) {
    immessage::LeaveFixedGroupNotify notify;
    if (!cmd.need(readString(cmd.param("arg"), notify.arg_), "arg is null")) return;
    if (!cmd.need(!notify.arg_.empty(), "arg is empty")) return;
    cmd.send(notify);
    cmd.answer(0);
}

void qalImCmd::transferFixedGroup(Command& cmd) {
    immessage::TransferFixedGroupArg arg;
    immessage::TransferFixedGroupAck ack;
    readString(cmd.param("group_id"), arg.groupID_);
    readString(cmd.param("account"), arg.account_);
    if (!cmd.need(!arg.groupID_.empty(), "group id is empty")) return;
    if (!cmd.need(!arg.account_.empty(), "account is empty")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answer(accepted ? 0 : 1);
}

void qalImCmd::getFixedGroupDetail(Command& cmd) {
    immessage::GetIMGroupDetailArg arg;
    immessage::GetIMGroupDetailAck ack;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group_id is null")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    // The group's members stand directly in "param".
    ctk::json::JsonUnit param;
    encodeGroupInfo(ack.group_, param);
    cmd.answer(accepted ? 0 : 1, param);
}

void qalImCmd::getFixedGroupMembers(Command& cmd) {
    immessage::GetIMGroupMembersArg arg;
    immessage::GetIMGroupMembersAck ack;
    if (!cmd.need(readBool(cmd.param("is_sync_all"), arg.isSyncAll_), "is_sync_all is null"))
        return;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group_id is null")) return;
    if (!cmd.need(readString(cmd.param("time_stamp"), arg.timeStamp_), "time_stamp is null"))
        return;
    if (!cmd.need(!arg.groupID_.empty(), "group id is empty")) return;
    // The member list is read from its beginning on a full synchronisation or
    // when the host names no time stamp.
    if (arg.isSyncAll_ || arg.timeStamp_.empty()) arg.timeStamp_ = kDefaultTimeStamp;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["is_sync_all"] << int(ack.isSyncAll_);
    param["time_stamp"] << ack.timeStamp_;
    param["group_id"] << arg.groupID_;
    encodeRecordList(ack.members_, param["member_info"], encodeMemberEntry);
    cmd.answer(accepted ? 0 : 1, param);
}

void qalImCmd::getFixedGroups(Command& cmd) {
    immessage::GetIMGroupsArg arg;
    immessage::GetIMGroupsAck ack;
    if (!cmd.need(readBool(cmd.param("is_need_amount"), arg.isNeedAmount_),
                  "is_need_amount is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("offset"), arg.offset_), "offset is null")) return;
    if (!cmd.need(readNumber(cmd.param("count"), arg.count_), "count is null")) return;
    if (!cmd.need(readString(cmd.param("query_key"), arg.queryKey_), "query_key is null")) return;
    if (!cmd.need(readNumber(cmd.param("query_type"), arg.queryType_), "query_type is null"))
        return;
    if (!cmd.need(arg.count_ != 0, "count is error")) return;
    if (!cmd.need(!arg.queryKey_.empty(), "query key is error")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["record_amount"] << int(ack.recordAmount_);
    param["offset"] << int(ack.offset_);
    param["count"] << int(ack.count_);
    encodeRecordList(ack.groups_, param["group_list"], encodeGroupInfo);
    cmd.answer(accepted ? 0 : 1, param);
}

void qalImCmd::modifyGroupType(Command& cmd) {
    immessage::ModifyGroupTypeArg arg;
    immessage::ModifyGroupTypeAck ack;
    readString(cmd.param("id"), arg.id_);
    if (!cmd.need(!arg.id_.empty(), "id is empty")) return;
    if (!cmd.need(readNumber(cmd.param("group_type"), arg.groupType_), "group type is null"))
        return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    // This "result" is the server's verdict alone, as a JSON boolean.
    param["result"] << bool(ack.result_);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

void qalImCmd::openGroupSpace(Command& cmd) {
    immessage::OpenGroupSpaceArg arg;
    immessage::OpenGroupSpaceAck ack;
    readString(cmd.param("id"), arg.id_);
    if (!cmd.need(!arg.id_.empty(), "group id is empty")) return;
    readString(cmd.param("group_space_name"), arg.groupSpaceName_);
    if (!cmd.need(!arg.groupSpaceName_.empty(), "group space name is empty")) return;
    arg.blankText_ = kBlankText;
    readString(cmd.param("owner"), arg.owner_);
    if (!cmd.need(!arg.owner_.empty(), "owner is empty")) return;
    if (!cmd.need(readNumber(cmd.param("group_type"), arg.groupType_), "group type is null"))
        return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    param["group_space_name"] << ack.groupSpaceName_;
    param["group_space_id"] << ack.groupSpaceID_;
    cmd.answer(accepted ? 0 : 1, param);
}

void qalImCmd::changeFixedGroupManager(Command& cmd) {
    immessage::ChangeFixedGroupManagerArg arg;
    immessage::ChangeFixedGroupManagerAck ack;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group id is null")) return;
    if (!cmd.need(readNumber(cmd.param("sub_opt"), arg.subOpt_), "sub opt is null")) return;
    // The managers arrive as one text and are passed on as they stand.
    if (!cmd.need(readString(cmd.param("manager_list"), arg.managerList_), "manager list is null"))
        return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    answerWithReasonAndErrorCode(cmd, accepted, ack);
}

void qalImCmd::setFixedGroupMemberNickName(Command& cmd) {
    setGroupMemberNickName<immessage::SetFixedGroupMemberNickNameArg,
                           immessage::SetFixedGroupMemberNickNameAck>(cmd);
}
