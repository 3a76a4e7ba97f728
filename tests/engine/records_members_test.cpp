// Record writers on units that are not fresh: an object that already holds
// some of a record's members, and a list written in two parts.
#include <gtest/gtest.h>

#include <vector>

#include "codec/userRecords.h"
#include "ctk/json.h"
#include "immessage/PersonRecords.h"

namespace {

TEST(RecordMembers, ARecordWrittenIntoAnObjectReplacesTheMembersItHolds) {
    immessage::UserGroupInfo group;
    group.id_ = 9;
    group.name_ = "team";
    group.state_ = "1";
    ctk::json::JsonUnit out;
    out["state"] << "old";
    out["extra"] << 1;
    encodeUserGroupInfo(group, out);
    EXPECT_EQ(out.toString(false, true, 0),
              R"({"state":"1","extra":1,"id":"9","name":"team","index":0,"isDefault":0})");
}

TEST(RecordMembers, AListWrittenInTwoPartsKeepsBothInOrder) {
    std::vector<immessage::UserGroupMemberInfo> first(2), second(3);
    for (int i = 0; i < 2; ++i) first[i].contactID_ = i;
    for (int i = 0; i < 3; ++i) second[i].contactID_ = 10 + i;
    ctk::json::JsonUnit param;
    encodeRecordList(first, param["list"], encodeUserGroupMemberInfo);
    encodeRecordList(second, param["list"], encodeUserGroupMemberInfo);
    std::string ids;
    const ctk::json::JsonArray list = param.find("list").arrayValue();
    for (std::size_t i = 0; i < list.size(); ++i) {
        ids += list.at(i).find("contact_id").stringValue().getValue() + ",";
    }
    EXPECT_EQ(ids, "0,1,10,11,12,");
}

}  // namespace
