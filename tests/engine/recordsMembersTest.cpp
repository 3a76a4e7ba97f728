// Record writers on units that are not fresh (an object that already holds
// some of a record's members, a list written in two parts), and record lists
// streamed as text against the same records written one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/groupRecords.h"
#include "codec/userRecords.h"
#include "ctk/json.h"
#include "immessage/GroupRecords.h"
#include "immessage/PersonRecords.h"
#include "recordText.h"

namespace {

// A member that already exists keeps its place and gets the new value: state stays first and
// changes from "old" to "1". Members not yet there are added behind extra, in the writer's own
// order, and extra itself is left alone. A unit that merely appended would hold state twice.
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

// The second encodeRecordList call on the same member adds to the array the first one made. If it
// started a new array, the ids would be "10,11,12," and the first part would be lost.
TEST(RecordMembers, AListWrittenInTwoPartsKeepsBothInOrder) {
    std::vector<immessage::UserGroupMemberInfo> first(2), second(3);
    for (int i = 0; i < 2; ++i) first[i].contactID_ = i;
    // Starting at 10 keeps the ids of the two parts apart, so the joined text shows which part
    // each record came from as well as the order.
    for (int i = 0; i < 3; ++i) second[i].contactID_ = 10 + i;
    ctk::json::JsonUnit param;
    encodeRecordList(first, param["list"], encodeUserGroupMemberInfo);
    encodeRecordList(second, param["list"], encodeUserGroupMemberInfo);
    std::string ids;
    const ctk::json::JsonArray list = param.find("list").arrayValue();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // contact_id is written as text, hence stringValue. A comma follows every id, the last one
        // too, which is why the expected text ends in one.
        ids += list.at(i).find("contact_id").stringValue().getValue() + ",";
    }
    EXPECT_EQ(ids, "0,1,10,11,12,");
}

// A list streamed by encodeRecordList gives the text of its records written
// one by one into units, in list order.
template <class Record, class Writer>
void expectStreamedAsWrittenOneByOne(const std::vector<Record>& list, Writer write) {
    // Two routes to the same text are compared: the whole list through encodeRecordList, and each
    // record through its own fresh unit, joined by hand with commas. A separator, escape or
    // optional member handled differently on one route makes them differ. The check cannot notice
    // a mistake both routes share; the tests with literal texts cover the values themselves.
    ctk::json::JsonUnit param;
    encodeRecordList(list, param["list"], write);
    std::string expected = R"({"list":[)";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) expected += ",";
        expected += recordtext::written(list[i], write);
    }
    expected += "]}";
    EXPECT_EQ(param.toString(false, true, 0), expected);
}

// Puts a quote, a backslash, a newline, a tab, a control byte and a three-byte UTF-8 character
// into one string. The space before "end" is needed: a hex escape takes every hex digit that
// follows, so "\xADe" would be read as one larger number.
const std::string kTricky = "q\"b\\s\n\t\x01\xE4\xB8\xAD end";

TEST(RecordListWriter, StreamedListsAreTheRecordsWrittenOneByOne) {
    {
        SCOPED_TRACE("users, with and without the optional members");
        std::vector<immessage::UserInfo> users(3);
        // The lowest 64-bit value has no positive counterpart in the same type, so number writing
        // that simply negates it would overflow.
        users[0].staffID_ = std::numeric_limits<std::int64_t>::min();
        users[0].name_ = kTricky;
        // The first user has just other_phone2, the second neither optional member and the third
        // just other_mobiles, so one list mixes records of different length.
        users[0].otherPhone2_ = "555";
        users[1].isSecrecy_ = true;
        users[1].gender_ = 4294967295u;
        users[2].otherMobiles_ = kTricky;
        // Every quote needs a backslash, so 5000 characters become 10000 in the output, which
        // tests growth far beyond the length of the source string.
        users[2].signature_ = std::string(5000, '"');
        expectStreamedAsWrittenOneByOne(users, encodeUserInfo);
    }
    {
        SCOPED_TRACE("contacts");
        std::vector<immessage::ContactInfo> contacts(2);
        contacts[0].id_ = std::numeric_limits<std::int64_t>::max();
        contacts[0].corpName_ = kTricky;
        // One contact sets other_phone2 and the other sets other_mobiles. In a contact these come
        // before staffAccount, so the comma after an optional member is tested as well.
        contacts[0].otherPhone2_ = "1";
        contacts[1].staffAccount_ = kTricky;
        contacts[1].otherMobiles_ = "2";
        expectStreamedAsWrittenOneByOne(contacts, encodeContactInfo);
    }
    {
        SCOPED_TRACE("user groups and their members");
        std::vector<immessage::UserGroupInfo> groups(2);
        groups[0].id_ = -1;
        groups[0].name_ = kTricky;
        groups[1].isDefault_ = -7;
        expectStreamedAsWrittenOneByOne(groups, encodeUserGroupInfo);
        std::vector<immessage::UserGroupMemberInfo> members(2);
        members[1].groupID_ = 12;
        members[1].state_ = kTricky;
        expectStreamedAsWrittenOneByOne(members, encodeUserGroupMemberInfo);
    }
    {
        SCOPED_TRACE("fixed groups");
        std::vector<immessage::GroupInfo> groups(2);
        // Text that has to be converted to a number, here a value beyond 32 bits and below "
        // -12abc", must convert alike on both routes. The number expected for the oversized text
        // is fixed in the group writer test.
        groups[0].capacity_ = "99999999999";
        groups[0].isInitGroupName_ = "1";
        groups[0].manifesto_ = kTricky;
        groups[1].capacity_ = " -12abc";
        groups[1].singleFileSpace_ = std::numeric_limits<std::int64_t>::min();
        expectStreamedAsWrittenOneByOne(groups, encodeGroupInfo);
    }
}

}  // namespace
