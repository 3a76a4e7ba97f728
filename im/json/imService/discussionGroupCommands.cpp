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

using namespace request;

// code 0x2A: accepted only when the server also gave reason 0.
constexpr RequestStep kAddDiscussionGroupRequest[] = {
    text("name", "name is null"),
    number("capacity", "capacity is null"),
    text("manifesto", "manifesto is null"),
    text("desc", "desc is null"),
    text("owner", "owner is null"),
    number("cross_corp_group"),
    check("owner is empty", "an empty \"owner\""),
    check("manifesto is empty", "an empty \"manifesto\""),
    check("name is empty", "an empty \"name\""),
};

void qalImCmd::addDiscussionGroup(Command& cmd) {
    immessage::AddDiscussionGroupArg arg;
    immessage::AddDiscussionGroupAck ack;
    if (!cmd.read(arg.name_)) return;
    if (!cmd.read(arg.capacity_)) return;
    if (!cmd.read(arg.manifesto_)) return;
    if (!cmd.read(arg.desc_)) return;
    if (!cmd.read(arg.owner_)) return;
    cmd.read(arg.crossCorpGroup_);
    if (!cmd.check(!arg.owner_.empty())) return;
    if (!cmd.check(!arg.manifesto_.empty())) return;
    if (!cmd.check(!arg.name_.empty())) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack) && ack.reason_ == 0;
    ctk::json::JsonUnit param;
    param["id"] << ack.id_;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x2B
constexpr RequestStep kModDiscussionGroupRequest[] = {
    text("id", "id is null"),
    text("name", "name is null"),
    number("capacity", "capacity is null"),
    text("manifesto", "manifesto is null"),
    text("desc", "desc is null"),
    check("id is empty", "an empty \"id\""),
    check("name is empty", "an empty \"name\""),
};

void qalImCmd::modDiscussionGroup(Command& cmd) {
    immessage::ModifyDiscussionGroupArg arg;
    immessage::ModifyDiscussionGroupAck ack;
    if (!cmd.read(arg.id_)) return;
    if (!cmd.read(arg.name_)) return;
    if (!cmd.read(arg.capacity_)) return;
    if (!cmd.read(arg.manifesto_)) return;
    if (!cmd.read(arg.desc_)) return;
    if (!cmd.check(!arg.id_.empty())) return;
    if (!cmd.check(!arg.name_.empty())) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(accepted);
}

// code 0x2C: the same request as deleting a fixed group, answered with the
// server's reason as well.
constexpr RequestStep kDelDiscussionGroupRequest[] = {
    text("id", "is is null"),
};

void qalImCmd::delDiscussionGroup(Command& cmd) {
    immessage::DeleteFixedGroupArg arg;
    immessage::DeleteFixedGroupAck ack;
    if (!cmd.read(arg.id_)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["result"] << int(accepted);
    param["reason"] << unsigned(ack.reason_);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x2D: "account" stands in only when "accounts" is missing or no
// text; an empty "accounts" stays empty and is refused.
constexpr RequestStep kAddDiscussionGroupMemberRequest[] = {
    text("accounts").orNext(),
    text("account"),
    text("display_name", "display name is null"),
    text("group_id", "group id is null"),
    text("group_name", "group name is null"),
    text("init_invite_account"),
    check("account is empty", "no account from \"accounts\" or \"account\""),
    check("group id is empty", "an empty \"group_id\""),
    check("group name is empty", "an empty \"group_name\""),
};

void qalImCmd::addDiscussionGroupMember(Command& cmd) {
    immessage::AddDiscussionGroupMemberArg arg;
    cmd.read(arg.account_);  // "accounts", else "account"
    if (!cmd.read(arg.displayName_)) return;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.groupName_)) return;
    cmd.read(arg.initInviteAccount_);
    if (!cmd.check(!arg.account_.empty())) return;
    if (!cmd.check(!arg.groupID_.empty())) return;
    if (!cmd.check(!arg.groupName_.empty())) return;
    cmd.send(arg);
    cmd.answer(0);
}

// code 0x2E
constexpr RequestStep kDelDiscussionGroupMemberRequest[] = {
    text("account"),
    text("group_id"),
    check("account is empty", "an empty or missing \"account\""),
    check("group id is empty", "an empty or missing \"group_id\""),
};

