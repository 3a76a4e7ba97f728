/*
 * Resolves groups for a requester, turns rows into the records sent to clients, and carries
 * membership changes through to the notifications. A join runs in two steps: newcomersOf filters
 * the requested accounts, then addNewcomers stores them and passes two recipient lists to
 * notifyGroupChange. That function picks the notice type from the group's kind and builds the
 * group record separately for each recipient. Nothing is kept between calls; all state lives in
 * the store reached through the context.
 */
#include "handlers/GroupSupport.h"

#include <algorithm>
#include <utility>

#include "handlers/Records.h"
#include "immessage/Notifications.h"

namespace imserver {

std::optional<GroupAccess> findGroup(RequestContext& context, const std::string& id,
                                     GroupKind kind) {
    auto group = context.store.group(groupIdFrom(id));
    // A group of the other kind is treated as missing. A requester who is no member still gets a
    // result, with membership empty, so callers must test member() themselves.
    if (!group || group->kind != kind) return std::nullopt;
    return GroupAccess{*group, context.store.member(group->id, context.account())};
}

std::vector<std::string> memberAccounts(Store& store, std::int64_t groupId) {
    std::vector<std::string> accounts;
    for (const GroupMemberRow& member : store.members(groupId)) accounts.push_back(member.account);
    return accounts;
}

// For "a,b; c" the comma stores a, the semicolon stores b, the space finds nothing collected, and
// the end of the text stores c. Repeated accounts are kept.
std::vector<std::string> splitAccounts(const std::string& text) {
    std::vector<std::string> accounts;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) accounts.push_back(current);
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            flush();
        } else {
            current += c;
        }
    }
    // Stores the last account, which has no separator after it.
    flush();
    return accounts;
}

namespace {

// One change notification (FixedGroupChangeNotify or DiscussionGroupChangeNotify).
template <class Notice>
void pushGroupChange(RequestContext& context, const std::string& recipient, std::int32_t opType,
                     const std::vector<std::string>& concerned, immessage::GroupInfo info) {
    Notice notice;
    notice.opType_ = opType;
    notice.groupID_ = info.id_;
    notice.operatorAccount_ = context.account();
    notice.accountList_ = concerned;
    // Moved only after id_ has been read from info above.
    notice.groupInfo_ = std::move(info);
    context.pushTo(recipient, notice);
}

}  // namespace

void notifyGroupChange(RequestContext& context, const GroupRow& group, std::int32_t opType,
                       const std::vector<std::string>& concerned,
                       const std::vector<std::string>& recipients) {
    for (const std::string& recipient : recipients) {
        // Built inside the loop because groupInfoOf takes the recipient, so one record cannot be
        // shared by all of them.
        immessage::GroupInfo info = groupInfoOf(context.store, group, recipient);
        if (group.kind == GroupKind::Fixed) {
            pushGroupChange<immessage::FixedGroupChangeNotify>(context, recipient, opType,
                                                               concerned, std::move(info));
        } else {
            pushGroupChange<immessage::DiscussionGroupChangeNotify>(context, recipient, opType,
                                                                    concerned, std::move(info));
        }
    }
}

immessage::GroupMemberInfo memberInfoOf(Store& store, const GroupMemberRow& member) {
    immessage::GroupMemberInfo info;
    info.groupID_ = groupIdText(member.groupId);
    info.userInfo_ = userInfoOrStub(store, member.account);
    info.staffID_ = info.userInfo_.staffID_;
    // Moved in from a string: GCC 12 misreads copying the literal itself
    // here as an overlapping copy (-Wrestrict).
    info.state_ = std::string("0");
    info.account_ = member.account;
    // The role's number is sent twice, here and in memberType_, and the two must stay equal.
    info.type_ = std::to_string(int(member.role));
    info.nickName_ = member.nickName;
    info.memberType_ = std::to_string(int(member.role));
    return info;
}

std::vector<std::string> newcomersOf(Store& store, std::int64_t groupId,
                                     const std::vector<std::string>& accounts) {
    std::vector<std::string> newcomers;
    for (const std::string& account : accounts) {
        // With b already a member, the list a, b, a yields just a: b fails the membership test and
        // the second a is found in newcomers.
        if (!store.userByAccount(account) || store.member(groupId, account) ||
            std::find(newcomers.begin(), newcomers.end(), account) != newcomers.end()) {
            continue;
        }
        newcomers.push_back(account);
    }
    return newcomers;
}

// The before list must be read before this call; taken afterwards it would include the newcomers,
// who would then get both notices. Accounts are not checked again here, so newcomers should come
// from newcomersOf.
void addNewcomers(RequestContext& context, const GroupRow& group,
                  const std::vector<std::string>& newcomers,
                  const std::vector<std::string>& before) {
    // Read once, so everyone added together carries the same time.
    std::int64_t now = nowMs();
    context.store.atomically([&] {
        for (const std::string& account : newcomers) {
            context.store.putMember({group.id, account, MemberRole::Member, "", now});
        }
    });
    // Sent after the transaction, so each group record is built from a store that already holds
    // the new members.
    notifyGroupChange(context, group, groupop::MemberAdded, newcomers, before);
    notifyGroupChange(context, group, groupop::AddedToGroup, newcomers, newcomers);
}

}  // namespace imserver
