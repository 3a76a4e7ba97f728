// Discussion groups: any member may add people; the owner removes them,
// changes the group, sets its policy and hands it over. Phone numbers can be
// members too. When the owner leaves, the longest-standing member takes over;
// when the last member leaves, the group is gone.
#include <algorithm>

#include "dispatch/Handlers.h"
#include "handlers/GroupSupport.h"
#include "handlers/Records.h"
#include "immessage/Groups.h"
#include "imserver/TimeText.h"
#include "limits/StorageQuota.h"

namespace imserver {

namespace {

using namespace immessage;

// The caller becomes the owner. An empty name is refused before anything is counted or stored,
// with the error both in the ack's reason_ and in the reply's code.
void createGroup(RequestContext& context, const AddDiscussionGroupArg& arg) {
    AddDiscussionGroupAck ack;
    if (arg.name_.empty()) {
        ack.reason_ = std::uint32_t(code(ErrorCode::InvalidRequest));
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    GroupRow group;
    group.kind = GroupKind::Discussion;
    group.name = arg.name_;
    group.owner = context.account();
    // A capacity of zero or less takes the default.
    group.capacity = arg.capacity_ > 0 ? arg.capacity_ : kDefaultGroupCapacity;
    group.manifesto = arg.manifesto_;
    group.description = arg.desc_;
    group.crossCorp = arg.crossCorpGroup_;
    group.modified = nowMs();
    context.keep(itemBytes({group.name, group.manifesto, group.description}));
    // The store assigns the id; the client gets it in text form, as the other requests carry it.
    ack.id_ = groupIdText(context.store.addGroup(group));
    context.reply(ack, ErrorCode::None);
}

// Overwrites the group's texts instead of merging them: an empty manifesto or description clears
// the old one. Only the capacity has a value that means "leave as it is".
void modifyGroup(RequestContext& context, const ModifyDiscussionGroupArg& arg) {
    ModifyDiscussionGroupAck ack;
    auto access = findGroup(context, arg.id_, GroupKind::Discussion);
    if (!access || !access->owner() || arg.name_.empty()) {
        // A missing group is reported first, then an empty name, then a caller who is not the
        // owner. A plain member who sends an empty name therefore gets InvalidRequest, not
        // NotPermitted.
        context.reply(ack, !access ? ErrorCode::NotFound
                                   : (arg.name_.empty() ? ErrorCode::InvalidRequest
                                                        : ErrorCode::NotPermitted));
        return;
    }
    GroupRow group = access->group;
    std::vector<std::string> members = memberAccounts(context.store, group.id);
    int capacity = arg.capacity_ > 0 ? arg.capacity_ : group.capacity;
    // The group cannot shrink below its present membership: with 8 members a capacity of 8 passes
    // and 7 is refused.
    if (std::size_t(capacity) < members.size()) {
        context.reply(ack, ErrorCode::GroupFull);
        return;
    }
    // Must run before the new name is assigned, or the two would always be equal. Saving the same
    // name again leaves the flag alone.
    if (arg.name_ != group.name) group.initialName = false;
    group.name = arg.name_;
    group.capacity = capacity;
    group.manifesto = arg.manifesto_;
    group.description = arg.desc_;
    group.modified = nowMs();
    context.keep(itemBytes({group.name, group.manifesto, group.description}));
    context.store.updateGroup(group);
    context.reply(ack, ErrorCode::None);
    // The list read for the capacity check still holds, since this change adds and removes nobody.
    notifyGroupChange(context, group, groupop::InfoChanged, {}, members);
}

// This request has no ack: a missing group, a caller who is not a member or a lack of room ends it
// silently. On success the members learn of it through addNewcomers.
void addMembers(RequestContext& context, const AddDiscussionGroupMemberArg& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Discussion);
    if (!access || !access->member()) return;
    std::vector<std::string> newcomers =
        newcomersOf(context.store, access->group.id, splitAccounts(arg.account_));
    std::vector<std::string> before = memberAccounts(context.store, access->group.id);
    // All newcomers get in or none. With a capacity of 50 and 48 members, two fit, but three would
    // make 51 and nobody is added.
    if (newcomers.empty() ||
        before.size() + newcomers.size() > std::size_t(access->group.capacity)) {
        return;
    }
    addNewcomers(context, access->group, newcomers, before);
}

// Also without an ack. Owners cannot remove themselves here, because that would skip the handover
// done in leaveGroup.
void removeMember(RequestContext& context, const DeleteDiscussionGroupMemberNotify& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Discussion);
    if (!access || !access->owner() || arg.account_ == context.account()) return;
    // False when there was no such member to remove; then nobody is notified.
    if (!context.store.removeMember(access->group.id, arg.account_)) return;
    // Read after the removal, so the list no longer holds the removed account and it has to be
    // appended.
    std::vector<std::string> told = memberAccounts(context.store, access->group.id);
    told.push_back(arg.account_);  // the removed member learns of it as well
    notifyGroupChange(context, access->group, groupop::MemberRemoved, {arg.account_}, told);
}

// Serves both adding and removing phone numbers. Any member may do either, unlike removing an
// account, which takes the owner.
void changePhones(RequestContext& context, const std::string& groupId,
                  const std::vector<std::string>& phones, bool add) {
    auto access = findGroup(context, groupId, GroupKind::Discussion);
    if (!access || !access->member()) return;
    std::vector<std::string> changed;
    if (add) {
        // Only additions use storage. Every number in the request is counted, including those the
        // group may already have.
        std::int64_t bytes = 0;
        for (const std::string& phone : phones) bytes += itemBytes({phone});
        context.keep(bytes);
    }
    context.store.atomically([&] {
        for (const std::string& phone : phones) {
            bool done = add ? context.store.addPhone(access->group.id, phone)
                            : context.store.removePhone(access->group.id, phone);
            // Keeps only the numbers the store really changed, so the notice does not announce one
            // that was already there or was not found.
            if (done) changed.push_back(phone);
        }
    });
    if (changed.empty()) return;
    notifyGroupChange(context, access->group,
                      add ? groupop::PhoneMemberAdded : groupop::PhoneMemberRemoved, changed,
                      memberAccounts(context.store, access->group.id));
}

// Removes the caller, then deletes the group or passes it on. The ack goes out first, and the
// remaining members are told after it.
void leaveGroup(RequestContext& context, const LeaveDiscussionGroupArg& arg) {
    LeaveDiscussionGroupAck ack;
    ack.target_ = context.account();
    ack.groupID_ = arg.groupID_;
    auto access = findGroup(context, arg.groupID_, GroupKind::Discussion);
    if (!access || !access->member()) {
        ack.resultCode_ = code(ErrorCode::NotFound);
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    // A copy, because the handover changes the owner in it. access keeps the state from before the
    // leave, so access->owner() still tells below whether the caller was the owner.
    GroupRow group = access->group;
    ack.groupType_ = group.groupType;
    std::vector<std::string> rest;
    context.store.atomically([&] {
        // The removal comes first so that neither rest nor the choice of the heir can include the
        // leaver.
        context.store.removeMember(group.id, context.account());
        rest = memberAccounts(context.store, group.id);
        // Taking the first member as heir in the other branch relies on this check, as it needs a
        // list that is not empty.
        if (rest.empty()) {
            context.store.removeGroup(group.id);
        } else if (access->owner()) {
            // members() lists by role, then by the time of their last change.
            auto heir = context.store.members(group.id).front();
            // Ownership is kept twice, as the member's role and as the group's owner, and both
            // have to change together.
            heir.role = MemberRole::Owner;
            context.store.putMember(heir);
            group.owner = heir.account;
            group.modified = nowMs();
            context.store.updateGroup(group);
        }
    });
    ack.resultCode_ = 0;
    context.reply(ack, ErrorCode::None);
    if (rest.empty()) return;
    // If owner A leaves B and C behind and B is the heir, B and C first hear that A was removed
    // and then that B is the owner. A gets only the ack.
    notifyGroupChange(context, group, groupop::MemberRemoved, {context.account()}, rest);
    if (access->owner())
        notifyGroupChange(context, group, groupop::OwnerChanged, {group.owner}, rest);
}

// Has no ack, and a refused transfer ends silently. The new owner must already be a member.
void transferGroup(RequestContext& context, const TransferDiscussionGroupArg& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Discussion);
    if (!access || !access->owner() || arg.account_ == context.account()) return;
    auto heir = context.store.member(access->group.id, arg.account_);
    if (!heir) return;
    GroupRow group = access->group;
    std::int64_t now = nowMs();
    // Demotion, promotion and the group's owner field go in one transaction, so the group is not
    // stored with two owners or with none.
    context.store.atomically([&] {
        GroupMemberRow former = *access->membership;
        former.role = MemberRole::Member;
        context.store.putMember(former);
        heir->role = MemberRole::Owner;
        context.store.putMember(*heir);
        group.owner = arg.account_;
        group.modified = now;
        context.store.updateGroup(group);
    });
    notifyGroupChange(context, group, groupop::OwnerChanged, {arg.account_},
                      memberAccounts(context.store, group.id));
}

void setPolicy(RequestContext& context, const SetIMGroupPolicyArg& arg) {
    SetIMGroupPolicyAck ack;
    ack.groupID_ = arg.groupID_;
    auto access = findGroup(context, arg.groupID_, GroupKind::Discussion);
    if (!access || !access->owner()) {
        // A caller who is not the owner is refused but still gets the policy in force; for a
        // missing group the field keeps its default.
        if (access) ack.policy_ = access->group.policy;
        context.reply(ack, access ? ErrorCode::NotPermitted : ErrorCode::NotFound);
        return;
    }
    GroupRow group = access->group;
    group.policy = arg.policy_;
    group.modified = nowMs();
    context.store.updateGroup(group);
    ack.policy_ = group.policy;
    context.reply(ack, ErrorCode::None);
    notifyGroupChange(context, group, groupop::InfoChanged, {},
                      memberAccounts(context.store, group.id));
}

// An operation message goes to the group's other members as it came.
void relayOperation(RequestContext& context, const DiscussionGroupNotify& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Discussion);
    // Membership is the only condition, and nothing is stored here: the message announces an
    // operation without carrying it out.
    if (!access || !access->member()) return;
    for (const std::string& account : memberAccounts(context.store, access->group.id)) {
        if (account != context.account()) context.pushTo(account, arg);
    }
}

