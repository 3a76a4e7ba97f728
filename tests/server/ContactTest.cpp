// User groups, friends, contacts and the contact list with full and
// incremental sync.
#include <algorithm>
#include <thread>

#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// EXPECT is used here because gtest's ASSERT macros return without a value and so need a void
// function. If the server refuses, the test is marked failed but runs on with whatever id the ack
// carries.
std::int64_t addGroup(Client& client, const std::string& name, int index) {
    AddUserGroupArg arg;
    arg.name_ = name;
    arg.index_ = index;
    AddUserGroupAck ack = client.request<AddUserGroupAck>(arg);
    EXPECT_TRUE(ack.result_);
    return ack.id_;
}

// Used with a group of the user's own or with 0, which the server accepts without any group having
// been made. The display name comes back as the contact's nickName_, for example "bob (friend)".
std::int64_t addFriend(Client& client, const std::string& account, std::int64_t group) {
    AddFriendArg arg;
    arg.account_ = account;
    arg.groupID_ = group;
    arg.displayName_ = account + " (friend)";
    AddFriendAck ack = client.request<AddFriendAck>(arg);
    EXPECT_TRUE(ack.result_);
    return ack.contactID_;
}

// Nothing is checked here, so callers look at the ack themselves. The stamp matters for calls with
// all set to false; full syncs leave it empty.
GetUserProfileAck contactList(Client& client, bool all, const std::string& stamp = "") {
    GetUserProfileArg arg;
    arg.isSyncAll_ = all;
    arg.timeStamp_ = stamp;
    return client.request<GetUserProfileAck>(arg);
}

// Keeps the server's order and marks groups whose state_ is "1", so that comparing one vector
// checks names, order and removal together.
std::vector<std::string> groupNames(const GetUserProfileAck& ack) {
    std::vector<std::string> names;
    for (const UserGroupInfo& group : ack.userGroupList_) {
        names.push_back(group.name_ + (group.state_ == "1" ? " (removed)" : ""));
    }
    return names;
}

TEST_F(ServerTest, FriendIsAddedIntoAGroupAndTold) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::int64_t team = addGroup(alice, "Team", 0);
    std::int64_t contact = addFriend(alice, "bob", team);
    AddFriendNotify notice = bob.waitFor<AddFriendNotify>();
    EXPECT_EQ(notice.account_, "alice");
    EXPECT_EQ(notice.name_, "Alice Chen");

    // Adding the same friend again gives the same entry and tells nobody.
    EXPECT_EQ(addFriend(alice, "bob", team), contact);
    // waitFor took the first notice out of Bob's queue, so one found here could only come from the
    // second add.
    EXPECT_FALSE(bob.has<AddFriendNotify>());

    GetUserProfileAck list = contactList(alice, true);
    EXPECT_TRUE(list.result_);
    EXPECT_TRUE(list.isSyncAll_);
    // ASSERT rather than EXPECT, since indexing an empty vector below would be undefined
    // behaviour.
    ASSERT_EQ(list.contactList_.size(), 1u);
    EXPECT_EQ(list.contactList_[0].id_, contact);
    EXPECT_EQ(list.contactList_[0].staffAccount_, "bob");
    EXPECT_EQ(list.contactList_[0].nickName_, "bob (friend)");
    ASSERT_EQ(list.userList_.size(), 1u);
    EXPECT_EQ(list.userList_[0].account_, "bob");
    // Placings are kept apart from contacts: each one ties a contact id to a group id. A second
    // add that made a second placing would show up here.
    ASSERT_EQ(list.userGroupMemberList_.size(), 1u);
    EXPECT_EQ(list.userGroupMemberList_[0].groupID_, team);
    EXPECT_EQ(list.userGroupMemberList_[0].contactID_, contact);
    // This list holds the asking user herself, while userList_ above holds the users behind her
    // friends.
    ASSERT_EQ(list.userInfoList_.size(), 1u);
    EXPECT_EQ(list.userInfoList_[0].account_, "alice");
}

