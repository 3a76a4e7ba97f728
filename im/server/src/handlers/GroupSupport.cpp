#include "handlers/GroupSupport.h"

#include "handlers/Records.h"
#include "immessage/Notifications.h"

namespace imserver {

std::optional<GroupAccess> findGroup(RequestContext& context, const std::string& id,
                                     GroupKind kind) {
    auto group = context.store.group(groupIdFrom(id));
    if (!group || group->kind != kind) return std::nullopt;
    return GroupAccess{*group, context.store.member(group->id, context.account())};
}

std::vector<std::string> memberAccounts(Store& store, std::int64_t groupId) {
    std::vector<std::string> accounts;
    for (const GroupMemberRow& member : store.members(groupId)) accounts.push_back(member.account);
    return accounts;
}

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
    flush();
    return accounts;
}

void notifyGroupChange(RequestContext& context, const GroupRow& group, std::int32_t opType,
                       const std::vector<std::string>& concerned,
                       const std::vector<std::string>& recipients) {
    for (const std::string& recipient : recipients) {
        immessage::GroupInfo info = groupInfoOf(context.store, group, recipient);
        if (group.kind == GroupKind::Fixed) {
            immessage::FixedGroupChangeNotify notice;
            notice.opType_ = opType;
            notice.groupID_ = info.id_;
            notice.operatorAccount_ = context.account();
            notice.accountList_ = concerned;
            notice.groupInfo_ = info;
            context.pushTo(recipient, notice);
        } else {
            immessage::DiscussionGroupChangeNotify notice;
            notice.opType_ = opType;
            notice.groupID_ = info.id_;
            notice.operatorAccount_ = context.account();
            notice.accountList_ = concerned;
            notice.groupInfo_ = info;
            context.pushTo(recipient, notice);
        }
    }
}

immessage::GroupMemberInfo memberInfoOf(Store& store, const GroupMemberRow& member) {
    immessage::GroupMemberInfo info;
    info.groupID_ = groupIdText(member.groupId);
    info.userInfo_ = userInfoOrStub(store, member.account);
    info.staffID_ = info.userInfo_.staffID_;
    info.state_ = "0";
    info.account_ = member.account;
    info.type_ = std::to_string(int(member.role));
    info.nickName_ = member.nickName;
    info.memberType_ = std::to_string(int(member.role));
    return info;
}

}  // namespace imserver
