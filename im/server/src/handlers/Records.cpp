/*
 * Builds the user and group records sent to clients from stored rows, and converts group ids
 * between number and text. Missing data gives a usable fallback instead of an error: a stub
 * record, the account as name, or id 0.
 */
#include "handlers/Records.h"

#include <charconv>

namespace imserver {

immessage::UserInfo userInfoOrStub(Store& store, const std::string& account) {
    if (auto row = store.userByAccount(account)) return userInfoOf(*row);
    immessage::UserInfo stub;
    stub.account_ = account;
    return stub;
}

std::string displayName(Store& store, const std::string& account) {
    auto row = store.userByAccount(account);
    return row && !row->name.empty() ? row->name : account;
}

std::string groupIdText(std::int64_t id) {
    return std::to_string(id);
}

// The whole text must be the number: "42" gives 42, while "42x", " 42", "+42", "-5", an empty text
// and a value too large for 64 bits all give 0.
std::int64_t groupIdFrom(const std::string& text) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return 0;
    return id;
}

immessage::GroupInfo groupInfoOf(Store& store, const GroupRow& group, const std::string& viewer) {
    immessage::GroupInfo info;
    info.id_ = groupIdText(group.id);
    info.name_ = group.name;
    info.owner_ = group.owner;
    info.capacity_ = std::to_string(group.capacity);
    info.manifesto_ = group.manifesto;
    info.desc_ = group.description;
    info.msgPolicyType_ = group.msgPolicy;
    if (!viewer.empty()) {
        // Looked up per viewer and group, for group 12 under "group_msg_policy:12". A stored text
        // that does not start with a number leaves policy at 0, which still replaces the group's
        // value.
        if (auto own = store.setting(viewer, "group_msg_policy:" + info.id_)) {
            std::uint32_t policy = 0;
            std::from_chars(own->data(), own->data() + own->size(), policy);
            info.msgPolicyType_ = policy;
        }
    }
    info.jointFlag_ = group.joinFlag;
    info.groupType_ = group.groupType;
    info.fixDiscuss_ = std::uint32_t(group.kind);
    info.state_ = "0";
    info.singleFileSpace_ = 0;
    info.groupSpaceID_ = group.spaceId;
    info.groupSpaceName_ = group.spaceName;
    info.isInitGroupName_ = group.initialName ? "1" : "0";
    info.crossCorpGroup_ = std::uint8_t(group.crossCorp);
    return info;
}

}  // namespace imserver