void qalImCmd::delDiscussionGroupMember(Command& cmd) {
    immessage::DeleteDiscussionGroupMemberNotify notify;
    cmd.read(notify.account_);
    cmd.read(notify.groupID_);
    if (!cmd.check(!notify.account_.empty())) return;
    if (!cmd.check(!notify.groupID_.empty())) return;
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x2F
constexpr RequestStep kAddDiscussionGroupPhoneMemberRequest[] = {
    text("group_id", "group id is null"),
    list("phone_list"),
    text("phone").within(),
};

void qalImCmd::addDiscussionGroupPhoneMember(Command& cmd) {
    immessage::AddDiscussionGroupPhoneMemberNotify notify;
    if (!cmd.read(notify.groupID_)) return;
    cmd.list().appendEach(notify.phones_);
    cmd.send(notify);
    cmd.answer(0);
}

// code 0x30: unlike adding, a group id of another type is refused by the
// emptiness check.
constexpr RequestStep kDelDiscussionGroupPhoneMemberRequest[] = {
    text("group_id"),
    check("group id is null", "an empty or missing \"group_id\""),
    list("phone_list"),
    text("phone").within(),
};

void qalImCmd::delDiscussionGroupPhoneMember(Command& cmd) {
    immessage::DeleteDiscussionGroupPhoneMemberNotify notify;
    cmd.read(notify.groupID_);
    if (!cmd.check(!notify.groupID_.empty())) return;
    cmd.list().appendEach(notify.phones_);
    cmd.send(notify);
    cmd.answer(0);
}

// codes 0x31 and 0x32
constexpr RequestStep kLeaveDiscussionGroupRequest[] = {
    text("group_id", "group id is null"),
};

// code 0x31: answers result 0 whatever the server said.
void qalImCmd::leaveDiscussionGroup(Command& cmd) {
    immessage::LeaveDiscussionGroupArg arg;
    immessage::LeaveDiscussionGroupAck ack;
    if (!cmd.read(arg.groupID_)) return;
    cmd.sendAndWait(arg, ack);
    cmd.answer(0);
}

// code 0x32: the server's result code decides (0 means left), not the
// acknowledgement's result; "param"."result" carries whether that code
// is non-zero.
void qalImCmd::leaveDiscussionGroupWithResult(Command& cmd) {
    immessage::LeaveDiscussionGroupArg arg;
    immessage::LeaveDiscussionGroupAck ack;
    if (!cmd.read(arg.groupID_)) return;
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
constexpr RequestStep kTransferDiscussionGroupRequest[] = {
    text("group_id"),
    text("account"),
    check("group id is null", "an empty or missing \"group_id\""),
    check("account is null", "an empty or missing \"account\""),
};

void qalImCmd::transferDiscussionGroup(Command& cmd) {
    immessage::TransferDiscussionGroupArg arg;
    cmd.read(arg.groupID_);
    cmd.read(arg.account_);
    if (!cmd.check(!arg.groupID_.empty())) return;
    if (!cmd.check(!arg.account_.empty())) return;
    cmd.send(arg);
    cmd.answer(0);
}

// code 0x34
constexpr RequestStep kSetDisgroupPolicyRequest[] = {
    text("group_id"),
    number("policy", "policy is null"),
    check("group id is null", "an empty or missing \"group_id\""),
};

void qalImCmd::setDisgroupPolicy(Command& cmd) {
    immessage::SetIMGroupPolicyArg arg;
    immessage::SetIMGroupPolicyAck ack;
    cmd.read(arg.groupID_);
    if (!cmd.read(arg.policy_)) return;
    if (!cmd.check(!arg.groupID_.empty())) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["group_id"] << ack.groupID_;
    param["policy"] << unsigned(ack.policy_);
    cmd.answer(accepted ? 0 : 1, param);
}

// code 0x35: answers whether the message service took the message.
constexpr RequestStep kSendDisgroupOpMessageRequest[] = {
    text("group_id"),
    check("group id is null", "an empty or missing \"group_id\""),
    number("type", "type is null"),
    list("param_list"),
    text("param").within(),
};

void qalImCmd::sendDisgroupOpMessage(Command& cmd) {
    immessage::DiscussionGroupNotify notify;
    cmd.read(notify.groupID_);
    if (!cmd.check(!notify.groupID_.empty())) return;
    if (!cmd.read(notify.type_)) return;
    cmd.list().appendEach(notify.params_);
    cmd.answer(cmd.send(notify) ? 0 : 1);
}

void qalImCmd::setDiscussionGroupMemberNickName(Command& cmd) {
    setGroupMemberNickName<immessage::SetDiscussionGroupMemberNickNameArg,
                           immessage::SetDiscussionGroupMemberNickNameAck>(cmd);
}

namespace {

constexpr CommandRow kDiscussionGroupRowArray[] = {
    {0x2A, "qal_im_adddiscussiongroup", &qalImCmd::addDiscussionGroup, kAddDiscussionGroupRequest},
    {0x2B, "qal_im_moddiscussiongroup", &qalImCmd::modDiscussionGroup, kModDiscussionGroupRequest},
    {0x2C, "qal_im_deldiscussiongroup", &qalImCmd::delDiscussionGroup, kDelDiscussionGroupRequest},
    {0x2D, "qal_im_adddiscussiongroupmember", &qalImCmd::addDiscussionGroupMember,
     kAddDiscussionGroupMemberRequest},
    {0x2E, "qal_im_deldiscussiongroupmember", &qalImCmd::delDiscussionGroupMember,
     kDelDiscussionGroupMemberRequest},
    {0x2F, "qal_im_adddiscussiongroupphonemember", &qalImCmd::addDiscussionGroupPhoneMember,
     kAddDiscussionGroupPhoneMemberRequest},
    {0x30, "qal_im_deldiscussiongroupphonemember", &qalImCmd::delDiscussionGroupPhoneMember,
     kDelDiscussionGroupPhoneMemberRequest},
    {0x31, "qal_im_leavediscussiongroup", &qalImCmd::leaveDiscussionGroup,
     kLeaveDiscussionGroupRequest},
    {0x32, "qal_im_leave_discussion_group", &qalImCmd::leaveDiscussionGroupWithResult,
     kLeaveDiscussionGroupRequest},
    {0x33, "qal_im_transferdiscussiongroup", &qalImCmd::transferDiscussionGroup,
     kTransferDiscussionGroupRequest},
    {0x34, "qal_im_set_disgroup_policy", &qalImCmd::setDisgroupPolicy, kSetDisgroupPolicyRequest},
    {0x35, "qal_im_send_disgroup_op_message", &qalImCmd::sendDisgroupOpMessage,
     kSendDisgroupOpMessageRequest},
    {0x65, "qal_im_set_discussion_group_member_nick_name",
     &qalImCmd::setDiscussionGroupMemberNickName, kGroupMemberNickNameRequest},
};

}  // namespace

extern const CommandRows kDiscussionGroupRows = kDiscussionGroupRowArray;