TEST_F(ServerTest, FriendRequestsThatCannotBeMetAreRefused) {
    Client& alice = loggedIn("alice");
    struct Row {
        const char* name;
        std::string account;
        std::int64_t group;
        ErrorCode expected;
    };
    // Each row has one thing wrong. The group 0 of the first two rows is not the cause, as adding
    // Bob with group 0 works elsewhere; in the last row Bob is a valid friend, so NotFound comes
    // from the group id.
    const Row rows[] = {
        {"unknown user", "mallory", 0, ErrorCode::NotFound},
        {"oneself", "alice", 0, ErrorCode::InvalidRequest},
        {"someone else's group", "bob", 424242, ErrorCode::NotFound},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AddFriendArg arg;
        arg.account_ = row.account;
        arg.groupID_ = row.group;
        AddFriendAck ack = alice.request<AddFriendAck>(arg);
        EXPECT_FALSE(ack.result_);
        EXPECT_EQ(ack.errorCode_, code(row.expected));
    }
}

TEST_F(ServerTest, UserGroupsAreRenamedReorderedAndRemoved) {
    Client& alice = loggedIn("alice");
    std::int64_t a = addGroup(alice, "A", 0);
    std::int64_t b = addGroup(alice, "B", 1);
    std::int64_t c = addGroup(alice, "C", 2);

    ModifyUserGroupArg rename;
    rename.id_ = b;
    rename.name_ = "Bee";
    // Same index as before, so the rename alone does not move the group.
    rename.index_ = 1;
    EXPECT_TRUE(alice.request<ModifyUserGroupAck>(rename).result_);

    UpdateUserGroupListArg order;
    // The position in this list becomes the order: the groups were made with A at 0, B at 1 and C
    // at 2, and are now listed as C, A, Bee.
    order.userGroupIDList_ = {c, a, b};
    EXPECT_TRUE(alice.request<UpdateUserGroupListAck>(order).result_);
    EXPECT_EQ(groupNames(contactList(alice, true)), (std::vector<std::string>{"C", "A", "Bee"}));

    DeleteUserGroupArg remove;
    remove.id_ = a;
    EXPECT_TRUE(alice.request<DeleteUserGroupAck>(remove).result_);
    // The group is still listed after its removal, yet deleting it again fails.
    EXPECT_FALSE(alice.request<DeleteUserGroupAck>(remove).result_);
    // A full sync keeps the removed group in its place, marked by its state, which lets a client
    // drop its own copy.
    EXPECT_EQ(groupNames(contactList(alice, true)),
              (std::vector<std::string>{"C", "A (removed)", "Bee"}));

    // Another user's groups are out of reach.
    Client& bob = loggedIn("bob");
    // The request still carries the name "Bee", but for an id that exists and belongs to Alice, so
    // the refusal is about the owner.
    rename.id_ = c;
    EXPECT_EQ(bob.request<ModifyUserGroupAck>(rename).errorCode_, code(ErrorCode::NotFound));
    order.userGroupIDList_ = {c};
    EXPECT_FALSE(bob.request<UpdateUserGroupListAck>(order).result_);
}

