#include "codec/groupRecords.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/recordMembers.h"
#include "immessage/GroupRecords.h"

namespace {

// The leading decimal integer of text, read as atoi reads it: white space
// skipped, an optional sign, digits up to the first other character; 0 when
// there is no digit. A value beyond the 32-bit range is clamped to its
// nearest end instead of wrapping.
std::int32_t leadingInt32(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

template <class Fields>
void groupInfoFields(const immessage::GroupInfo& group, Fields& field) {
    field["id"] << group.id_;
    field["name"] << group.name_;
    field["capacity"] << int(leadingInt32(group.capacity_));
    field["manifesto"] << group.manifesto_;
    field["desc"] << group.desc_;
    field["owner"] << group.owner_;
    field["joint_flag"] << unsigned(group.jointFlag_);
    field["msg_policy_type"] << unsigned(group.msgPolicyType_);
    field["group_type"] << unsigned(group.groupType_);
    field["fix_discuss"] << unsigned(group.fixDiscuss_);
    field["state"] << group.state_;
    // Only the exact text "1" means the group still has its initial name.
    field["is_init_group_name"] << int(group.isInitGroupName_ == "1");
    field["single_file_space"] << group.singleFileSpace_;
    field["group_space_id"] << group.groupSpaceID_;
    field["group_space_name"] << group.groupSpaceName_;
    field["cross_corp_group"] << group.crossCorpGroup_;
    field["tenant_id"] << group.tenantID_;
}

}  // namespace

void GroupInfoWriter::operator()(const immessage::GroupInfo& group,
                                 ctk::json::JsonUnit& out) const {
    RecordMembers field(out, 17);
    groupInfoFields(group, field);
}

void GroupInfoWriter::stream(const immessage::GroupInfo& group,
                             ctk::json::JsonRecordStream& out) const {
    groupInfoFields(group, out);
}

void encodeGroupMemberInfo(const immessage::GroupMemberInfo& member, ctk::json::JsonUnit& out) {
    RecordMembers field(out, 9);
    field["group_id"] << member.groupID_;
    field["staff_id"] << member.staffID_;
    field["state"] << member.state_;
    field["account"] << member.account_;
    field["type"] << member.type_;
    field["group_member_nick_name"] << member.nickName_;
    field["member_type"] << member.memberType_;
    field["tenant_id"] << member.tenantID_;
    ctk::json::JsonUnit user = field["user_info"];
    encodeUserInfo(member.userInfo_, user);
}
