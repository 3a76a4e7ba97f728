// Contacts and user groups commands: 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x61.
//
// Every one waits for the server. The envelope's result is 0 when the server
// accepted the request; "param"."result" says the same the other way round
// (1 = accepted), and the ids of new entries are written as decimal text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/fieldCodec.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Users.h"

namespace {
constexpr CommandRow kContactRowArray[] = {
    {0x0B, "qal_im_addusergroup", &qalImCmd::addUserGroup},
    {0x0C, "qal_im_modusergroup", &qalImCmd::modUserGroup},
    {0x0D, "qal_im_delusergroup", &qalImCmd::delUserGroup},
    {0x0E, "qal_im_update_usergroup", &qalImCmd::updateUserGroup},
    {0x0F, "qal_im_addfriend", &qalImCmd::addFriend},
    {0x10, "qal_im_delfriendorcontact", &qalImCmd::delFriendOrContact},
    {0x11, "qal_im_addcontact", &qalImCmd::addContact},
    {0x12, "qal_im_modcontact", &qalImCmd::modContact},
    {0x13, "qal_im_movecontactgroup", &qalImCmd::moveContactGroup},
    {0x61, "qal_im_delfriend", &qalImCmd::delFriend},
};

// Longest contact name modcontact accepts, in bytes.
constexpr std::size_t kMaxContactNameBytes = 512;

// Reads the contact members that addcontact and modcontact share, in their
// order, up to "other_mobiles". checked: addcontact's checks apply, the first
// failing one answers the request and false is returned. Unchecked: every
// member is read and one that fails keeps what its reader leaves.
bool readContactMembers(Command& cmd, immessage::ContactInfo& contact, bool checked) {
    auto need = [&cmd, checked](bool ok, const char* message) {
        return !checked || cmd.need(ok, message);
    };
    readInt64(cmd.param("id"), contact.id_);
    readInt64(cmd.param("staff_id"), contact.staffID_);
    if (!need(readString(cmd.param("name"), contact.name_), "name is null")) return false;
    if (!need(readString(cmd.param("nick_name"), contact.nickName_), "nick name is null"))
        return false;
    if (!need(readString(cmd.param("foreign_name"), contact.foreignName_), "foreign_name is null"))
        return false;
    if (!need(readString(cmd.param("birthday"), contact.birthday_), "birthday is null"))
        return false;
    if (!need(readNumber(cmd.param("gender"), contact.gender_), "contact gender is null"))
        return false;
    if (!need(readString(cmd.param("corp_name"), contact.corpName_), "corpName_ is null"))
        return false;
    if (!need(readString(cmd.param("dept_name"), contact.deptName_), "deptName_ is null"))
        return false;
    if (!need(readString(cmd.param("title"), contact.title_), "title_ is null")) return false;
    if (!need(readString(cmd.param("mobile"), contact.mobile_), "mobile_ is null")) return false;
    if (!need(readString(cmd.param("office_phone"), contact.officePhone_), "officePhone_is null"))
        return false;
    if (!need(readString(cmd.param("home_phone"), contact.homePhone_), "homePhone_ is null"))
        return false;
    if (!need(readString(cmd.param("other_phone"), contact.otherPhone_), "otherPhone_ is null"))
        return false;
    if (!need(readString(cmd.param("fax"), contact.fax_), "fax_ is null")) return false;
    if (!need(readString(cmd.param("email"), contact.email_), "email_ is null")) return false;
    if (!need(readString(cmd.param("website"), contact.webSite_), "webSite_ is null")) return false;
    if (!need(readString(cmd.param("im_no"), contact.imNO_), "imNO_ is null")) return false;
    if (!need(readString(cmd.param("address"), contact.address_), "address_ is null")) return false;
    if (!need(readString(cmd.param("desc"), contact.desc_), "desc_ is null")) return false;
    if (!need(readString(cmd.param("postcode"), contact.postalcode_), "postalcode_ is null"))
        return false;
    readString(cmd.param("other_phone2"), contact.otherPhone2_);
    readString(cmd.param("other_mobiles"), contact.otherMobiles_);
    return true;
}

}  // namespace

extern const CommandRows kContactRows = kContactRowArray;

