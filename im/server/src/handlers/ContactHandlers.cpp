// The user's own contact list: user groups, friends and contacts.
#include "dispatch/Handlers.h"
#include "handlers/Records.h"
#include "immessage/Notifications.h"
#include "immessage/Users.h"
#include "imserver/TimeText.h"
#include "limits/StorageQuota.h"

namespace imserver {

namespace {

using namespace immessage;

// The two values moveContact accepts in type_; it answers any other with InvalidRequest.
constexpr std::uint32_t kMoveContact = 0;
constexpr std::uint32_t kCopyContact = 1;

// The lookup is made under the caller's own account, and a row that is found but no longer active
// counts as absent. Handlers call this before they use a group id that came from the client.
bool ownGroup(RequestContext& context, std::int64_t id) {
    auto group = context.store.userGroup(context.account(), id);
    return group && group->state == kStateActive;
}

bool ownContact(RequestContext& context, std::int64_t id) {
    auto contact = context.store.contact(context.account(), id);
    return contact && contact->state == kStateActive;
}

// Removes the contact from one group, and drops it when no group holds it.
void removeFromGroup(RequestContext& context, std::int64_t contactId, std::int64_t groupId,
                     std::int64_t now) {
    context.store.unplace(groupId, contactId, now);
    // This has to follow unplace, or the placement just ended could still count. A contact in
    // groups 4 and 5 that leaves 4 stays because of 5; leaving 5 next drops it. One that was in no
    // group at all is dropped here too.
    if (context.store.placementsOf(contactId).empty()) {
        context.store.removeContact(context.account(), contactId, now);
    }
}

void addUserGroup(RequestContext& context, const AddUserGroupArg& arg) {
    AddUserGroupAck ack;
    if (arg.name_.empty()) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    UserGroupRow row;
    row.owner = context.account();
    row.name = arg.name_;
    row.position = arg.index_;
    row.modified = nowMs();
    // Throws when the quota is used up, so it comes before the insert: a refused request leaves no
    // group behind.
    context.keep(itemBytes({row.name}));
    ack.id_ = context.store.addUserGroup(row);
    context.reply(ack, ErrorCode::None);
}

void modifyUserGroup(RequestContext& context, const ModifyUserGroupArg& arg) {
    ModifyUserGroupAck ack;
    // Counted only when the name is given and the group is the caller's, so a request that names
    // an unknown group costs no quota. The whole new name counts, not the difference from the old
    // one.
    if (!arg.name_.empty() && ownGroup(context, arg.id_)) context.keep(itemBytes({arg.name_}));
    // An empty name stops the expression before the store is called, and is answered NotFound just
    // as an unknown group is.
    bool changed =
        !arg.name_.empty() &&
        context.store.updateUserGroup(context.account(), arg.id_, arg.name_, arg.index_, nowMs());
    context.reply(ack, changed ? ErrorCode::None : ErrorCode::NotFound);
}

void deleteUserGroup(RequestContext& context, const DeleteUserGroupArg& arg) {
    DeleteUserGroupAck ack;
    std::int64_t now = nowMs();
    bool removed = false;
    context.store.atomically([&] {
        // Contacts that only this group held go with it.
        std::vector<std::int64_t> placed;
        // Collected before the group is removed, because afterwards its placements can't be relied
        // on to tell which contacts it held.
        for (const PlacementRow& row : context.store.placements(context.account(), 0)) {
            if (row.groupId == arg.id_ && row.state == kStateActive)
                placed.push_back(row.contactId);
        }
        removed = context.store.removeUserGroup(context.account(), arg.id_, now);
        // Leaves only the lambda; the reply below then says NotFound, and no contact has been
        // touched.
        if (!removed) return;
        for (std::int64_t contactId : placed) {
            // Asked after the removal, so only other groups count. If group 4 held contacts 10 and
            // 11, and 11 is also in group 5, then 10 is removed and 11 stays.
            if (context.store.placementsOf(contactId).empty()) {
                context.store.removeContact(context.account(), contactId, now);
            }
        }
    });
    context.reply(ack, removed ? ErrorCode::None : ErrorCode::NotFound);
}

void reorderUserGroups(RequestContext& context, const UpdateUserGroupListArg& arg) {
    UpdateUserGroupListAck ack;
    // The whole list is checked before anything is written, so one unknown id refuses the request
    // and leaves the old order as it was. The loop below also relies on this check when it
    // dereferences group.
    for (std::int64_t id : arg.userGroupIDList_) {
        if (!ownGroup(context, id)) {
            context.reply(ack, ErrorCode::NotFound);
            return;
        }
    }
    std::int64_t now = nowMs();
    context.store.atomically([&] {
        std::int64_t position = 0;
        for (std::int64_t id : arg.userGroupIDList_) {
            auto group = context.store.userGroup(context.account(), id);
            // Positions follow the list from 0: for ids 7, 3, 9 they become 0, 1, 2. The current
            // name is passed back because the update takes name and position together. Groups not
            // in the list are not updated.
            context.store.updateUserGroup(context.account(), id, group->name, position++, now);
        }
    });
    context.reply(ack, ErrorCode::None);
}

void addFriend(RequestContext& context, const AddFriendArg& arg) {
    AddFriendAck ack;
    auto user = context.store.userByAccount(arg.account_);
    // An unknown account gets NotFound, the user's own account InvalidRequest.
    if (!user || arg.account_ == context.account()) {
        context.reply(ack, user ? ErrorCode::InvalidRequest : ErrorCode::NotFound);
        return;
    }
    if (arg.groupID_ != 0 && !ownGroup(context, arg.groupID_)) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    std::int64_t now = nowMs();
    bool added = false;
    context.store.atomically([&] {
        // Adding a friend who is already in the list is no error: the existing entry's id is
        // returned, its record stays as it is, and at most a placement is added.
        if (auto existing = context.store.friendEntry(context.account(), arg.account_)) {
            ack.contactID_ = existing->id;
        } else {
            // The entry's details come from the friend's user record; only the nickname is taken
            // from the request.
            UserInfo staff = userInfoOf(*user);
            ContactInfo info;
            info.staffID_ = staff.staffID_;
            info.name_ = staff.name_;
            info.nickName_ = arg.displayName_;
            info.deptName_ = staff.deptNameEn_;
            info.title_ = staff.title_;
            info.mobile_ = staff.mobile_;
            info.officePhone_ = staff.officePhone_;
            info.email_ = staff.email_;
            info.state_ = kStateActive;
            info.staffAccount_ = staff.account_;
            ContactRow row{0, context.account(), arg.account_, recordText(info), kStateActive, now};
            context.keep(itemBytes({row.record}));
            ack.contactID_ = context.store.addContact(row);
            info.id_ = ack.contactID_;
            // The record text carries the contact's id, which is known only after the insert, so
            // it is written a second time with id_ filled in.
            context.store.updateContact(context.account(), ack.contactID_, recordText(info), now);
            added = true;
        }
        if (arg.groupID_ != 0) {
            context.keep(itemBytes({}));
            context.store.place(arg.groupID_, ack.contactID_, now);
        }
    });
    context.reply(ack, ErrorCode::None);
    // Only a new entry notifies the friend, so repeating the request to place the contact in
    // another group sends nothing.
    if (added) {
        AddFriendNotify notice;
        notice.account_ = context.account();
        notice.name_ = displayName(context.store, context.account());
        notice.desc_ = arg.displayName_;
        context.pushTo(arg.account_, notice);
    }
}

void deleteContact(RequestContext& context, const DeleteContactArg& arg) {
    DeleteContactAck ack;
    if (!ownContact(context, arg.contactID_)) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    std::int64_t now = nowMs();
    context.store.atomically([&] {
        // With a group given the contact leaves that group, and goes entirely only if no other
        // holds it; with 0 it is removed outright.
        if (arg.groupID_ != 0) {
            removeFromGroup(context, arg.contactID_, arg.groupID_, now);
        } else {
            context.store.removeContact(context.account(), arg.contactID_, now);
        }
    });
    context.reply(ack, ErrorCode::None);
}

void addContact(RequestContext& context, const AddContactArg& arg) {
    AddContactAck ack;
    if (arg.contactInfo_.name_.empty() || (arg.groupID_ != 0 && !ownGroup(context, arg.groupID_))) {
        context.reply(
            ack, arg.contactInfo_.name_.empty() ? ErrorCode::InvalidRequest : ErrorCode::NotFound);
        return;
    }
    std::int64_t now = nowMs();
    ContactInfo info = arg.contactInfo_;
    // A contact entered by hand is not tied to a user account: the field is cleared here and the
    // row's account below is left empty, whatever the client sent.
    info.staffAccount_.clear();
    // Record and placement are counted in one sum before the first write, so a refusal leaves
    // neither stored.
    context.keep(itemBytes({recordText(info)}) + (arg.groupID_ != 0 ? itemBytes({}) : 0));
    context.store.atomically([&] {
        ContactRow row{0, context.account(), "", recordText(info), kStateActive, now};
        ack.contactID_ = context.store.addContact(row);
        info.id_ = ack.contactID_;
        context.store.updateContact(context.account(), ack.contactID_, recordText(info), now);
        if (arg.groupID_ != 0) context.store.place(arg.groupID_, ack.contactID_, now);
    });
    context.reply(ack, ErrorCode::None);
}

void modifyContact(RequestContext& context, const ModifyContactArg& arg) {
    ModifyContactAck ack;
    auto stored = context.store.contact(context.account(), arg.contactInfo_.id_);
    if (!stored || stored->state != kStateActive) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    ContactInfo info = arg.contactInfo_;
    // What the entry refers to is the server's to say, not the client's.
    ContactInfo before = recordFrom<ContactInfo>(stored->record);
    info.staffID_ = before.staffID_;
    info.staffAccount_ = before.staffAccount_;
    std::string record = recordText(info);
    context.keep(itemBytes({record}));
    context.store.updateContact(context.account(), info.id_, record, nowMs());
    context.reply(ack, ErrorCode::None);
}

void moveContact(RequestContext& context, const MoveUserGroupArg& arg) {
    MoveUserGroupAck ack;
    // The old group matters only to a move that names one; a copy ignores it. An unknown type with
    // valid ids gets InvalidRequest, with an unknown id NotFound.
    bool known =
        ownContact(context, arg.contactID_) && ownGroup(context, arg.newGroupID_) &&
        (arg.type_ == kCopyContact || arg.oldGroupID_ == 0 || ownGroup(context, arg.oldGroupID_));
    if (!known || (arg.type_ != kMoveContact && arg.type_ != kCopyContact)) {
        context.reply(ack, known ? ErrorCode::InvalidRequest : ErrorCode::NotFound);
        return;
    }
    std::int64_t now = nowMs();
    context.keep(itemBytes({}));
    context.store.atomically([&] {
        context.store.place(arg.newGroupID_, arg.contactID_, now);
        // Moving a contact to the group it is already in must skip this step: with old and new
        // both 3, unplace would undo the placement just made.
        if (arg.type_ == kMoveContact && arg.oldGroupID_ != 0 &&
            arg.oldGroupID_ != arg.newGroupID_) {
            context.store.unplace(arg.oldGroupID_, arg.contactID_, now);
        }
    });
    context.reply(ack, ErrorCode::None);
}

// uuid_ names the friend's account and selfUuid_ the user's own.
void deleteFriend(RequestContext& context, const DeleteFriendArg& arg) {
    DeleteFriendAck ack;
    // The request must name the session's own account, so one user can't edit another's list.
    if (arg.selfUuid_ != context.account()) {
        context.reply(ack, ErrorCode::NotPermitted);
        return;
    }
    auto entry = context.store.friendEntry(context.account(), arg.uuid_);
    if (!entry) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    std::int64_t now = nowMs();
    // Only the caller's list changes; the friend's own entry for the caller is not touched, and no
    // notice is sent.
    context.store.atomically([&] {
        if (arg.groupID_ != 0) {
            removeFromGroup(context, entry->id, arg.groupID_, now);
        } else {
            context.store.removeContact(context.account(), entry->id, now);
        }
    });
    context.reply(ack, ErrorCode::None);
}

}  // namespace

// Each handler is registered with the default Access::LoggedIn, so the router refuses these
// requests before a login, and the handlers can take context.account() as the list's owner.
void registerContactHandlers(Router& router) {
    router.on<AddUserGroupArg>(addUserGroup);
    router.on<ModifyUserGroupArg>(modifyUserGroup);
    router.on<DeleteUserGroupArg>(deleteUserGroup);
    router.on<UpdateUserGroupListArg>(reorderUserGroups);
    router.on<AddFriendArg>(addFriend);
    router.on<DeleteContactArg>(deleteContact);
    router.on<AddContactArg>(addContact);
    router.on<ModifyContactArg>(modifyContact);
    router.on<MoveUserGroupArg>(moveContact);
    router.on<DeleteFriendArg>(deleteFriend);
}

}  // namespace imserver
