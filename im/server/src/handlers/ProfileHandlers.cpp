// The contact list, the service profile, user look-ups, the user's own
// record and avatar images.
#include <algorithm>
#include <set>

#include "dispatch/Handlers.h"
#include "handlers/Records.h"
#include "handlers/UserNotices.h"
#include "immessage/Binary.h"
#include "immessage/Notifications.h"
#include "immessage/Users.h"
#include "imserver/TimeText.h"
#include "limits/StorageQuota.h"

namespace imserver {

namespace {

using namespace immessage;

constexpr int kSearchLimit = 50;

// Falls back to a stub holding only the account, so callers need no check for a missing user row.
UserInfo ownRecord(RequestContext& context) {
    return userInfoOrStub(context.store, context.account());
}

// Answers with what changed at or after the client's time stamp. since == 0 means everything, and
// is reported as a full sync even when it came from the time stamp and not from isSyncAll_.
void contactList(RequestContext& context, const GetUserProfileArg& arg) {
    Store& store = context.store;
    const std::string& me = context.account();
    std::int64_t since = arg.isSyncAll_ ? 0 : parseTimeStamp(arg.timeStamp_);
    GetUserProfileAck ack;
    ack.isSyncAll_ = since == 0;
    // Taken before the reads: a change landing while they run is then not older than this stamp,
    // so a client that sends the stamp back may get it twice but does not miss it.
    ack.timeStamp_ = formatTimeStamp(nowMs());

    std::vector<ContactRow> contacts = store.contacts(me, since);
    for (const ContactRow& row : contacts) {
        ContactInfo info = recordFrom<ContactInfo>(row.record);
        info.id_ = row.id;
        info.state_ = row.state;
        ack.contactList_.push_back(info);
    }
    // The staff users behind the friend entries: all of them on a full sync,
    // those whose record changed otherwise.
    std::set<std::string> friends;
    // Reads all contacts again, not just the changed ones, because a friend's user record can
    // change while the contact row stays as it was. The set keeps a friend with several contact
    // entries from being sent more than once.
    for (const ContactRow& row : store.contacts(me, 0)) {
        if (!row.staffAccount.empty() && row.state == kStateActive)
            friends.insert(row.staffAccount);
    }
    for (const std::string& account : friends) {
        auto user = store.userByAccount(account);
        // A friend whose account has no user row is left out.
        if (user && user->modified >= since) ack.userList_.push_back(userInfoOf(*user));
    }
    for (const UserGroupRow& row : store.userGroups(me, since)) {
        UserGroupInfo info;
        info.id_ = row.id;
        info.name_ = row.name;
        info.index_ = row.position;
        info.state_ = row.state;
        info.isDefault_ = row.isDefault;
        ack.userGroupList_.push_back(info);
    }
    for (const PlacementRow& row : store.placements(me, since)) {
        ack.userGroupMemberList_.push_back({row.groupId, row.contactId, row.state});
    }
    for (const GroupRow& group : store.groupsOf(me, GroupKind::Fixed)) {
        std::vector<GroupMemberRow> members = store.members(group.id);
        bool membersChanged =
            std::any_of(members.begin(), members.end(),
                        [since](const GroupMemberRow& m) { return m.modified >= since; });
        // A member's change also resends the group. With since = 1000, a group modified at 500
        // with a member modified at 1200 goes into both imGroupList_ and memUpdatedGroupIDList_; a
        // group modified at 1200 with older members goes only into the first.
        if (group.modified >= since || membersChanged) {
            ack.imGroupList_.push_back(groupInfoOf(store, group, me));
        }
        // Left empty on a full sync, where since = 0 would make practically any member count as
        // changed.
        if (membersChanged && since != 0) ack.memUpdatedGroupIDList_.push_back(group.id);
        // Outside the check above: the user's own membership is sent for each fixed group on every
        // sync, changed or not.
        if (auto mine = store.member(group.id, me)) {
            GroupMemberInfo membership;
            membership.groupID_ = groupIdText(group.id);
            membership.account_ = me;
            membership.userInfo_ = ownRecord(context);
            membership.staffID_ = membership.userInfo_.staffID_;
            membership.state_ = "0";
            membership.memberType_ = std::to_string(int(mine->role));
            membership.nickName_ = mine->nickName;
            ack.imGroupUserInfoList_.push_back(membership);
        }
    }
    ack.userInfoList_.push_back(ownRecord(context));
    context.reply(ack, ErrorCode::None);
}

void serviceProfile(RequestContext& context, const GetServiceProfileArg&) {
    const ServerConfig& config = context.config;
    GetServiceProfileAck ack;
    ack.timeStamp_ = formatTimeStamp(nowMs());
    ack.sipAccount_ = context.account();
    ack.sipServer_ = config.sipServer;
    ack.sipIcscfDomainName_ = config.sipDomain;
    ack.dataConfAddrs_ = config.dataConfAddress;
    // The same address as a list of one; the list stays empty when none is configured.
    if (!config.dataConfAddress.empty()) ack.dataConfAddrList_.push_back(config.dataConfAddress);
    for (const ProfileItem& item : config.profileItems) {
        ack.configList_.push_back({item.name, item.value});
    }
    int serverId = 0;
    for (const std::string& url : config.sysUrls) {
        // Ids start at 1 and follow the order of sysUrls, so reordering the configuration
        // renumbers the servers.
        ack.serverList_.push_back({++serverId, "system", url});
    }
    context.reply(ack, ErrorCode::None);
}

void userInfo(RequestContext& context, const GetUserInfoArg& arg) {
    GetUserInfoAck ack;
    // The account wins when both are given; the staff id is used only when the account is empty.
    std::optional<UserRow> user = !arg.account_.empty() ? context.store.userByAccount(arg.account_)
                                                        : context.store.userByStaffId(arg.staffID_);
    if (!user) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    ack.userInfo_ = userInfoOf(*user);
    context.reply(ack, ErrorCode::None);
}

void queryUsers(RequestContext& context, const QueryUserInfoArg& arg) {
    QueryUserInfoAck ack;
    if (arg.key_.empty()) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    for (const UserRow& row : context.store.searchUsers(arg.key_, kSearchLimit)) {
        ack.userList_.push_back(userInfoOf(row));
    }
    context.reply(ack, ErrorCode::None);
}

// Sends no reply, not even when the request names another account and is ignored.
void setOwnRecord(RequestContext& context, const SetUserInfoArg& arg) {
    // Only the user's own record, and never its identity.
    if (!arg.account_.empty() && arg.account_ != context.account()) return;
    UserInfo before = ownRecord(context);
    // The request carries the record's members under the record's own JSON
    // names; the identity and the department stay as the directory has them.
    UserInfo info = before;
    immessage::fields::readObject(info, arg.toJson());
    // These must follow readObject, which may have overwritten them with the request's values.
    info.staffID_ = before.staffID_;
    info.account_ = before.account_;
    info.deptID_ = before.deptID_;
    info.deptNameEn_ = before.deptNameEn_;
    info.deptNameCn_ = before.deptNameCn_;
    info.oldAccount_ = before.oldAccount_;
    info.state_ = before.state_;
    storeOwnRecord(context, std::move(info));
}

void setImage(RequestContext& context, const SetImageArg& arg) {
    SetImageAck ack;
    // The length never reaches past the text that came with it.
    if (arg.length_ <= 0 || arg.data_.empty()) {
        context.reply(ack, ErrorCode::InvalidRequest);
        return;
    }
    // The check above matters here: a negative length_ would turn into a huge unsigned number. A
    // length_ of 10 with 4 characters of data takes 4; a length_ of 3 takes 3.
    std::string text = arg.data_.substr(0, std::min<std::size_t>(arg.length_, arg.data_.size()));
    std::string bytes;
    if (!base64::decode(text, bytes)) bytes = text;  // not Base64: the bytes as given
    std::int64_t now = nowMs();
    // One clock reading serves both the id and the time stamp: account ann at 5000 gives
    // img-ann-5000.
    ImageRow image{"img-" + context.account() + "-" + std::to_string(now), formatTimeStamp(now),
                   bytes};
    // Ahead of the writes, so that if it throws, neither the image nor the record has changed.
    context.keep(itemBytes({image.data, image.imageId}));
    // The image and the record that names it are stored together, so a failure between the two
    // leaves no record pointing at an absent image.
    context.store.atomically([&] {
        context.store.putImage(context.account(), image);
        UserInfo info = ownRecord(context);
        info.imageID_ = image.imageId;
        info.imageSyncTime_ = image.timeStamp;
        storeOwnRecord(context, std::move(info));
    });
    context.reply(ack, ErrorCode::None);
}

// Stores no image data, only the id in the user's record; an empty id is ignored, and no reply is
// sent.
void setSystemImage(RequestContext& context, const SetSystemImageArg& arg) {
    if (arg.imageID_.empty()) return;
    UserInfo info = ownRecord(context);
    info.imageID_ = arg.imageID_;
    info.imageSyncTime_ = formatTimeStamp(nowMs());
    storeOwnRecord(context, std::move(info));
}

void image(RequestContext& context, const GetImageArg& arg) {
    GetImageAck ack;
    // Set before the look-up, so a NotFound reply still tells which image was asked for.
    ack.id_ = arg.id_;
    auto stored = context.store.imageById(arg.id_);
    if (!stored) {
        context.reply(ack, ErrorCode::NotFound);
        return;
    }
    ack.timeStamp_ = stored->timeStamp;
    ack.data_.bytes = stored->data;
    // Counts the stored bytes, which setImage has already decoded if they came as Base64.
    ack.length_ = std::uint32_t(stored->data.size());
    context.reply(ack, ErrorCode::None);
}

}  // namespace

// Common end of the handlers that change the user's record: stamps it, stores it, then tells
// others. The record text and the row get the same time.
void storeOwnRecord(RequestContext& context, UserInfo info) {
    std::int64_t now = nowMs();
    info.modifyTime_ = formatTimeStamp(now);
    std::string record = recordText(info);
    context.keep(itemBytes({record}));
    // No notice goes out for a record that was not updated.
    if (!context.store.updateUserRecord(context.account(), info.name_, record, now)) return;
    UserInfoChangeNotify notice;
    notice.account_ = context.account();
    notice.userInfo_ = info;
    for (const std::string& owner : context.store.ownersOfFriend(context.account())) {
        // The user's own account is skipped because pushToOwnOthers below covers it; otherwise a
        // user listed as their own friend would be told twice.
        if (owner != context.account()) context.pushTo(owner, notice);
    }
    context.pushToOwnOthers(notice);
}

void registerProfileHandlers(Router& router) {
    router.on<GetUserProfileArg>(contactList);
    router.on<GetServiceProfileArg>(serviceProfile);
    router.on<GetUserInfoArg>(userInfo);
    router.on<QueryUserInfoArg>(queryUsers);
    router.on<SetUserInfoArg>(setOwnRecord);
    router.on<SetImageArg>(setImage);
    router.on<SetSystemImageArg>(setSystemImage);
    router.on<GetImageArg>(image);
}

}  // namespace imserver