void qalImCmd::addUserGroup(Command& cmd) {
    immessage::AddUserGroupArg arg;
    immessage::AddUserGroupAck ack;
    if (!cmd.need(readString(cmd.param("name"), arg.name_), "name is null")) return;
    if (!cmd.need(readNumber(cmd.param("index"), arg.index_), "index is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok, "id", ack.id_);
}

void qalImCmd::modUserGroup(Command& cmd) {
    immessage::ModifyUserGroupArg arg;
    immessage::ModifyUserGroupAck ack;
    readInt64(cmd.param("id"), arg.id_);
    if (!cmd.need(readString(cmd.param("name"), arg.name_), "name is null")) return;
    if (!cmd.need(readNumber(cmd.param("index"), arg.index_), "index is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::delUserGroup(Command& cmd) {
    immessage::DeleteUserGroupArg arg;
    immessage::DeleteUserGroupAck ack;
    if (!cmd.need(readInt64(cmd.param("id"), arg.id_), "id is error")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::updateUserGroup(Command& cmd) {
    immessage::UpdateUserGroupListArg arg;
    immessage::UpdateUserGroupListAck ack;
    // The new order of the user groups; elements without a usable
    // "user_group" are left out, a missing list sends an empty one.
    const ctk::json::JsonArray groups = cmd.param("user_group_list").arrayValue();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::int64_t id = 0;
        if (readInt64(groups.at(i).find("user_group"), id)) arg.userGroupIDList_.push_back(id);
    }
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::addFriend(Command& cmd) {
    immessage::AddFriendArg arg;
    immessage::AddFriendAck ack;
    if (!cmd.need(readString(cmd.param("account"), arg.account_), "account is null")) return;
    readInt64(cmd.param("group_id"), arg.groupID_);
    if (!cmd.need(readString(cmd.param("display_name"), arg.displayName_), "display name is null"))
        return;
    if (!cmd.need(!arg.account_.empty(), "account is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok, "contact_id", ack.contactID_);
}

void qalImCmd::delFriendOrContact(Command& cmd) {
    immessage::DeleteContactArg arg;
    immessage::DeleteContactAck ack;
    readInt64(cmd.param("contact_id"), arg.contactID_);
    readInt64(cmd.param("group_id"), arg.groupID_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::addContact(Command& cmd) {
    immessage::AddContactArg arg;
    immessage::AddContactAck ack;
    if (!readContactMembers(cmd, arg.contactInfo_, true)) return;
    // The state number's own text: 3 is sent as "3", 10 as "10".
    if (!cmd.need(readNumberText(cmd.param("state"), arg.contactInfo_.state_), "state is null"))
        return;
    readInt64(cmd.param("group_id"), arg.groupID_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok, "contact_id", ack.contactID_);
}

void qalImCmd::modContact(Command& cmd) {
    immessage::ModifyContactArg arg;
    immessage::ModifyContactAck ack;
    readContactMembers(cmd, arg.contactInfo_, false);
    // The state is one character whose code is the number's low 8 bits
    // (49 is sent as "1"; 0 as a text holding the character 0).
    std::int8_t state = 0;
    if (!cmd.need(readNumber(cmd.param("state"), state), "state is null")) return;
    arg.contactInfo_.state_.assign(1, static_cast<char>(state));
    const std::size_t nameBytes = arg.contactInfo_.name_.size();
    if (!cmd.need(nameBytes >= 1 && nameBytes <= kMaxContactNameBytes, "contact name length error"))
        return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::moveContactGroup(Command& cmd) {
    immessage::MoveUserGroupArg arg;
    immessage::MoveUserGroupAck ack;
    readInt64(cmd.param("contact_id"), arg.contactID_);
    readInt64(cmd.param("old_group_id"), arg.oldGroupID_);
    readInt64(cmd.param("new_group_id"), arg.newGroupID_);
    if (!cmd.need(readNumber(cmd.param("type"), arg.type_), "type is null")) return;
    readString(cmd.param("uuid"), arg.uuid_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

void qalImCmd::delFriend(Command& cmd) {
    immessage::DeleteFriendArg arg;
    immessage::DeleteFriendAck ack;
    if (!cmd.need(readInt64(cmd.param("group_id"), arg.groupID_), "group id is null")) return;
    if (!cmd.need(readString(cmd.param("self_uuid"), arg.selfUuid_), "self uuid is null")) return;
    if (!cmd.need(readString(cmd.param("uuid"), arg.uuid_), "uuid is null")) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}
