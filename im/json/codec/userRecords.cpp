#include "codec/userRecords.h"

#include "codec/hostRecord.h"
#include "codec/recordMembers.h"
#include "immessage/PersonRecords.h"

namespace {

// Both texts only when not empty.
inline constexpr HostEdit kUserInfoEdits[] = {
    {"other_phone2", HostValue::WhenNotEmpty},
    {"other_mobiles", HostValue::WhenNotEmpty},
};
inline constexpr auto kUserInfoForm = hostForm<immessage::UserInfo, kUserInfoEdits>();

// The host reads the company name under "crop_name" (requests carry it as
// "corp_name") and the service's account under "staffAccount".
inline constexpr HostEdit kContactInfoEdits[] = {
    {"id", HostValue::DecimalText},
    {"corp_name", HostValue::Declared, "crop_name"},
    {"other_phone2", HostValue::WhenNotEmpty},
    {"other_mobiles", HostValue::WhenNotEmpty},
    {"staff_account", HostValue::Declared, "staffAccount"},
};
inline constexpr auto kContactInfoForm = hostForm<immessage::ContactInfo, kContactInfoEdits>();

inline constexpr HostEdit kUserGroupInfoEdits[] = {
    {"id", HostValue::DecimalText},
    {"is_default", HostValue::Declared, "isDefault"},
};
inline constexpr auto kUserGroupInfoForm =
    hostForm<immessage::UserGroupInfo, kUserGroupInfoEdits>();

inline constexpr HostEdit kUserGroupMemberInfoEdits[] = {
    {"group_id", HostValue::DecimalText},
    {"contact_id", HostValue::DecimalText},
};
inline constexpr auto kUserGroupMemberInfoForm =
    hostForm<immessage::UserGroupMemberInfo, kUserGroupMemberInfoEdits>();

// A record starting on an empty unit: room for every member of its form.
template <const auto& Form, class Record>
void writeInto(const Record& record, ctk::json::JsonUnit& out) {
    RecordMembers field(out, Form.members.size());
    writeHostRecord<Form>(record, field);
}

}  // namespace

void UserInfoWriter::operator()(const immessage::UserInfo& user, ctk::json::JsonUnit& out) const {
    writeInto<kUserInfoForm>(user, out);
}

void UserInfoWriter::stream(const immessage::UserInfo& user,
                            ctk::json::JsonRecordStream& out) const {
    writeHostRecord<kUserInfoForm>(user, out);
}

void ContactInfoWriter::operator()(const immessage::ContactInfo& contact,
                                   ctk::json::JsonUnit& out) const {
    writeInto<kContactInfoForm>(contact, out);
}

void ContactInfoWriter::stream(const immessage::ContactInfo& contact,
                               ctk::json::JsonRecordStream& out) const {
    writeHostRecord<kContactInfoForm>(contact, out);
}

void UserGroupInfoWriter::operator()(const immessage::UserGroupInfo& group,
                                     ctk::json::JsonUnit& out) const {
    writeInto<kUserGroupInfoForm>(group, out);
}

void UserGroupInfoWriter::stream(const immessage::UserGroupInfo& group,
                                 ctk::json::JsonRecordStream& out) const {
    writeHostRecord<kUserGroupInfoForm>(group, out);
}

void UserGroupMemberInfoWriter::operator()(const immessage::UserGroupMemberInfo& member,
                                           ctk::json::JsonUnit& out) const {
    writeInto<kUserGroupMemberInfoForm>(member, out);
}

void UserGroupMemberInfoWriter::stream(const immessage::UserGroupMemberInfo& member,
                                       ctk::json::JsonRecordStream& out) const {
    writeHostRecord<kUserGroupMemberInfoForm>(member, out);
}
