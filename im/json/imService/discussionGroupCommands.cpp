// Discussion groups commands: 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34,
// 0x35, 0x65.
//
// Member and phone-member changes and the transfer are only handed to the
// message service and always answer result 0; the operation message (0x35)
// answers what the service said to it. The others wait for the server; each
// works out its result by its own rule (noted at the handler) and builds its
// "param" from the acknowledgement in every case.
#include "codec/fieldCodec.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/groupCommandHelpers.h"
#include "imService/qalImCmd.h"
#include "immessage/Groups.h"

namespace {

constexpr CommandRow kDiscussionGroupRowArray[] = {
    {0x2A, "qal_im_adddiscussiongroup", &qalImCmd::addDiscussionGroup},
    {0x2B, "qal_im_moddiscussiongroup", &qalImCmd::modDiscussionGroup},
    {0x2C, "qal_im_deldiscussiongroup", &qalImCmd::delDiscussionGroup},
    {0x2D, "qal_im_adddiscussiongroupmember", &qalImCmd::addDiscussionGroupMember},
    {0x2E, "qal_im_deldiscussiongroupmember", &qalImCmd::delDiscussionGroupMember},
    {0x2F, "qal_im_adddiscussiongroupphonemember", &qalImCmd::addDiscussionGroupPhoneMember},
    {0x30, "qal_im_deldiscussiongroupphonemember", &qalImCmd::delDiscussionGroupPhoneMember},
    {0x31, "qal_im_leavediscussiongroup", &qalImCmd::leaveDiscussionGroup},
    {0x32, "qal_im_leave_discussion_group", &qalImCmd::leaveDiscussionGroupWithResult},
    {0x33, "qal_im_transferdiscussiongroup", &qalImCmd::transferDiscussionGroup},
    {0x34, "qal_im_set_disgroup_policy", &qalImCmd::setDisgroupPolicy},
    {0x35, "qal_im_send_disgroup_op_message", &qalImCmd::sendDisgroupOpMessage},
    {0x65, "qal_im_set_discussion_group_member_nick_name",
     &qalImCmd::setDiscussionGroupMemberNickName},
};

}  // namespace

extern const CommandRows kDiscussionGroupRows = kDiscussionGroupRowArray;