TEST_F(ServerTest, ContactsAreAddedChangedMovedAndDeleted) {
    Client& alice = loggedIn("alice");
    std::int64_t work = addGroup(alice, "Work", 0);
    std::int64_t home = addGroup(alice, "Home", 1);

    AddContactArg add;
    add.contactInfo_.name_ = "Plumber";
    add.contactInfo_.mobile_ = "555-9999";
    add.contactInfo_.staffAccount_ = "bob";  // not the client's to set
    add.groupID_ = work;
    // Everything below needs the new contact's id, hence the ASSERT on the result.
    AddContactAck added = alice.request<AddContactAck>(add);
    ASSERT_TRUE(added.result_);

    ModifyContactArg change;
    // The copy carries staffAccount_ "bob" along, so the empty account checked below shows that
    // neither adding nor changing lets a client set it.
    change.contactInfo_ = add.contactInfo_;
    change.contactInfo_.id_ = added.contactID_;
    change.contactInfo_.mobile_ = "555-8888";
    EXPECT_TRUE(alice.request<ModifyContactAck>(change).result_);

    MoveUserGroupArg move;
    move.contactID_ = added.contactID_;
    move.oldGroupID_ = work;
    move.newGroupID_ = home;
    move.type_ = 0;
    EXPECT_TRUE(alice.request<MoveUserGroupAck>(move).result_);

    GetUserProfileAck list = contactList(alice, true);
    ASSERT_EQ(list.contactList_.size(), 1u);
    EXPECT_EQ(list.contactList_[0].mobile_, "555-8888");
    EXPECT_EQ(list.contactList_[0].staffAccount_, "");
    // A move leaves the old placing behind with state "1" and adds one with state "0" in the new
    // group.
    std::vector<std::pair<std::int64_t, std::string>> placings;
    for (const UserGroupMemberInfo& p : list.userGroupMemberList_) {
        placings.emplace_back(p.groupID_, p.state_);
    }
    // Sorted by group id first. The expected list puts work before home, which relies on the group
    // made first having the smaller id.
    std::sort(placings.begin(), placings.end());
    EXPECT_EQ(placings,
              (std::vector<std::pair<std::int64_t, std::string>>{{work, "1"}, {home, "0"}}));

    DeleteContactArg remove;
    remove.contactID_ = added.contactID_;
    remove.groupID_ = home;  // its last group: the contact goes too
    EXPECT_TRUE(alice.request<DeleteContactAck>(remove).result_);
    list = contactList(alice, true);
    // The deleted contact is still listed, with state "1", so the size stays 1.
    ASSERT_EQ(list.contactList_.size(), 1u);
    EXPECT_EQ(list.contactList_[0].state_, "1");
    EXPECT_FALSE(alice.request<DeleteContactAck>(remove).result_);

    // A contact without a name is refused.
    AddContactArg nameless;
    EXPECT_EQ(alice.request<AddContactAck>(nameless).errorCode_, code(ErrorCode::InvalidRequest));
}

TEST_F(ServerTest, DeleteFriendNeedsTheUsersOwnIdentity) {
    Client& alice = loggedIn("alice");
    addFriend(alice, "bob", 0);
    DeleteFriendArg arg;
    arg.uuid_ = "bob";
    // Only this field differs from the request that succeeds below, so the refusal is down to it,
    // and it left the friendship untouched.
    arg.selfUuid_ = "carol";
    EXPECT_EQ(alice.request<DeleteFriendAck>(arg).errorCode_, code(ErrorCode::NotPermitted));
    arg.selfUuid_ = "alice";
    EXPECT_TRUE(alice.request<DeleteFriendAck>(arg).result_);
    EXPECT_EQ(alice.request<DeleteFriendAck>(arg).errorCode_, code(ErrorCode::NotFound));
    GetUserProfileAck list = contactList(alice, true);
    ASSERT_EQ(list.contactList_.size(), 1u);
    EXPECT_EQ(list.contactList_[0].state_, "1");
    // The entry stays as a removed contact, but the user record behind it is no longer sent.
    EXPECT_TRUE(list.userList_.empty());
}

TEST_F(ServerTest, IncrementalSyncReturnsOnlyWhatChangedSinceTheStamp) {
    Client& alice = loggedIn("alice");
    addGroup(alice, "Old", 0);
    std::string oldSecond = contactList(alice, true).timeStamp_;
    // Fourteen characters, the same length as the full-sync stamp used at the end.
    ASSERT_EQ(oldSecond.size(), 14u);
    // A sync from a stamp resends its own second; take a stamp of a later one.
    std::string stamp;
    // Without this wait "Old" could fall into the second of the stamp and be sent again in the
    // delta. The stamp comes from the server, so the test's own clock plays no part.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stamp = contactList(alice, true).timeStamp_;
    } while (stamp == oldSecond);
    addGroup(alice, "New", 1);

    GetUserProfileAck delta = contactList(alice, false, stamp);
    EXPECT_FALSE(delta.isSyncAll_);
    EXPECT_EQ(groupNames(delta), std::vector<std::string>{"New"});
    // The user's own record comes with a delta as well, not just with a full sync.
    EXPECT_TRUE(delta.userInfoList_.size() == 1u);
    // The full-sync stamp of the host gives everything.
    GetUserProfileAck full = contactList(alice, false, "19000000000000");
    // The request said isSyncAll_ false and the answer says true, so a client has to go by the
    // flag in the ack.
    EXPECT_TRUE(full.isSyncAll_);
    EXPECT_EQ(groupNames(full), (std::vector<std::string>{"Old", "New"}));
}

}  // namespace
}  // namespace imserver::test