// The shared setOwnNickName does the work; this only fixes the ack type and the kind of group.
void setNickName(RequestContext& context, const SetDiscussionGroupMemberNickNameArg& arg) {
    setOwnNickName<SetDiscussionGroupMemberNickNameAck>(context, arg, GroupKind::Discussion);
}

}  // namespace

// Requests are told apart by their argument type. The two phone messages go through lambdas
// because they share changePhones and differ only in its add flag.
void registerDiscussionGroupHandlers(Router& router) {
    router.on<AddDiscussionGroupArg>(createGroup);
    router.on<ModifyDiscussionGroupArg>(modifyGroup);
    router.on<AddDiscussionGroupMemberArg>(addMembers);
    router.on<DeleteDiscussionGroupMemberNotify>(removeMember);
    router.on<AddDiscussionGroupPhoneMemberNotify>(
        [](RequestContext& context, const AddDiscussionGroupPhoneMemberNotify& arg) {
            changePhones(context, arg.groupID_, arg.phones_, true);
        });
    router.on<DeleteDiscussionGroupPhoneMemberNotify>(
        [](RequestContext& context, const DeleteDiscussionGroupPhoneMemberNotify& arg) {
            changePhones(context, arg.groupID_, arg.phones_, false);
        });
    router.on<LeaveDiscussionGroupArg>(leaveGroup);
    router.on<TransferDiscussionGroupArg>(transferGroup);
    router.on<SetIMGroupPolicyArg>(setPolicy);
    router.on<DiscussionGroupNotify>(relayOperation);
    router.on<SetDiscussionGroupMemberNickNameArg>(setNickName);
}

}  // namespace imserver
