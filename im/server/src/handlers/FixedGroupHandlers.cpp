// Fixed groups: life cycle, members, invitations, applications, managers,
// nicknames, listings, type and group space.
//
// The joining flag (autoJoinFlag_) decides how people come in:
//   0  owner and managers add members directly; applications need approval
//   1  an add is an invitation the invitee confirms; applications need approval
//   2  as 0, and applications are accepted at once
// Deleting a group (DeleteFixedGroupArg) serves both group kinds.
#include <algorithm>

#include "dispatch/Handlers.h"
#include "handlers/GroupSupport.h"
#include "handlers/Records.h"
#include "immessage/Groups.h"
#include "immessage/Notifications.h"
#include "imserver/TimeText.h"
#include "limits/StorageQuota.h"

namespace imserver {

namespace {

using namespace immessage;

// Each handler first looks up the group, mostly through findGroup, together with the requester's
// role, and refuses or silently drops what that role does not allow. It then changes the store,
// answers where the message has an answer, and notifies the members. Invitations and applications
// wait in the store as pending requests, put there by addMembers and applyToJoin, and
// confirmInvitation and confirmApplication act only when they can take the matching one. Direct
// adds, confirmed requests and open joins all meet in admit, which holds the capacity limit. The
// owner is recorded twice, in the group row and as a member role, and the two must change
// together.
constexpr std::uint32_t kJoinDirect = 0;
// The one value addMembers tests for; with any other flag the accounts are added directly.
constexpr std::uint32_t kJoinByInvitation = 1;
// The one value applyToJoin tests for; with any other flag an application waits for a manager or
// the owner.
constexpr std::uint32_t kJoinOpen = 2;
constexpr std::int16_t kAddManagers = 1;
constexpr std::int16_t kRemoveManagers = 2;
constexpr std::uint32_t kQueryOwnGroups = 0;
constexpr std::uint32_t kQueryAllGroups = 1;
// Upper limit for one page of listGroups; a larger request is cut down, not refused.
constexpr int kMaxPage = 200;

// Adds the accounts as members and tells the group (110/0) and each
// newcomer (110/5). Accounts already in or unknown are skipped; false when
// the group would grow past its capacity (nothing is added then).
bool admit(RequestContext& context, GroupRow& group, const std::vector<std::string>& accounts) {
    // Filtering comes before counting, so accounts already in the group take up no room. With 198
    // members and a capacity of 200, a list of two members and two new accounts still fits.
    std::vector<std::string> newcomers = newcomersOf(context.store, group.id, accounts);
    std::vector<std::string> before = memberAccounts(context.store, group.id);
    // All or nothing: 199 members and two newcomers make 201, which exceeds 200, so neither gets
    // in. createGroup and modifyGroup keep the capacity above zero, so the cast does not wrap.
    if (before.size() + newcomers.size() > std::size_t(group.capacity)) return false;
    // Nothing to add still counts as success, so someone who got in another way while a request
    // was pending is reported as joined.
    if (newcomers.empty()) return true;
    // The list read before the insert keeps the two audiences apart: the earlier members hear
    // about the newcomers, and the newcomers get a notice of their own.
    addNewcomers(context, group, newcomers, before);
    return true;
}

void createGroup(RequestContext& context, const AddFixedGroupArg& arg) {
    AddFixedGroupAck ack;
    if (arg.name_.empty()) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    GroupRow group;
    group.kind = GroupKind::Fixed;
    group.name = arg.name_;
    group.owner = context.account();  // a group is created by and for its owner
    // Zero or a negative capacity selects the default of 200, so the stored value is always
    // positive.
    group.capacity = arg.capacity_ > 0 ? arg.capacity_ : kDefaultGroupCapacity;
    group.manifesto = arg.manifesto_;
    group.description = arg.desc_;
    group.joinFlag = arg.autoJoinFlag_;
    group.modified = nowMs();
    // The size of the client's texts goes to keep before the row is written; modifyGroup and
    // openSpace follow the same order.
    context.keep(itemBytes({group.name, group.manifesto, group.description}));
    ack.id_ = groupIdText(context.store.addGroup(group));
    context.reply(ack, ErrorCode::None);
}

// Replaces the editable data as a whole. Manifesto, description and joining flag are taken over
// even when empty or zero, so a client has to send the current values of whatever should stay. The
// capacity is the exception: zero or less leaves it as it is.
void modifyGroup(RequestContext& context, const ModifyFixedGroupArg& arg) {
    ModifyFixedGroupAck ack;
    auto access = findGroup(context, arg.id_, GroupKind::Fixed);
    if (!access || !access->manages() || arg.name_.empty()) {
        // An empty name is reported before missing rights, so a plain member who sends one gets
        // InvalidRequest and not NotPermitted.
        context.reply(ack, !access ? ErrorCode::NotFound
                                   : (arg.name_.empty() ? ErrorCode::InvalidRequest
                                                        : ErrorCode::NotPermitted));
        return;
    }
    GroupRow group = access->group;
    std::vector<std::string> members = memberAccounts(context.store, group.id);
    int capacity = arg.capacity_ > 0 ? arg.capacity_ : group.capacity;
    // The capacity may not fall below the present membership: with 50 members, 49 is refused and
    // 50 accepted.
    if (std::size_t(capacity) < members.size()) {
        ack.reason_ = std::uint32_t(code(ErrorCode::GroupFull));
        context.reply(ack, ErrorCode::GroupFull);
        return;
    }
    // Has to run before the next line overwrites the old name. Sending the same name again leaves
    // the mark as it was.
    if (arg.name_ != group.name) group.initialName = false;
    group.name = arg.name_;
    group.capacity = capacity;
    group.manifesto = arg.manifesto_;
    group.description = arg.desc_;
    group.joinFlag = arg.autoJoinFlag_;
    group.modified = nowMs();
    context.keep(itemBytes({group.name, group.manifesto, group.description}));
    context.store.updateGroup(group);
    context.reply(ack, ErrorCode::None);
    // The list read for the capacity check serves again as recipients, because this change leaves
    // the membership alone. No account is concerned in particular, hence the empty list.
    notifyGroupChange(context, group, groupop::InfoChanged, {}, members);
}

void deleteGroup(RequestContext& context, const DeleteFixedGroupArg& arg) {
    DeleteFixedGroupAck ack;
    // Looked up by id alone, because findGroup would tie the request to one kind. Ownership is
    // therefore read from the group row and not from a member role.
    auto group = context.store.group(groupIdFrom(arg.id_));
    if (!group || group->owner != context.account()) {
        ack.reason_ = std::uint32_t(code(group ? ErrorCode::NotPermitted : ErrorCode::NotFound));
        context.reply(ack, ErrorCode(ack.reason_));
        return;
    }
    // Has to be read before removeGroup, as afterwards there is no membership left to tell who
    // should hear of the dismissal.
    std::vector<std::string> members = memberAccounts(context.store, group->id);
    context.store.removeGroup(group->id);
    context.reply(ack, ErrorCode::None);
    // The local copy of the group outlives its removal from the store. Everyone is both concerned
    // and a recipient, the owner included.
    notifyGroupChange(context, *group, groupop::Dismissed, members, members);
}

// There is no answer message: a request for an unknown group or without the rights ends silently.
// After a direct add the requester, being a member already, hears of it through the group's change
// notification.
void addMembers(RequestContext& context, const AddFixedGroupMemberArg& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    if (!access || !access->manages()) return;
    std::vector<std::string> accounts = splitAccounts(arg.account_);
    if (access->group.joinFlag != kJoinByInvitation) {
        admit(context, access->group, accounts);
        return;
    }
    // Invitations: the invitee decides.
    for (const std::string& account : accounts) {
        // Skipping one account at a time lets the rest of the list still be invited. Capacity
        // plays no part here; admit checks it when the invitee agrees.
        if (!context.store.userByAccount(account) ||
            context.store.member(access->group.id, account)) {
            continue;
        }
        // The inviter's account is stored with the invitation, and confirmInvitation gets it back
        // to know whom to inform. Storing comes before the push, so a quick confirmation finds its
        // request.
        context.store.putRequest(access->group.id, account, GroupRequestKind::Invitation,
                                 context.account());
        InviteToFixedGroupNotify invitation;
        invitation.groupID_ = groupIdText(access->group.id);
        invitation.groupName_ = access->group.name;
        invitation.inviterAccount_ = context.account();
        invitation.inviterName_ = arg.displayName_.empty()
                                      ? displayName(context.store, context.account())
                                      : arg.displayName_;
        context.pushTo(account, invitation);
    }
}

void confirmInvitation(RequestContext& context, const ConfirmFixedGroupInviteNotify& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    std::string inviter;
    // The requester is the invitee and normally no member yet, so no role is checked; the pending
    // invitation is what entitles them to join. The group is tested first because takeRequest
    // needs its id.
    if (!access || !context.store.takeRequest(access->group.id, context.account(),
                                              GroupRequestKind::Invitation, &inviter)) {
        return;
    }
    // A refusal never reaches admit. The result is false both for a refusal and for a group that
    // has meanwhile filled up, and the inviter sees the same answer for the two.
    bool joined = arg.agreeJoin_ && admit(context, access->group, {context.account()});
    FixedGroupOwnerInviteResultNotify result;
    result.groupID_ = groupIdText(access->group.id);
    result.groupName_ = access->group.name;
    result.memberAccount_ = context.account();
    result.memberName_ = displayName(context.store, context.account());
    result.agreeJoin_ = joined;
    context.pushTo(inviter, result);
}

void applyToJoin(RequestContext& context, const JoinFixedGroupNotify& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    // Someone already in the group gets no reply and leaves no pending application behind.
    if (!access || access->member()) return;
    if (access->group.joinFlag == kJoinOpen) {
        bool joined = admit(context, access->group, {context.account()});
        ApplyJoinFixedGroupResultNotify result;
        result.groupID_ = groupIdText(access->group.id);
        result.groupName_ = access->group.name;
        // Nobody decides in an open group, so the owner's account stands here; confirmApplication
        // puts the deciding account in its place.
        result.ownerAccount_ = access->group.owner;
        result.agreeJoin_ = joined;
        // Built after admit, so it is worked out from the store as it stands after the attempt. It
        // is sent even when the group was full and joined is false.
        result.groupInfo_ = groupInfoOf(context.store, access->group, context.account());
        context.push(result);
        return;
    }
    // The applicant appears twice, as the subject and as the one who started the request. An
    // invitation has two different accounts here.
    context.store.putRequest(access->group.id, context.account(), GroupRequestKind::Application,
                             context.account());
    ApplyJoinFixedGroupNotify application;
    application.groupID_ = groupIdText(access->group.id);
    application.groupName_ = access->group.name;
    application.applicantAccount_ = context.account();
    application.applicantName_ =
        arg.displayName_.empty() ? displayName(context.store, context.account()) : arg.displayName_;
    application.desc_ = arg.desc_;
    for (const GroupMemberRow& member : context.store.members(access->group.id)) {
        // Everyone above a plain member is told, which is the same set that manages() lets through
        // in confirmApplication.
        if (member.role != MemberRole::Member) context.pushTo(member.account, application);
    }
}

void confirmApplication(RequestContext& context, const ConfirmFixedGroupApplyNotify& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    // Rights are tested before takeRequest, so a confirmation from a plain member leaves the
    // application pending for someone who may decide. The originator is not asked for, since it is
    // the applicant.
    if (!access || !access->manages() ||
        !context.store.takeRequest(access->group.id, arg.memberAccount_,
                                   GroupRequestKind::Application, nullptr)) {
        return;
    }
    // Agreement alone is not enough: in a full group admit returns false, and the applicant is
    // told agreeJoin_ false just as after a refusal.
    bool joined = arg.agreeJoin_ && admit(context, access->group, {arg.memberAccount_});
    ApplyJoinFixedGroupResultNotify result;
    result.groupID_ = groupIdText(access->group.id);
    result.groupName_ = access->group.name;
    // The account that decided, which may be a manager and not the owner.
    result.ownerAccount_ = context.account();
    result.agreeJoin_ = joined;
    result.groupInfo_ = groupInfoOf(context.store, access->group, arg.memberAccount_);
    context.pushTo(arg.memberAccount_, result);
}

void leaveGroup(RequestContext& context, const LeaveFixedGroupNotify& arg) {
    LeaveFixedGroupResultNotify result;
    // The id text is echoed as it came, before any lookup, so even the answer about an unknown
    // group says which one was meant.
    result.groupID_ = arg.arg_;
    auto access = findGroup(context, arg.arg_, GroupKind::Fixed);
    // An outsider gets the same code as for a group that does not exist; only the owner gets
    // NotPermitted.
    if (!access || !access->member() || access->owner()) {
        // The owner hands the group over (or dismisses it) instead of leaving.
        result.resultCode_ =
            code(!access || !access->member() ? ErrorCode::NotFound : ErrorCode::NotPermitted);
        if (access) result.groupName_ = access->group.name;
        context.push(result);
        return;
    }
    context.store.removeMember(access->group.id, context.account());
    result.groupName_ = access->group.name;
    result.resultCode_ = 0;
    context.push(result);
    // The recipients are read after the removal, so the one who left is not among them and has
    // only the result above.
    notifyGroupChange(context, access->group, groupop::MemberRemoved, {context.account()},
                      memberAccounts(context.store, access->group.id));
}

void kickMember(RequestContext& context, const DeleteFixedGroupMemberNotify& arg) {
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    // Nobody can remove themselves this way; that goes through leaveGroup, which also answers.
    if (!access || !access->manages() || arg.account_ == context.account()) return;
    auto target = context.store.member(access->group.id, arg.account_);
    // Managers remove members; only the owner removes managers; nobody the owner.
    if (!target || target->role == MemberRole::Owner ||
        (target->role == MemberRole::Manager && !access->owner())) {
        return;
    }
    context.store.removeMember(access->group.id, arg.account_);
    FixedGroupKickoutNotify notice;
    notice.groupID_ = groupIdText(access->group.id);
    notice.groupName_ = access->group.name;
    notice.operatorAccount_ = context.account();
    // The removed account needs its own notice, because the member list read below no longer
    // contains it.
    context.pushTo(arg.account_, notice);
    notifyGroupChange(context, access->group, groupop::MemberRemoved, {arg.account_},
                      memberAccounts(context.store, access->group.id));
}

void transferGroup(RequestContext& context, const TransferFixedGroupArg& arg) {
    TransferFixedGroupAck ack;
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    if (!access || !access->owner()) {
        context.reply(ack, access ? ErrorCode::NotPermitted : ErrorCode::NotFound);
        return;
    }
    auto heir = context.store.member(access->group.id, arg.account_);
    // The heir has to be a member already. An outsider and the owner's own account are refused
    // with the same code.
    if (!heir || arg.account_ == context.account()) {
        context.reply(ack, ErrorCode::NotPermitted);
        return;
    }
    GroupRow group = access->group;
    std::int64_t now = nowMs();
    // Three writes have to succeed together. deleteGroup goes by the owner in the group row, while
    // owner() goes by the member role, so a half-done transfer could leave two owners, none, or
    // two records that disagree.
    context.store.atomically([&] {
        // The membership is present here because owner() is true only for a member.
        GroupMemberRow formerOwner = *access->membership;
        // The former owner stays on as a manager, and from then on leaveGroup lets them go.
        formerOwner.role = MemberRole::Manager;
        // A fresh stamp on both member rows makes groupMembers include them in the next partial
        // listing.
        formerOwner.modified = now;
        context.store.putMember(formerOwner);
        GroupMemberRow newOwner = *heir;
        newOwner.role = MemberRole::Owner;
        newOwner.modified = now;
        context.store.putMember(newOwner);
        group.owner = arg.account_;
        group.modified = now;
        context.store.updateGroup(group);
    });
    context.reply(ack, ErrorCode::None);
    // Passes the changed copy; access->group still names the former owner.
    notifyGroupChange(context, group, groupop::OwnerChanged, {arg.account_},
                      memberAccounts(context.store, group.id));
}

void groupDetail(RequestContext& context, const GetIMGroupDetailArg& arg) {
    GetIMGroupDetailAck ack;
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    // Existence is enough here; unlike in groupMembers, the requester need not belong to the
    // group.
    if (!access) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    ack.group_ = groupInfoOf(context.store, access->group, context.account());
    context.reply(ack, ErrorCode::None);
}

void groupMembers(RequestContext& context, const GetIMGroupMembersArg& arg) {
    GetIMGroupMembersAck ack;
    // The kind is not compared, so this works for any group the requester is a member of.
    auto group = context.store.group(groupIdFrom(arg.groupID_));
    if (!group || !context.store.member(group->id, context.account())) {
        context.reply(ack, group ? ErrorCode::NotPermitted : ErrorCode::NotFound);
        return;
    }
    // Zero lets every row through. The answer is then marked as complete, also when the client
    // asked for changes only but its stamp came out as zero.
    std::int64_t since = arg.isSyncAll_ ? 0 : parseTimeStamp(arg.timeStamp_);
    ack.isSyncAll_ = since == 0;
    // Taken before the members are read, so a change made in the meantime is sent again next time
    // instead of being missed.
    ack.timeStamp_ = formatTimeStamp(nowMs());
    for (const GroupMemberRow& member : context.store.members(group->id)) {
        // Equality counts as changed: a row modified exactly at the stamp is repeated, not lost.
        if (member.modified >= since) ack.members_.push_back(memberInfoOf(context.store, member));
    }
    context.reply(ack, ErrorCode::None);
}

void listGroups(RequestContext& context, const GetIMGroupsArg& arg) {
    GetIMGroupsAck ack;
    if (arg.queryType_ != kQueryOwnGroups && arg.queryType_ != kQueryAllGroups) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    std::vector<GroupRow> candidates;
    if (arg.queryType_ == kQueryOwnGroups) {
        candidates = context.store.groupsOf(context.account(), GroupKind::Fixed);
    } else {
        candidates = context.store.searchGroups(GroupKind::Fixed, "");
    }
    std::vector<GroupRow> matching;
    for (const GroupRow& group : candidates) {
        // A key matches any part of the name, with upper and lower case distinct, or the complete
        // id text. An empty key matches every candidate.
        if (arg.queryKey_.empty() || group.name.find(arg.queryKey_) != std::string::npos ||
            groupIdText(group.id) == arg.queryKey_) {
            matching.push_back(group);
        }
    }
    int offset = std::max(arg.offset_, 0);
    // A count of zero or less gives an empty page, which still carries the total if that was asked
    // for.
    int count = std::clamp(arg.count_, 0, kMaxPage);
    // With 250 matches, offset 200 and count 100, this yields the last 50. The size test comes
    // first, so for an offset past the end the sum, which could overflow, is never formed.
    for (int i = offset; i < int(matching.size()) && i < offset + count; ++i) {
        ack.groups_.push_back(groupInfoOf(context.store, matching[i], context.account()));
    }
    // Counts all matches and not just this page; zero when the client did not ask for it.
    ack.recordAmount_ = arg.isNeedAmount_ ? int(matching.size()) : 0;
    ack.offset_ = offset;
    ack.count_ = int(ack.groups_.size());
    context.reply(ack, ErrorCode::None);
}

void changeType(RequestContext& context, const ModifyGroupTypeArg& arg) {
    ModifyGroupTypeAck ack;
    auto access = findGroup(context, arg.id_, GroupKind::Fixed);
    if (!access || !access->manages()) {
        ack.reason_ = std::uint32_t(code(access ? ErrorCode::NotPermitted : ErrorCode::NotFound));
        context.reply(ack, ErrorCode(ack.reason_));
        return;
    }
    // Changes go into a copy, and the same copy is stored and announced, so members see the new
    // type.
    GroupRow group = access->group;
    group.groupType = arg.groupType_;
    group.modified = nowMs();
    context.store.updateGroup(group);
    context.reply(ack, ErrorCode::None);
    notifyGroupChange(context, group, groupop::InfoChanged, {},
                      memberAccounts(context.store, group.id));
}

void openSpace(RequestContext& context, const OpenGroupSpaceArg& arg) {
    OpenGroupSpaceAck ack;
    auto access = findGroup(context, arg.id_, GroupKind::Fixed);
    if (!access || !access->owner() || arg.groupSpaceName_.empty()) {
        // The checks rank as existence, then ownership, then the name: a manager who sends an
        // empty name gets NotPermitted.
        ErrorCode error =
            !access ? ErrorCode::NotFound
                    : (!access->owner() ? ErrorCode::NotPermitted : ErrorCode::InvalidRequest);
        ack.reason_ = std::uint32_t(code(error));
        context.reply(ack, error);
        return;
    }
    GroupRow group = access->group;
    // The space id is derived once and then kept, so a later call only renames the space or sets
    // the type. A group whose id text is 42 gets space-42.
    if (group.spaceId.empty()) group.spaceId = "space-" + groupIdText(group.id);
    group.spaceName = arg.groupSpaceName_;
    group.groupType = arg.groupType_;
    group.modified = nowMs();
    context.keep(itemBytes({group.spaceId, group.spaceName}));
    context.store.updateGroup(group);
    ack.groupSpaceID_ = group.spaceId;
    ack.groupSpaceName_ = group.spaceName;
    context.reply(ack, ErrorCode::None);
    notifyGroupChange(context, group, groupop::SpaceChanged, {},
                      memberAccounts(context.store, group.id));
}

void changeManagers(RequestContext& context, const ChangeFixedGroupManagerArg& arg) {
    ChangeFixedGroupManagerAck ack;
    auto access = findGroup(context, arg.groupID_, GroupKind::Fixed);
    // The checks only collect a code, so success and failure share the single reply further down.
    ErrorCode error = ErrorCode::None;
    if (!access) {
        error = ErrorCode::NotFound;
    } else if (!access->owner()) {
        error = ErrorCode::NotPermitted;
    } else if (arg.subOpt_ != kAddManagers && arg.subOpt_ != kRemoveManagers) {
        error = ErrorCode::InvalidRequest;
    }
    std::vector<std::string> changed;
    if (error == ErrorCode::None) {
        std::int64_t now = nowMs();
        context.store.atomically([&] {
            for (const std::string& account : splitAccounts(arg.managerList_)) {
                auto member = context.store.member(access->group.id, account);
                // Without the owner test, a removal list naming the owner would turn them into a
                // plain member.
                if (!member || member->role == MemberRole::Owner) continue;
                MemberRole role =
                    arg.subOpt_ == kAddManagers ? MemberRole::Manager : MemberRole::Member;
                // Skipping those who already have the role keeps their stamp unchanged and keeps
                // them out of the notification.
                if (member->role == role) continue;
                member->role = role;
                member->modified = now;
                context.store.putMember(*member);
                changed.push_back(account);
            }
        });
    }
    ack.reason_ = code(error);
    context.reply(ack, error);
    // A valid request that changes nobody is still answered with None, but the group hears
    // nothing.
    if (!changed.empty()) {
        notifyGroupChange(context, access->group, groupop::ManagersChanged, changed,
                          memberAccounts(context.store, access->group.id));
    }
}

void setNickName(RequestContext& context, const SetFixedGroupMemberNickNameArg& arg) {
    // The shared template does the lookup, storing, answer and notification; only the answer type
    // and the group kind are fixed here.
    setOwnNickName<SetFixedGroupMemberNickNameAck>(context, arg, GroupKind::Fixed);
}

}  // namespace

// The handlers have internal linkage, so this is the way to reach them from outside, and a new one
// takes effect only once it is bound here. Those bound to a Notify type send no reply; they push a
// result or stay silent.
void registerFixedGroupHandlers(Router& router) {
    router.on<AddFixedGroupArg>(createGroup);
    router.on<ModifyFixedGroupArg>(modifyGroup);
    router.on<DeleteFixedGroupArg>(deleteGroup);
    router.on<AddFixedGroupMemberArg>(addMembers);
    router.on<DeleteFixedGroupMemberNotify>(kickMember);
    router.on<ConfirmFixedGroupApplyNotify>(confirmApplication);
    router.on<ConfirmFixedGroupInviteNotify>(confirmInvitation);
    router.on<JoinFixedGroupNotify>(applyToJoin);
    router.on<LeaveFixedGroupNotify>(leaveGroup);
    router.on<TransferFixedGroupArg>(transferGroup);
    router.on<GetIMGroupDetailArg>(groupDetail);
    router.on<GetIMGroupMembersArg>(groupMembers);
    router.on<GetIMGroupsArg>(listGroups);
    router.on<ModifyGroupTypeArg>(changeType);
    router.on<OpenGroupSpaceArg>(openSpace);
    router.on<ChangeFixedGroupManagerArg>(changeManagers);
    router.on<SetFixedGroupMemberNickNameArg>(setNickName);
}

}  // namespace imserver
