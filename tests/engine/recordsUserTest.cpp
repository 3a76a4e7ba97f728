// The person record writers: member names, order, forms (number, decimal
// text, 0/1) and the two members written only when not empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/userRecords.h"
#include "ctk/json.h"
#include "engine/recordText.h"
#include "immessage/PersonRecords.h"

namespace {

using recordtext::written;

// Every member holds a value of its own, so a swapped or misnamed member shows.
immessage::UserInfo filledUser() {
    // otherPhone2_ and otherMobiles_ stay empty here, so the result is the longest record without
    // optional members. The rows below copy it and add one or both.
    immessage::UserInfo u;
    u.staffID_ = 1001;
    u.account_ = "acc";
    u.staffNO_ = "no7";
    u.name_ = "Ann";
    u.nativeName_ = "native";
    u.qPinYin_ = "an";
    u.gender_ = 2;
    u.birthday_ = "1990-01-02";
    u.age_ = "33";
    u.bindNO_ = "bind";
    u.mobile_ = "m1";
    u.homePhone_ = "h1";
    u.officePhone_ = "o1";
    u.shortPhone_ = "s1";
    u.otherPhone_ = "p1";
    u.voip_ = "v1";
    u.ipPhone_ = "i1";
    u.fax_ = "f1";
    u.email_ = "a@b";
    u.webSite_ = "w.example";
    u.signature_ = "sig";
    u.desc_ = "d";
    u.address_ = "addr";
    u.imageID_ = "img";
    u.postalcode_ = "12345";
    // A bool in the record but a number in the output: true is expected as "is_security":1.
    u.isSecrecy_ = true;
    u.title_ = "t";
    u.deptID_ = "dept";
    u.deptNameEn_ = "en";
    u.deptNameCn_ = "cn";
    u.imageSyncTime_ = "ist";
    u.oldAccount_ = "old";
    u.state_ = "st";
    u.modifyTime_ = "mt";
    return u;
}

// Has no closing brace, so a row can end it with "}" or put the optional members first and then
// close. It must match filledUser value for value; a change to one needs the same change to the
// other.
const std::string kFilledUserPrefix =
    R"({"staff_id":1001,"account":"acc","staff_no":"no7","name":"Ann","native_name":"native",)"
    R"("q_pin_yin":"an","gender":2,"birthday":"1990-01-02","age":"33","bind_no":"bind",)"
    R"("mobile":"m1","home_phone":"h1","office_phone":"o1","short_phone":"s1",)"
    R"("other_phone":"p1","voip":"v1","ip_phone":"i1","fax":"f1","email":"a@b",)"
    R"("website":"w.example","signature":"sig","desc":"d","address":"addr","image_id":"img",)"
    R"("postcode":"12345","is_security":1,"title":"t","dept_id":"dept","dept_name_en":"en",)"
    R"("dept_name_cn":"cn","image_sync_time":"ist","old_account":"old","state":"st",)"
    R"("modify_time":"mt")";

// Compares whole texts, so order, names and forms are checked together. The optional members are
// tried alone and as a pair, because each has to bring its own comma and keep its place after
// modify_time.
TEST(UserInfoWriter, WritesMembersInOrderWithOptionalOnesOnlyWhenSet) {
    struct Row {
        const char* name;
        immessage::UserInfo user;
        std::string expected;
    };
    immessage::UserInfo phone2Only = filledUser();
    phone2Only.otherPhone2_ = "555";
    immessage::UserInfo mobilesOnly = filledUser();
    mobilesOnly.otherMobiles_ = "6;7";
    immessage::UserInfo both = filledUser();
    both.otherPhone2_ = "555";
    both.otherMobiles_ = "6;7";
    // These two records set nothing but the staff id, at both ends of the 64-bit range. A detour
    // through double would show: 9223372036854775807 needs 63 bits, a double holds 53, and the
    // value would be rounded.
    immessage::UserInfo largest;
    largest.staffID_ = std::numeric_limits<std::int64_t>::max();
    immessage::UserInfo smallest;
    smallest.staffID_ = std::numeric_limits<std::int64_t>::min();
    // Starts with a comma and ends with the closing brace, so a row only has to put the opening
    // brace and its staff_id in front.
    const std::string defaultTail =
        R"(,"account":"","staff_no":"","name":"","native_name":"","q_pin_yin":"","gender":0,)"
        R"("birthday":"","age":"","bind_no":"","mobile":"","home_phone":"","office_phone":"",)"
        R"("short_phone":"","other_phone":"","voip":"","ip_phone":"","fax":"","email":"",)"
        R"("website":"","signature":"","desc":"","address":"","image_id":"","postcode":"",)"
        R"("is_security":0,"title":"","dept_id":"","dept_name_en":"","dept_name_cn":"",)"
        R"("image_sync_time":"","old_account":"","state":"","modify_time":""})";
    const Row rows[] = {
        {"default record: 34 members", {}, R"({"staff_id":0)" + defaultTail},
        {"every member set, optional ones empty", filledUser(), kFilledUserPrefix + "}"},
        {"other_phone2 alone", phone2Only, kFilledUserPrefix + R"(,"other_phone2":"555"})"},
        {"other_mobiles alone", mobilesOnly, kFilledUserPrefix + R"(,"other_mobiles":"6;7"})"},
        {"both optional members, after modify_time", both,
         kFilledUserPrefix + R"(,"other_phone2":"555","other_mobiles":"6;7"})"},
        {"largest staff id keeps all digits", largest,
         R"({"staff_id":9223372036854775807)" + defaultTail},
        {"smallest staff id", smallest, R"({"staff_id":-9223372036854775808)" + defaultTail},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message; without it a mismatch in the loop would not
        // tell which record was written.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(written(row.user, encodeUserInfo), row.expected);
    }
}

// Counts members in the unit instead of comparing text. Empty strings and zeros count as members,
// while the two optional ones must be missing altogether: find gives a null unit for a name that
// is not there. With both of them set the count would be 36.
TEST(UserInfoWriter, DefaultRecordHas34Members) {
    ctk::json::JsonUnit out;
    encodeUserInfo(immessage::UserInfo{}, out);
    EXPECT_EQ(out.size(), 34u);
    EXPECT_TRUE(out.find("other_phone2").isNull());
    EXPECT_TRUE(out.find("other_mobiles").isNull());
}

// The two ids of a contact take different forms: id is decimal text in quotes and staff_id is a
// plain number, so 77 and 88 come out as "77" and 88. The member names crop_name and staffAccount
// are expected exactly as spelled here; correcting the spelling or the case would change the text
// the reader gets.
TEST(ContactInfoWriter, WritesIdsAsDecimalTextAndCompanyUnderCropName) {
    struct Row {
        const char* name;
        immessage::ContactInfo contact;
        std::string expected;
    };
    immessage::ContactInfo full;
    full.id_ = 77;
    full.staffID_ = 88;
    full.name_ = "n";
    full.nickName_ = "nick";
    full.foreignName_ = "fn";
    full.birthday_ = "b";
    full.gender_ = 1;
    full.corpName_ = "Acme";
    full.deptName_ = "dn";
    full.title_ = "t";
    full.mobile_ = "m";
    full.officePhone_ = "o";
    full.homePhone_ = "h";
    full.otherPhone_ = "p";
    full.fax_ = "f";
    full.email_ = "e";
    full.webSite_ = "w";
    full.imNO_ = "im";
    full.address_ = "a";
    full.desc_ = "d";
    full.postalcode_ = "pc";
    full.state_ = "s";
    // The two optional members of a contact go between state and staffAccount, not at the end of
    // the record as they do for a user.
    full.otherPhone2_ = "p2";
    full.otherMobiles_ = "oms";
    full.staffAccount_ = "sa";
    // The largest id has 19 digits and the negative one carries a sign; both must survive the
    // conversion to text, with the quotes around the whole number.
    immessage::ContactInfo largest;
    largest.id_ = std::numeric_limits<std::int64_t>::max();
    immessage::ContactInfo negative;
    negative.id_ = -42;
    // Unlike the tail of the user test this one has no leading comma, because the rows write the
    // comma together with the id. It holds staff_id as 0 and leaves out both optional members.
    const std::string emptyTail =
        R"("staff_id":0,"name":"","nick_name":"","foreign_name":"","birthday":"","gender":0,)"
        R"("crop_name":"","dept_name":"","title":"","mobile":"","office_phone":"",)"
        R"("home_phone":"","other_phone":"","fax":"","email":"","website":"","im_no":"",)"
        R"("address":"","desc":"","postcode":"","state":"","staffAccount":""})";
    // The first three rows differ in nothing but the id, so a failure there points at the id
    // conversion. The last row sets everything and shows where the optional members go.
    const Row rows[] = {
        {"default record: id as the text 0", {}, R"({"id":"0",)" + emptyTail},
        {"largest id: 19 digits", largest, R"({"id":"9223372036854775807",)" + emptyTail},
        {"negative id", negative, R"({"id":"-42",)" + emptyTail},
        {"every member set", full,
         R"({"id":"77","staff_id":88,"name":"n","nick_name":"nick","foreign_name":"fn",)"
         R"("birthday":"b","gender":1,"crop_name":"Acme","dept_name":"dn","title":"t",)"
         R"("mobile":"m","office_phone":"o","home_phone":"h","other_phone":"p","fax":"f",)"
         R"("email":"e","website":"w","im_no":"im","address":"a","desc":"d","postcode":"pc",)"
         R"("state":"s","other_phone2":"p2","other_mobiles":"oms","staffAccount":"sa"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(written(row.contact, encodeContactInfo), row.expected);
    }
}

// Both ids of a group member, and the id of the group itself, are quoted text, while index and
// isDefault stay numbers. state is text even when it holds a digit: "1" keeps its quotes.
TEST(UserGroupWriters, WriteIdsAsTextAndCountersAsNumbers) {
    immessage::UserGroupInfo group;
    group.id_ = -5;
    group.name_ = "friends";
    group.index_ = 3;
    group.state_ = "1";
    group.isDefault_ = 1;
    EXPECT_EQ(written(group, encodeUserGroupInfo),
              R"({"id":"-5","name":"friends","index":3,"state":"1","isDefault":1})");

    immessage::UserGroupMemberInfo member;
    // The group id is the largest value and the contact id is zero, so the longest and the
    // shortest non-negative text stand side by side in one record.
    member.groupID_ = std::numeric_limits<std::int64_t>::max();
    member.contactID_ = 0;
    member.state_ = "x";
    EXPECT_EQ(written(member, encodeUserGroupMemberInfo),
              R"({"group_id":"9223372036854775807","contact_id":"0","state":"x"})");
}

// The contact ids 3, 1, 2 are unsorted, so any reordering shows. Default fields are written as
// well: group_id is "0" and state is "" in every record.
TEST(RecordListWriter, KeepsListOrderAndWritesEmptyListsAsEmptyArrays) {
    std::vector<immessage::UserGroupMemberInfo> members(3);
    members[0].contactID_ = 3;
    members[1].contactID_ = 1;
    members[2].contactID_ = 2;
    ctk::json::JsonUnit param;
    encodeRecordList(members, param["list"], encodeUserGroupMemberInfo);
    // A list without records must still create its member as []. If the writer did nothing for an
    // empty list, "none" would not be an array in the text.
    encodeRecordList(std::vector<immessage::UserGroupMemberInfo>{}, param["none"],
                     encodeUserGroupMemberInfo);
    EXPECT_EQ(param.toString(false, true, 0),
              R"({"list":[{"group_id":"0","contact_id":"3","state":""},)"
              R"({"group_id":"0","contact_id":"1","state":""},)"
              R"({"group_id":"0","contact_id":"2","state":""}],"none":[]})");
}

}  // namespace
