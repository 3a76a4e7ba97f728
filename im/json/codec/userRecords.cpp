/*
 * Turns the four person records into JSON members, with one list of member names and values per
 * record type. Each list is a template over its target, so the same code fills either a unit,
 * through RecordMembers, or the text of a streamed list. The call operators wrap the unit in a
 * RecordMembers first, while the stream methods pass their stream straight on. A member added to a
 * list therefore shows up in both forms, and the two cannot drift apart.
 */
#include "codec/userRecords.h"

#include <string>

#include "codec/fieldCodec.h"
#include "codec/recordMembers.h"
#include "immessage/PersonRecords.h"

namespace {

// Writes text under name only when it is not empty.
template <class Fields>
void writeWhenNotEmpty(Fields& field, ctk::json::StaticKey name, const std::string& text) {
    // An empty text leaves the member out altogether instead of writing "". In a unit that already
    // held this name, the old value therefore stays.
    if (!text.empty()) field[name] << text;
}

// Writes 34 members unconditionally and up to two more at the end. The order of the statements is
// the order of the output, so moving a line changes what the host receives.
template <class Fields>
void userInfoFields(const immessage::UserInfo& user, Fields& field) {
    field["staff_id"] << user.staffID_;
    field["account"] << user.account_;
    field["staff_no"] << user.staffNO_;
    field["name"] << user.name_;
    field["native_name"] << user.nativeName_;
    field["q_pin_yin"] << user.qPinYin_;
    field["gender"] << user.gender_;
    field["birthday"] << user.birthday_;
    field["age"] << user.age_;
    field["bind_no"] << user.bindNO_;
    field["mobile"] << user.mobile_;
    field["home_phone"] << user.homePhone_;
    field["office_phone"] << user.officePhone_;
    field["short_phone"] << user.shortPhone_;
    field["other_phone"] << user.otherPhone_;
    field["voip"] << user.voip_;
    field["ip_phone"] << user.ipPhone_;
    field["fax"] << user.fax_;
    field["email"] << user.email_;
    field["website"] << user.webSite_;
    field["signature"] << user.signature_;
    field["desc"] << user.desc_;
    field["address"] << user.address_;
    field["image_id"] << user.imageID_;
    field["postcode"] << user.postalcode_;
    // The cast makes the flag go out as a number; the key also differs from the field's name.
    field["is_security"] << int(user.isSecrecy_);
    field["title"] << user.title_;
    field["dept_id"] << user.deptID_;
    field["dept_name_en"] << user.deptNameEn_;
    field["dept_name_cn"] << user.deptNameCn_;
    field["image_sync_time"] << user.imageSyncTime_;
    field["old_account"] << user.oldAccount_;
    field["state"] << user.state_;
    field["modify_time"] << user.modifyTime_;
    writeWhenNotEmpty(field, "other_phone2", user.otherPhone2_);
    writeWhenNotEmpty(field, "other_mobiles", user.otherMobiles_);
}

template <class Fields>
void contactInfoFields(const immessage::ContactInfo& contact, Fields& field) {
    // Sent as text because a reader that keeps numbers as doubles is exact only up to 2^53:
    // 9007199254740993 would arrive as 9007199254740992.
    field["id"] << int64ToString(contact.id_);
    field["staff_id"] << contact.staffID_;
    field["name"] << contact.name_;
    field["nick_name"] << contact.nickName_;
    field["foreign_name"] << contact.foreignName_;
    field["birthday"] << contact.birthday_;
    field["gender"] << contact.gender_;
    // The host reads the company name under this spelling; requests carry
    // it as "corp_name".
    field["crop_name"] << contact.corpName_;
    field["dept_name"] << contact.deptName_;
    field["title"] << contact.title_;
    field["mobile"] << contact.mobile_;
    field["office_phone"] << contact.officePhone_;
    field["home_phone"] << contact.homePhone_;
    field["other_phone"] << contact.otherPhone_;
    field["fax"] << contact.fax_;
    field["email"] << contact.email_;
    field["website"] << contact.webSite_;
    field["im_no"] << contact.imNO_;
    field["address"] << contact.address_;
    field["desc"] << contact.desc_;
    field["postcode"] << contact.postalcode_;
    field["state"] << contact.state_;
    writeWhenNotEmpty(field, "other_phone2", contact.otherPhone2_);
    writeWhenNotEmpty(field, "other_mobiles", contact.otherMobiles_);
    // Follows the two optional members, so its position varies: 23rd when both are empty, 25th
    // when both are written.
    field["staffAccount"] << contact.staffAccount_;
}

template <class Fields>
void userGroupInfoFields(const immessage::UserGroupInfo& group, Fields& field) {
    field["id"] << int64ToString(group.id_);
    field["name"] << group.name_;
    field["index"] << group.index_;
    field["state"] << group.state_;
    field["isDefault"] << group.isDefault_;
}

// Both ids go out as text, in the same form as "id" in the contact and user-group records, so the
// host can match them by comparing strings.
template <class Fields>
void userGroupMemberInfoFields(const immessage::UserGroupMemberInfo& member, Fields& field) {
    field["group_id"] << int64ToString(member.groupID_);
    field["contact_id"] << int64ToString(member.contactID_);
    field["state"] << member.state_;
}

}  // namespace

void UserInfoWriter::operator()(const immessage::UserInfo& user, ctk::json::JsonUnit& out) const {
    // Room for the 34 fixed members plus the two optional ones. Raise it together with the list
    // above when a member is added.
    RecordMembers field(out, 36);
    userInfoFields(user, field);
}

// Writes members only: the caller opens the record with beginRecord and closes it with endRecord,
// as encodeRecordList does.
void UserInfoWriter::stream(const immessage::UserInfo& user,
                            ctk::json::JsonRecordStream& out) const {
    userInfoFields(user, out);
}

void ContactInfoWriter::operator()(const immessage::ContactInfo& contact,
                                   ctk::json::JsonUnit& out) const {
    // 23 fixed members plus two optional ones; a contact lacking both leaves two reserved places
    // unused.
    RecordMembers field(out, 25);
    contactInfoFields(contact, field);
}

void ContactInfoWriter::stream(const immessage::ContactInfo& contact,
                               ctk::json::JsonRecordStream& out) const {
    contactInfoFields(contact, out);
}

void UserGroupInfoWriter::operator()(const immessage::UserGroupInfo& group,
                                     ctk::json::JsonUnit& out) const {
    // Exact rather than an upper limit, since no member of this record is optional.
    RecordMembers field(out, 5);
    userGroupInfoFields(group, field);
}

void UserGroupInfoWriter::stream(const immessage::UserGroupInfo& group,
                                 ctk::json::JsonRecordStream& out) const {
    userGroupInfoFields(group, out);
}

void UserGroupMemberInfoWriter::operator()(const immessage::UserGroupMemberInfo& member,
                                           ctk::json::JsonUnit& out) const {
    RecordMembers field(out, 3);
    userGroupMemberInfoFields(member, field);
}

void UserGroupMemberInfoWriter::stream(const immessage::UserGroupMemberInfo& member,
                                       ctk::json::JsonRecordStream& out) const {
    userGroupMemberInfoFields(member, out);
}