// code 0x2A: accepted only when the server also gave reason 0.
void qalImCmd::addDiscussionGroup(Command& cmd) {
    immessage::AddDiscussionGroupArg arg;
    immessage::AddDiscussionGroupAck ack;
    if (!cmd.need(readString(cmd.param("name"), arg.name_), "name is null")) return;
    if (!cmd.need(readNumber(cmd.param("capacity"), arg.capacity_), "capacity is null")) return;
    if (!cmd.need(readString(cmd.param("manifesto"), arg.manifesto_), "manifesto is null")) return;
    if (!cmd.need(readString(cmd.param("desc"), arg.desc_), "desc is null")) return;
    if (!cmd.need(readString(cmd.param("owner"), arg.owner_), "owner is null")) return;
    readNumber(cmd.param("cross_corp_group"), arg.crossCorpGroup_);
    if (!cmd.need(!arg.owner_.empty(), "owner is empty")) return;
    if (!cmd.need(!arg.manifesto_.empty(), "manifesto is empty")) return;
    if (!cmd.need(!arg.name_.empty(), "name is empty")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack) && ack.reason_ == 0;
    ctk::json::JsonUnit param;
    param["id"] << ack.id_;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

void qalImCmd::modDiscussionGroup(Command& cmd) {
    immessage::ModifyDiscussionGroupArg arg;
    immessage::ModifyDiscussionGroupAck ack;
    if (!cmd.need(readString(cmd.param("id"), arg.id_), "id is null")) return;
    if (!cmd.need(readString(cmd.param("name"), arg.name_), "name is null")) return;
    if (!cmd.need(readNumber(cmd.param("capacity"), arg.capacity_), "capacity is null")) return;
    if (!cmd.need(readString(cmd.param("manifesto"), arg.manifesto_), "manifesto is null")) return;
    if (!cmd.need(readString(cmd.param("desc"), arg.desc_), "desc is null")) return;
    if (!cmd.need(!arg.id_.empty(), "id is empty")) return;
    if (!cmd.need(!arg.name_.empty(), "name is empty")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(accepted);
}

// code 0x2C: the same request as deleting a fixed group, answered with the
// server's reason as well.
void qalImCmd::delDiscussionGroup(Command& cmd) {
    immessage::DeleteFixedGroupArg arg;
    immessage::DeleteFixedGroupAck ack;
    if (!cmd.need(readString(cmd.param("id"), arg.id_), "is is null")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

void qalImCmd::addDiscussionGroupMember(Command& cmd) {
    immessage::AddDiscussionGroupMemberArg arg;
    // "account" stands in only when "accounts" is missing or no text; an
    // empty "accounts" stays empty and is refused below.
    if (!readString(cmd.param("accounts"), arg.account_))
        readString(cmd.param("account"), arg.account_);
    if (!cmd.need(readString(cmd.param("display_name"), arg.displayName_), "display name is null"))
        return;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group id is null")) return;
    if (!cmd.need(readString(cmd.param("group_name"), arg.groupName_), "group name is null"))
        return;
    readString(cmd.param("init_invite_account"), arg.initInviteAccount_);
    if (!cmd.need(!arg.account_.empty(), "account is empty")) return;
    if (!cmd.need(!arg.groupID_.empty(), "group id is empty")) return;
    if (!cmd.need(!arg.groupName_.empty(), "group name is empty")) return;
    cmd.send(arg);
    cmd.answer(0);
}

void qalImCmd::delDiscussionGroupMember(Command& cmd) {
    immessage::DeleteDiscussionGroupMemberNotify notify;
    readString(cmd.param("account"), notify.account_);
    readString(cmd.param("group_id"), notify.groupID_);
    if (!cmd.need(!notify.account_.empty(), "account is empty")) return;
    if (!cmd.need(!notify.groupID_.empty(), "group id is empty")) return;
    cmd.send(notify);
    cmd.answer(0);
}

void qalImCmd::addDiscussionGroupPhoneMember(Command& cmd) {
    immessage::AddDiscussionGroupPhoneMemberNotify notify;
    if (!cmd.need(readString(cmd.param("group_id"), notify.groupID_), "group id is null")) return;
    appendTexts(cmd.param("phone_list"), "phone", notify.phones_);
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x30: unlike adding, a group id of another type is refused by the
// emptiness check.
void qalImCmd::delDiscussionGroupPhoneMember(Command& cmd) {
    immessage::DeleteDiscussionGroupPhoneMemberNotify notify;
    readString(cmd.param("group_id"), notify.groupID_);
    if (!cmd.need(!notify.groupID_.empty(), "group id is null")) return;
    appendTexts(cmd.param("phone_list"), "phone", notify.phones_);
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x31: answers result 0 whatever the server said.
void qalImCmd::leaveDiscussionGroup(Command& cmd) {
    immessage::LeaveDiscussionGroupArg arg;
    immessage::LeaveDiscussionGroupAck ack;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group id is null")) return;
    cmd.sendAndWait(arg, ack);
    cmd.answer(0);
}

// code 0x32: the server's result code decides (0 means left), not the
// acknowledgement's result; "param"."result" carries whether that code
// is non-zero.
void qalImCmd::leaveDiscussionGroupWithResult(Command& cmd) {
    immessage::LeaveDiscussionGroupArg arg;
    immessage::LeaveDiscussionGroupAck ack;
    if (!cmd.need(readString(cmd.param("group_id"), arg.groupID_), "group id is null")) return;
    const bool left = cmd.sendAndWait(arg, ack) && ack.resultCode_ == 0;
    ctk::json::JsonUnit param;
    param["target"] << ack.target_;
    param["group_id"] << ack.groupID_;
    param["flag"] << unsigned(ack.flag_);
    param["result"] << int(ack.resultCode_ != 0);
    param["group_type"] << unsigned(ack.groupType_);
    cmd.answer(left ? 0 : 1, param);
}

// code 0x33: the emptiness checks speak of null.
void qalImCmd::transferDiscussionGroup(Command& cmd) {
    immessage::TransferDiscussionGroupArg arg;
    readString(cmd.param("group_id"), arg.groupID_);
    readString(cmd.param("account"), arg.account_);
    if (!cmd.need(!arg.groupID_.empty(), "group id is null")) return;
    if (!cmd.need(!arg.account_.empty(), "account is null")) return;
    cmd.send(arg);
    cmd.answer(0);
}

void qalImCmd::setDisgroupPolicy(Command& cmd) {
    immessage::SetIMGroupPolicyArg arg;
    immessage::SetIMGroupPolicyAck ack;
    readString(cmd.param("group_id"), arg.groupID_);
    if (!cmd.need(readNumber(cmd.param("policy"), arg.policy_), "policy is null")) return;
    if (!cmd.need(!arg.groupID_.empty(), "group id is null")) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["group_id"] << ack.groupID_;
    param["policy"] << unsigned(ack.policy_);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x35: answers whether the message service took the message.
void qalImCmd::sendDisgroupOpMessage(Command& cmd) {
    immessage::DiscussionGroupNotify notify;
    readString(cmd.param("group_id"), notify.groupID_);
    if (!cmd.need(!notify.groupID_.empty(), "group id is null")) return;
    if (!cmd.need(readNumber(cmd.param("type"), notify.type_), "type is null")) return;
    appendTexts(cmd.param("param_list"), "param", notify.params_);
    cmd.answer(cmd.send(notify) ? 0 : 1);
}

void qalImCmd::setDiscussionGroupMemberNickName(Command& cmd) {
    setGroupMemberNickName<immessage::SetDiscussionGroupMemberNickNameArg,
                           immessage::SetDiscussionGroupMemberNickNameAck>(cmd);
}
