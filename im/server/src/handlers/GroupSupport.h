// What the fixed-group, discussion-group and group-file handlers share:
// looking a group up with the requester's role, member lists, and the two
// group-change notifications (110 for fixed groups, 73 for discussion groups).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dispatch/RequestContext.h"
#include "immessage/GroupOperations.h"
#include "immessage/GroupRecords.h"
#include "imserver/TimeText.h"
#include "limits/StorageQuota.h"

namespace imserver {

// Operation types of the group-change notifications (shared with the library).
namespace groupop = immessage::groupop;

inline constexpr int kDefaultGroupCapacity = 200;

struct GroupAccess {
    GroupRow group;
    std::optional<GroupMemberRow> membership;  // the requester's, when a member

    bool member() const { return membership.has_value(); }
    bool owner() const { return member() && membership->role == MemberRole::Owner; }
    bool manages() const { return member() && membership->role != MemberRole::Member; }
};

// The group of that id text and kind, with the requester's membership.
std::optional<GroupAccess> findGroup(RequestContext& context, const std::string& id,
                                     GroupKind kind);

std::vector<std::string> memberAccounts(Store& store, std::int64_t groupId);

// Accounts in a text of one or more accounts separated by commas,
// semicolons or white space; empty parts are dropped.
std::vector<std::string> splitAccounts(const std::string& text);

// Sends the change notification of the group's kind (110 or 73) to each of
// recipients; group is the group as it is after the change.
void notifyGroupChange(RequestContext& context, const GroupRow& group, std::int32_t opType,
                       const std::vector<std::string>& concerned,
                       const std::vector<std::string>& recipients);

immessage::GroupMemberInfo memberInfoOf(Store& store, const GroupMemberRow& member);

// The accounts that can join the group: known users not yet members, each
// once, in the order given.
std::vector<std::string> newcomersOf(Store& store, std::int64_t groupId,
                                     const std::vector<std::string>& accounts);

// Adds newcomers as plain members in one transaction, then tells the members
// before them (MemberAdded) and the newcomers themselves (AddedToGroup).
void addNewcomers(RequestContext& context, const GroupRow& group,
                  const std::vector<std::string>& newcomers,
                  const std::vector<std::string>& before);

// Sets the requester's own nickname in a group of that kind and answers with
// Ack: reason NotFound without the group, NotPermitted for one who is no
// member. After the answer the members are told (MemberInfoChanged).
template <class Ack, class Arg>
void setOwnNickName(RequestContext& context, const Arg& arg, GroupKind kind) {
    Ack ack;
    auto access = findGroup(context, arg.groupID_, kind);
    if (!access || !access->member()) {
        ack.reason_ = code(access ? ErrorCode::NotPermitted : ErrorCode::NotFound);
        context.reply(ack, ErrorCode(ack.reason_));
        return;
    }
    GroupMemberRow member = *access->membership;
    member.nickName = arg.nickName_;
    member.modified = nowMs();
    context.keep(itemBytes({member.nickName}));
    context.store.putMember(member);
    context.reply(ack, ErrorCode::None);
    notifyGroupChange(context, access->group, groupop::MemberInfoChanged, {context.account()},
                      memberAccounts(context.store, access->group.id));
}

}  // namespace imserver
