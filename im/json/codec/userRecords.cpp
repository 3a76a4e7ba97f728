#include "codec/userRecords.h"

#include <string>

#include "codec/fieldCodec.h"
#include "immessage/PersonRecords.h"

namespace {

// Writes text under name only when it is not empty.
void writeWhenNotEmpty(ctk::json::JsonUnit& out, const char* name, const std::string& text) {
    if (!text.empty()) out[name] << text;
}

}  // namespace

void encodeUserInfo(const immessage::UserInfo& user, ctk::json::JsonUnit& out) {
    out["staff_id"] << user.staffID_;
    out["account"] << user.account_;
    out["staff_no"] << user.staffNO_;
    out["name"] << user.name_;
    out["native_name"] << user.nativeName_;
    out["q_pin_yin"] << user.qPinYin_;
    out["gender"] << user.gender_;
    out["birthday"] << user.birthday_;
    out["age"] << user.age_;
    out["bind_no"] << user.bindNO_;
    out["mobile"] << user.mobile_;
    out["home_phone"] << user.homePhone_;
    out["office_phone"] << user.officePhone_;
    out["short_phone"] << user.shortPhone_;
    out["other_phone"] << user.otherPhone_;
    out["voip"] << user.voip_;
    out["ip_phone"] << user.ipPhone_;
    out["fax"] << user.fax_;
    out["email"] << user.email_;
    out["website"] << user.webSite_;
    out["signature"] << user.signature_;
    out["desc"] << user.desc_;
    out["address"] << user.address_;
    out["image_id"] << user.imageID_;
    out["postcode"] << user.postalcode_;
    out["is_security"] << int(user.isSecrecy_);
    out["title"] << user.title_;
    out["dept_id"] << user.deptID_;
    out["dept_name_en"] << user.deptNameEn_;
    out["dept_name_cn"] << user.deptNameCn_;
    out["image_sync_time"] << user.imageSyncTime_;
    out["old_account"] << user.oldAccount_;
    out["state"] << user.state_;
    out["modify_time"] << user.modifyTime_;
    writeWhenNotEmpty(out, "other_phone2", user.otherPhone2_);
    writeWhenNotEmpty(out, "other_mobiles", user.otherMobiles_);
}

void encodeContactInfo(const immessage::ContactInfo& contact, ctk::json::JsonUnit& out) {
    out["id"] << int64ToString(contact.id_);
    out["staff_id"] << contact.staffID_;
    out["name"] << contact.name_;
    out["nick_name"] << contact.nickName_;
    out["foreign_name"] << contact.foreignName_;
    out["birthday"] << contact.birthday_;
    out["gender"] << contact.gender_;
    // The host reads the company name under this spelling; requests carry
    // it as "corp_name".
    out["crop_name"] << contact.corpName_;
    out["dept_name"] << contact.deptName_;
    out["title"] << contact.title_;
    out["mobile"] << contact.mobile_;
    out["office_phone"] << contact.officePhone_;
    out["home_phone"] << contact.homePhone_;
    out["other_phone"] << contact.otherPhone_;
    out["fax"] << contact.fax_;
    out["email"] << contact.email_;
    out["website"] << contact.webSite_;
    out["im_no"] << contact.imNO_;
    out["address"] << contact.address_;
    out["desc"] << contact.desc_;
    out["postcode"] << contact.postalcode_;
    out["state"] << contact.state_;
    writeWhenNotEmpty(out, "other_phone2", contact.otherPhone2_);
    writeWhenNotEmpty(out, "other_mobiles", contact.otherMobiles_);
    out["staffAccount"] << contact.staffAccount_;
}

void encodeUserGroupInfo(const immessage::UserGroupInfo& group, ctk::json::JsonUnit& out) {
    out["id"] << int64ToString(group.id_);
    out["name"] << group.name_;
    out["index"] << group.index_;
    out["state"] << group.state_;
    out["isDefault"] << group.isDefault_;
}

void encodeUserGroupMemberInfo(const immessage::UserGroupMemberInfo& member,
                               ctk::json::JsonUnit& out) {
    out["group_id"] << int64ToString(member.groupID_);
    out["contact_id"] << int64ToString(member.contactID_);
    out["state"] << member.state_;
}
