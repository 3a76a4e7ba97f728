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

using namespace request;

namespace {

// Longest contact name modcontact accepts, in bytes.
constexpr std::size_t kMaxContactNameBytes = 512;

// The contact members that addcontact and modcontact share, in their order;
// modcontact reads them without these checks.
constexpr RequestStep kContactMembers[] = {
    int64("id"),
    int64("staff_id"),
    text("name", "name is null"),
    text("nick_name", "nick name is null"),
    text("foreign_name", "foreign_name is null"),
    text("birthday", "birthday is null"),
    number("gender", "contact gender is null"),
    text("corp_name", "corpName_ is null"),
    text("dept_name", "deptName_ is null"),
    text("title", "title_ is null"),
    text("mobile", "mobile_ is null"),
    text("office_phone", "officePhone_is null"),
    text("home_phone", "homePhone_ is null"),
    text("other_phone", "otherPhone_ is null"),
    text("fax", "fax_ is null"),
    text("email", "email_ is null"),
    text("website", "webSite_ is null"),
    text("im_no", "imNO_ is null"),
    text("address", "address_ is null"),
    text("desc", "desc_ is null"),
    text("postcode", "postalcode_ is null"),
    text("other_phone2"),
    text("other_mobiles"),
};

// Reads the members of kContactMembers; false once a check failed.
bool readContactMembers(Command& cmd, immessage::ContactInfo& contact) {
    // The chain reads from left to right and stops at the first failed check. read is given only
    // the destination, so the member's name comes from the request step whose turn it is: these 23
    // reads must keep the order of the 23 entries of kContactMembers. Swapping two text members
    // would still compile, yet put the fax number into the email field, for example.
    return cmd.read(contact.id_) && cmd.read(contact.staffID_) && cmd.read(contact.name_) &&
           cmd.read(contact.nickName_) && cmd.read(contact.foreignName_) &&
           cmd.read(contact.birthday_) && cmd.read(contact.gender_) &&
           cmd.read(contact.corpName_) && cmd.read(contact.deptName_) && cmd.read(contact.title_) &&
           cmd.read(contact.mobile_) && cmd.read(contact.officePhone_) &&
           cmd.read(contact.homePhone_) && cmd.read(contact.otherPhone_) &&
           cmd.read(contact.fax_) && cmd.read(contact.email_) && cmd.read(contact.webSite_) &&
           cmd.read(contact.imNO_) && cmd.read(contact.address_) && cmd.read(contact.desc_) &&
           cmd.read(contact.postalcode_) && cmd.read(contact.otherPhone2_) &&
           cmd.read(contact.otherMobiles_);
}

}  // namespace

// code 0x0B
constexpr RequestStep kAddUserGroupRequest[] = {
    text("name", "name is null"),
    number("index", "index is null"),
};

