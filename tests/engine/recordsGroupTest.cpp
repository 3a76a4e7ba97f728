// The group record writers: member order (the host's, not the record's),
// capacity from text, the exact "1" rule, unsigned codes, the nested user.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/groupRecords.h"
#include "ctk/json.h"
#include "engine/recordText.h"
#include "immessage/GroupRecords.h"

namespace {

using recordtext::written;

// Keeps the record as a unit instead of text, so a test can look up single members by name with
// memberText and leave the rest of the record out of its expectations.
ctk::json::JsonUnit writtenGroup(const immessage::GroupInfo& group) {
    ctk::json::JsonUnit out;
    encodeGroupInfo(group, out);
    return out;
}

// Reads one member as text whatever form it was written in: a capacity written as the number 200
// comes back as "200". That lets one row type hold its expected values for numbers and strings
// alike as plain text.
std::string memberText(const ctk::json::JsonUnit& unit, const char* name) {
    std::string text;
    unit.find(name) >> text;
    return text;
}

// The fields are set in a different order from the expected text: owner_ is set third but comes
// sixth, after desc. A writer that followed the order of assignment here would fail. The whole
// text is compared, so an added, dropped or renamed member fails too.
TEST(GroupInfoWriter, WritesSeventeenMembersInTheHostsOrder) {
    immessage::GroupInfo group;
    group.id_ = "g1";
    group.name_ = "team";
    group.owner_ = "boss";
    group.capacity_ = "200";
    group.manifesto_ = "hello";
    group.desc_ = "d";
    group.msgPolicyType_ = 2;
    group.jointFlag_ = 1;
    group.groupType_ = 3;
    group.fixDiscuss_ = 4;
    group.state_ = "s";
    // Larger than 4294967295, the highest unsigned 32-bit value, so a writer that narrowed the
    // size to 32 bits would give a different number here.
    group.singleFileSpace_ = 5000000000;
    group.groupSpaceID_ = "sp";
    group.groupSpaceName_ = "space";
    group.isInitGroupName_ = "1";
    group.tenantID_ = "t9";
    group.crossCorpGroup_ = 1;
    EXPECT_EQ(written(group, encodeGroupInfo),
              R"({"id":"g1","name":"team","capacity":200,"manifesto":"hello","desc":"d",)"
              R"("owner":"boss","joint_flag":1,"msg_policy_type":2,"group_type":3,)"
              R"("fix_discuss":4,"state":"s","is_init_group_name":1,)"
              R"("single_file_space":5000000000,"group_space_id":"sp","group_space_name":"space",)"
              R"("cross_corp_group":1,"tenant_id":"t9"})");
    // A default record still gives all seventeen members. The empty capacity and the empty
    // is_init_group_name text both come out as the number 0, not as "" and not left out.
    EXPECT_EQ(written(immessage::GroupInfo{}, encodeGroupInfo),
              R"({"id":"","name":"","capacity":0,"manifesto":"","desc":"","owner":"",)"
              R"("joint_flag":0,"msg_policy_type":0,"group_type":0,"fix_discuss":0,"state":"",)"
              R"("is_init_group_name":0,"single_file_space":0,"group_space_id":"",)"
              R"("group_space_name":"","cross_corp_group":0,"tenant_id":""})");
}

// capacity_ and isInitGroupName_ are text in the record but numbers in the output, so odd input
// has to end in some number. Each row gives the two texts and a flag, then the three numbers
// expected from them.
TEST(GroupInfoWriter, ConvertsTextAndCodeMembers) {
    struct Row {
        const char* name;
        const char* capacity;
        const char* isInitGroupName;
        std::uint32_t jointFlag;
        const char* expectedCapacity;
        const char* expectedInitName;
        const char* expectedJointFlag;
    };
    // Capacity is read from its leading number: " 15 people" skips the space, takes 15 and stops
    // at the next space, while "abc" has no number and gives 0. The init flag is 1 for the exact
    // text "1" alone, so "11", "1 " and "01" all give 0 although each contains a 1.
    const Row rows[] = {
        {"plain capacity, exact 1", "200", "1", 0, "200", "1", "0"},
        {"empty capacity, empty flag", "", "", 0, "0", "0", "0"},
        {"letters give 0, digit 0", "abc", "0", 0, "0", "0", "0"},
        {"leading space and trailing word, two ones", " 15 people", "11", 0, "15", "0", "0"},
        {"negative capacity, one and a space", "-3", "1 ", 0, "-3", "0", "0"},
        {"capacity beyond 32 bits is clamped", "99999999999", "01", 0, "2147483647", "0", "0"},
        {"top-bit flag stays positive", "7", "yes", 4294967295u, "7", "0", "4294967295"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::GroupInfo group;
        group.capacity_ = row.capacity;
        group.isInitGroupName_ = row.isInitGroupName;
        // The last row sets all 32 bits. Written through a signed 32-bit type it would come out as
        // -1 instead of 4294967295.
        group.jointFlag_ = row.jointFlag;
        const ctk::json::JsonUnit out = writtenGroup(group);
        EXPECT_EQ(memberText(out, "capacity"), row.expectedCapacity);
        EXPECT_EQ(memberText(out, "is_init_group_name"), row.expectedInitName);
        EXPECT_EQ(memberText(out, "joint_flag"), row.expectedJointFlag);
    }
}

// The group member and the user inside it each have their own staff id and state: state_ is "st"
// on the member while the nested state stays empty. Mixing up the two levels would show in the
// text.
TEST(GroupMemberInfoWriter, WritesNineMembersWithTheUserLast) {
    immessage::GroupMemberInfo member;
    member.groupID_ = "g1";
    member.staffID_ = -7;
    member.state_ = "st";
    member.account_ = "acc";
    member.type_ = "ty";
    member.nickName_ = "nick";
    member.memberType_ = "mt";
    member.tenantID_ = "t";
    member.userInfo_.staffID_ = -7;
    // other_mobiles appears at the end of the nested user because it is set here. other_phone2
    // stays empty and is therefore missing from the expected text, so the optional-member rule
    // holds for a nested user too.
    member.userInfo_.otherMobiles_ = "9";
    EXPECT_EQ(written(member, encodeGroupMemberInfo),
              R"({"group_id":"g1","staff_id":-7,"state":"st","account":"acc","type":"ty",)"
              R"("group_member_nick_name":"nick","member_type":"mt","tenant_id":"t",)"
              R"("user_info":{"staff_id":-7,"account":"","staff_no":"","name":"","native_name":"",)"
              R"("q_pin_yin":"","gender":0,"birthday":"","age":"","bind_no":"","mobile":"",)"
              R"("home_phone":"","office_phone":"","short_phone":"","other_phone":"","voip":"",)"
              R"("ip_phone":"","fax":"","email":"","website":"","signature":"","desc":"",)"
              R"("address":"","image_id":"","postcode":"","is_security":0,"title":"","dept_id":"",)"
              R"("dept_name_en":"","dept_name_cn":"","image_sync_time":"","old_account":"",)"
              R"("state":"","modify_time":"","other_mobiles":"9"}})");
}

// The ids c, a, b are in neither rising nor falling order, so a writer that sorted the list or
// reversed it would fail.
TEST(GroupInfoWriter, ListsKeepTheirOrder) {
    std::vector<immessage::GroupInfo> groups(3);
    groups[0].id_ = "c";
    groups[1].id_ = "a";
    groups[2].id_ = "b";
    ctk::json::JsonUnit param;
    encodeRecordList(groups, param["groups"], encodeGroupInfo);
    const ctk::json::JsonArray array = param.find("groups").arrayValue();
    // Stops the test on a wrong count, before at(0) to at(2) are used on a list that may be
    // shorter.
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(memberText(array.at(0), "id"), "c");
    EXPECT_EQ(memberText(array.at(1), "id"), "a");
    EXPECT_EQ(memberText(array.at(2), "id"), "b");
}

}  // namespace
