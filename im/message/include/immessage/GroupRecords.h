// Records about groups: a group and one membership.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/Declare.h"
#include "immessage/PersonRecords.h"

namespace immessage {

// One group of the service, fixed or discussion.
#define IM_MEMBERS_GroupInfo(M)                                                \
    M(std::string, id_, "id")                                                  \
    M(std::string, name_, "name")                                              \
    M(std::string, owner_, "owner")                                            \
    M(std::string, capacity_, "capacity") /* a decimal number as text */       \
    M(std::string, manifesto_, "manifesto")                                    \
    M(std::string, desc_, "desc")                                              \
    M(std::uint32_t, msgPolicyType_, "msg_policy_type")                        \
    M(std::uint32_t, jointFlag_, "joint_flag")                                 \
    M(std::uint32_t, groupType_, "group_type")                                 \
    M(std::uint32_t, fixDiscuss_, "fix_discuss")                               \
    M(std::string, state_, "state")                                            \
    M(std::int64_t, singleFileSpace_, "single_file_space")                     \
    M(std::string, groupSpaceID_, "group_space_id")                            \
    M(std::string, groupSpaceName_, "group_space_name")                        \
    M(std::string, isInitGroupName_,                                           \
      "is_init_group_name") /* "1" while the group carries its initial name */ \
    M(std::string, tenantID_, "tenant_id")                                     \
    M(std::uint8_t, crossCorpGroup_, "cross_corp_group")
// The member list goes in by its bare name, without parentheses, so the preprocessor leaves it
// unexpanded until IM_RECORD applies it to a macro of its own. GroupInfo has to be declared before
// the messages that hold it by value or in a vector, such as GetIMGroupDetailAck and
// GetIMGroupsAck. Its capacity_ is text, while AddFixedGroupArg carries a std::int16_t, so copying
// between them needs a conversion with a range check: "500" fits, "40000" exceeds 32767. Test
// isInitGroupName_ against "1", because it is a string and not a bool. Convert crossCorpGroup_ to
// a wider integer before streaming it, since a std::uint8_t normally prints as a character.
IM_RECORD(GroupInfo, IM_MEMBERS_GroupInfo)

// One membership of a group.
#define IM_MEMBERS_GroupMemberInfo(M)                   \
    M(std::string, groupID_, "group_id")                \
    M(std::int64_t, staffID_, "staff_id")               \
    M(UserInfo, userInfo_, "user_info")                 \
    M(std::string, state_, "state")                     \
    M(std::string, account_, "account")                 \
    M(std::string, type_, "type")                       \
    M(std::string, nickName_, "group_member_nick_name") \
    M(std::string, memberType_, "member_type")          \
    M(std::string, tenantID_, "tenant_id")
IM_RECORD(GroupMemberInfo, IM_MEMBERS_GroupMemberInfo)

}  // namespace immessage