// Has the shape the other handlers here follow: read the members in the order of the request
// steps, send, wait for the acknowledgement, answer. A failed read returns before anything is
// sent, so the server never sees a request without its required members.
void qalImCmd::addUserGroup(Command& cmd) {
    immessage::AddUserGroupArg arg;
    immessage::AddUserGroupAck ack;
    if (!cmd.read(arg.name_)) return;
    if (!cmd.read(arg.index_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok, "id", ack.id_);
}

// code 0x0C
constexpr RequestStep kModUserGroupRequest[] = {
    int64("id"),
    text("name", "name is null"),
    number("index", "index is null"),
};

void qalImCmd::modUserGroup(Command& cmd) {
    immessage::ModifyUserGroupArg arg;
    immessage::ModifyUserGroupAck ack;
    // The "id" step carries no error text, so the outcome of this read is ignored and the request
    // goes on even without an id. delUserGroup gives the same member an error text and stops
    // there.
    cmd.read(arg.id_);
    if (!cmd.read(arg.name_)) return;
    if (!cmd.read(arg.index_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x0D
constexpr RequestStep kDelUserGroupRequest[] = {
    int64("id", "id is error"),
};

void qalImCmd::delUserGroup(Command& cmd) {
    immessage::DeleteUserGroupArg arg;
    immessage::DeleteUserGroupAck ack;
    if (!cmd.read(arg.id_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x0E: the new order of the user groups; elements without a usable
// "user_group" are left out, a missing list sends an empty one.
constexpr RequestStep kUpdateUserGroupRequest[] = {
    list("user_group_list"),
    int64("user_group").within(),
};

void qalImCmd::updateUserGroup(Command& cmd) {
    immessage::UpdateUserGroupListArg arg;
    immessage::UpdateUserGroupListAck ack;
    // One call covers both request steps, the list and the member within its elements. Skipped
    // elements are not reported: a list of 5, an unusable element and 7 is sent as 5 and 7, and
    // the answer tells only whether the server accepted that.
    cmd.list().appendEach(arg.userGroupIDList_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x0F
constexpr RequestStep kAddFriendRequest[] = {
    text("account", "account is null"),
    int64("group_id"),
    text("display_name", "display name is null"),
    check("account is null", "an empty \"account\""),
};

void qalImCmd::addFriend(Command& cmd) {
    immessage::AddFriendArg arg;
    immessage::AddFriendAck ack;
    if (!cmd.read(arg.account_)) return;
    cmd.read(arg.groupID_);
    if (!cmd.read(arg.displayName_)) return;
    // An account that is present but empty passes the first read and is caught here, with the same
    // error text as a missing one. The check is the last request step, so it has to stay behind
    // the display name: a request with an empty account and no display name reports the display
    // name.
    if (!cmd.check(!arg.account_.empty())) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok, "contact_id", ack.contactID_);
}

// code 0x10
constexpr RequestStep kDelFriendOrContactRequest[] = {
    int64("contact_id"),
    int64("group_id"),
};

void qalImCmd::delFriendOrContact(Command& cmd) {
    immessage::DeleteContactArg arg;
    immessage::DeleteContactAck ack;
    // Neither id has an error text, so this handler has no check that could stop the request. It
    // does not tell a friend from a contact either; both ids go out in one message.
    cmd.read(arg.contactID_);
    cmd.read(arg.groupID_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x11: the contact's members, then these.
constexpr RequestStep kAddContactTail[] = {
    numberText("state", "state is null").meaning("the number's own text: 3 is sent as \"3\""),
    int64("group_id"),
};
// The shared steps come first because readContactMembers runs before the reads of the state and
// the group id.
constexpr auto kAddContactRequest = join(kContactMembers, kAddContactTail);

void qalImCmd::addContact(Command& cmd) {
    immessage::AddContactArg arg;
    immessage::AddContactAck ack;
    if (!readContactMembers(cmd, arg.contactInfo_)) return;
    if (!cmd.read(arg.contactInfo_.state_)) return;
    cmd.read(arg.groupID_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok, "contact_id", ack.contactID_);
}

// code 0x12: the contact's members, unchecked, then these.
constexpr RequestStep kModContactTail[] = {
    number("state", "state is null")
        .meaning("one character whose code is the number's low 8 bits: 49 is sent as \"1\""),
    check("contact name length error", "a \"name\" of 0 or more than 512 bytes"),
};
// Without their checks the shared steps keep their names and order, so the same reader serves both
// commands. A member added to kContactMembers needs its read there and then applies to addcontact
// and modcontact alike.
constexpr auto kModContactRequest = join(optional(kContactMembers), kModContactTail);

void qalImCmd::modContact(Command& cmd) {
    immessage::ModifyContactArg arg;
    immessage::ModifyContactAck ack;
    // The result is ignored because these steps have no checks left that could fail. An unusable
    // name shows up only at the length check below.
    readContactMembers(cmd, arg.contactInfo_);
    std::int8_t state = 0;
    if (!cmd.read(state)) return;
    // The text is always exactly one byte long: 49 gives "1", and so does 305, which is 256 + 49.
    // A state of 0 gives a single zero byte, not an empty text. addContact instead reads the state
    // straight into the text, as the number's digits.
    arg.contactInfo_.state_.assign(1, static_cast<char>(state));
    const std::size_t nameBytes = arg.contactInfo_.name_.size();
    // The limit counts bytes, not characters: 512 bytes pass and 513 do not, so 200 characters of
    // three UTF-8 bytes each, 600 bytes, are refused. The check follows the state because its step
    // is the last one.
    if (!cmd.check(nameBytes >= 1 && nameBytes <= kMaxContactNameBytes)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x13
constexpr RequestStep kMoveContactGroupRequest[] = {
    int64("contact_id"),   int64("old_group_id"),
    int64("new_group_id"), number("type", "type is null"),
    text("uuid"),
};

void qalImCmd::moveContactGroup(Command& cmd) {
    immessage::MoveUserGroupArg arg;
    immessage::MoveUserGroupAck ack;
    cmd.read(arg.contactID_);
    cmd.read(arg.oldGroupID_);
    cmd.read(arg.newGroupID_);
    // The type is the only member that can stop the move; the three ids before it and the uuid
    // after it are passed on unchecked.
    if (!cmd.read(arg.type_)) return;
    cmd.read(arg.uuid_);
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

// code 0x61
constexpr RequestStep kDelFriendRequest[] = {
    int64("group_id", "group id is null"),
    text("self_uuid", "self uuid is null"),
    text("uuid", "uuid is null"),
};

// Unlike in delFriendOrContact, each member has an error text here, so each read can end the
// command, and the first one that fails decides which error is reported.
void qalImCmd::delFriend(Command& cmd) {
    immessage::DeleteFriendArg arg;
    immessage::DeleteFriendAck ack;
    if (!cmd.read(arg.groupID_)) return;
    if (!cmd.read(arg.selfUuid_)) return;
    if (!cmd.read(arg.uuid_)) return;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    cmd.answerAccepted(ok);
}

namespace {

// Each row ties a handler to the steps its reads consume; a row with the steps of another command
// would compile and read the wrong members. Codes must be unique over all families, lie in 1 to
// 101 and leave out 0x62, the forced logout, which assemble() checks in debug builds. The order of
// the rows does not matter, since the table is indexed by code.
constexpr CommandRow kContactRowArray[] = {
    {0x0B, "qal_im_addusergroup", &qalImCmd::addUserGroup, kAddUserGroupRequest},
    {0x0C, "qal_im_modusergroup", &qalImCmd::modUserGroup, kModUserGroupRequest},
    {0x0D, "qal_im_delusergroup", &qalImCmd::delUserGroup, kDelUserGroupRequest},
    {0x0E, "qal_im_update_usergroup", &qalImCmd::updateUserGroup, kUpdateUserGroupRequest},
    {0x0F, "qal_im_addfriend", &qalImCmd::addFriend, kAddFriendRequest},
    {0x10, "qal_im_delfriendorcontact", &qalImCmd::delFriendOrContact, kDelFriendOrContactRequest},
    {0x11, "qal_im_addcontact", &qalImCmd::addContact, kAddContactRequest},
    {0x12, "qal_im_modcontact", &qalImCmd::modContact, kModContactRequest},
    {0x13, "qal_im_movecontactgroup", &qalImCmd::moveContactGroup, kMoveContactGroupRequest},
    {0x61, "qal_im_delfriend", &qalImCmd::delFriend, kDelFriendRequest},
};

}  // namespace

// The span only refers to the array, which has static storage and so outlives every use of the
// view. A new row is picked up through the array's length, without a count to maintain.
extern const CommandRows kContactRows = kContactRowArray;
