#include "codec/groupRecords.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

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

}  // namespace

void encodeGroupInfo(const immessage::GroupInfo& group, ctk::json::JsonUnit& out) {
    out["id"] << group.id_;
    out["name"] << group.name_;
    out["capacity"] << int(leadingInt32(group.capacity_));
    out["manifesto"] << group.manifesto_;
    out["desc"] << group.desc_;
    out["owner"] << group.owner_;
    out["joint_flag"] << unsigned(group.jointFlag_);
    out["msg_policy_type"] << unsigned(group.msgPolicyType_);
    out["group_type"] << unsigned(group.groupType_);
    out["fix_discuss"] << unsigned(group.fixDiscuss_);
    out["state"] << group.state_;
    // Only the exact text "1" means the group still has its initial name.
    out["is_init_group_name"] << int(group.isInitGroupName_ == "1");
    out["single_file_space"] << group.singleFileSpace_;
    out["group_space_id"] << group.groupSpaceID_;
    out["group_space_name"] << group.groupSpaceName_;
    out["cross_corp_group"] << group.crossCorpGroup_;
    out["tenant_id"] << group.tenantID_;
}

void encodeGroupMemberInfo(const immessage::GroupMemberInfo& member, ctk::json::JsonUnit& out) {
    out["group_id"] << member.groupID_;
    out["staff_id"] << member.staffID_;
    out["state"] << member.state_;
    out["account"] << member.account_;
    out["type"] << member.type_;
    out["group_member_nick_name"] << member.nickName_;
    out["member_type"] << member.memberType_;
    out["tenant_id"] << member.tenantID_;
    ctk::json::JsonUnit user = out["user_info"];
    encodeUserInfo(member.userInfo_, user);
}
