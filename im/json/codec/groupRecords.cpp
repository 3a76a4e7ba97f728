#include "codec/groupRecords.h"

#include "codec/hostRecord.h"
#include "codec/recordMembers.h"
#include "immessage/GroupRecords.h"

namespace {

// The capacity travels as text and is read as a number; only the exact text
// "1" means the group still has its initial name.
inline constexpr HostEdit kGroupInfoEdits[] = {
    {"capacity", HostValue::LeadingInt32},
    {"is_init_group_name", HostValue::IsOne},
};
inline constexpr const char* kGroupInfoOrder[] = {
    "id",
    "name",
    "capacity",
    "manifesto",
    "desc",
    "owner",
    "joint_flag",
    "msg_policy_type",
    "group_type",
    "fix_discuss",
    "state",
    "is_init_group_name",
    "single_file_space",
    "group_space_id",
    "group_space_name",
    "cross_corp_group",
    "tenant_id",
};
inline constexpr auto kGroupInfoForm =
    hostFormInOrder<immessage::GroupInfo, kGroupInfoEdits, kGroupInfoOrder>();

// The member's user record comes last, under "user_info".
inline constexpr const char* kGroupMemberInfoOrder[] = {
    "group_id",    "staff_id",  "state",     "account", "type", "group_member_nick_name",
    "member_type", "tenant_id", "user_info",
};
inline constexpr auto kGroupMemberInfoForm =
    hostFormInOrder<immessage::GroupMemberInfo, kAsDeclared, kGroupMemberInfoOrder>();

}  // namespace

void GroupInfoWriter::operator()(const immessage::GroupInfo& group,
                                 ctk::json::JsonUnit& out) const {
    RecordMembers field(out, kGroupInfoForm.members.size());
    writeHostRecord<kGroupInfoForm>(group, field);
}

void GroupInfoWriter::stream(const immessage::GroupInfo& group,
                             ctk::json::JsonRecordStream& out) const {
    writeHostRecord<kGroupInfoForm>(group, out);
}

void encodeGroupMemberInfo(const immessage::GroupMemberInfo& member, ctk::json::JsonUnit& out) {
    RecordMembers field(out, kGroupMemberInfoForm.members.size());
    writeHostRecord<kGroupMemberInfoForm>(
        member, field, [](const immessage::UserInfo& user, ctk::json::JsonUnit slot) {
            encodeUserInfo(user, slot);
        });
}
