// A fixed group's life from creation to dismissal, with what each member
// is told; invitations, applications, managers, nicknames and listings.
#include <algorithm>

#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// Returns the id the server gave the group. In these tests joinFlag 0 adds members directly and
// sends applications to the owner, 1 makes the invited confirm, and 2 accepts applications at
// once.
std::string createGroup(Client& owner, const std::string& name, std::uint32_t joinFlag,
                        std::int16_t capacity = 50) {
    AddFixedGroupArg arg;
    arg.name_ = name;
    arg.capacity_ = capacity;
    // The server takes the owner from the logged-in connection: the life test below sees the
    // creator's account as owner_, not this text.
    arg.owner_ = "ignored";
    arg.autoJoinFlag_ = joinFlag;
    arg.manifesto_ = "welcome";
    arg.desc_ = "a group";
    AddFixedGroupAck ack = owner.request<AddFixedGroupAck>(arg);
    EXPECT_TRUE(ack.result_);
    EXPECT_EQ(ack.reason_, 0u);
    return ack.id_;
}

// Waits for a change notice of one kind. The codes as used here: 0 members joined, 1 members left,
// 2 dismissed, 3 information or type changed, 4 new owner, 5 the receiver was added, 12 nickname,
// 14 group space, 16 managers.
FixedGroupChangeNotify change(Client& client, std::int32_t opType) {
    return client.waitFor<FixedGroupChangeNotify>(
        [opType](const FixedGroupChangeNotify& n) { return n.opType_ == opType; });
}

// accounts may name several, separated by commas. Nothing is awaited here, so a caller has to wait
// for a notice or call sync() before it checks the result.
void addMember(Client& by, const std::string& group, const std::string& accounts) {
    AddFixedGroupMemberArg arg;
    arg.groupID_ = group;
    arg.account_ = accounts;
    arg.groupName_ = "x";
    arg.displayName_ = "";
    by.send(arg);
}

std::vector<std::string> memberAccounts(Client& client, const std::string& group) {
    GetIMGroupMembersArg arg;
    arg.isSyncAll_ = true;
    arg.groupID_ = group;
    GetIMGroupMembersAck ack = client.request<GetIMGroupMembersAck>(arg);
    std::vector<std::string> accounts;
    // Gives entries like "alice:2", where 2 is the owner, 1 a manager and 0 a plain member. The
    // server's order is kept, so the comparisons in the tests check the order too.
    for (const GroupMemberInfo& m : ack.members_)
        accounts.push_back(m.account_ + ":" + m.memberType_);
    return accounts;
}

// The steps build on one another: roles, the group's name and its members carry over, so a step
// moved or removed changes what the later ones should see.
TEST_F(ServerTest, FixedGroupLifeFromCreationToDismissal) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    Client& carol = loggedIn("carol");
    std::string group = createGroup(alice, "Project X", 0);

    // The owner adds bob: bob is told he was added, the members that were there are told too.
    addMember(alice, group, "bob");
    FixedGroupChangeNotify added = change(bob, 5);
    EXPECT_EQ(added.groupID_, group);
    EXPECT_EQ(added.operatorAccount_, "alice");
    EXPECT_EQ(added.accountList_, std::vector<std::string>{"bob"});
    EXPECT_EQ(added.groupInfo_.name_, "Project X");
    EXPECT_EQ(added.groupInfo_.owner_, "alice");
    // The same addition reaches alice under code 0, as news about somebody else, while bob got
    // code 5 about himself.
    EXPECT_EQ(change(alice, 0).accountList_, std::vector<std::string>{"bob"});

    // Then carol: bob hears of it as a member now.
    addMember(alice, group, "carol");
    change(carol, 5);
    EXPECT_EQ(change(bob, 0).accountList_, std::vector<std::string>{"carol"});
    EXPECT_EQ(memberAccounts(alice, group),
              (std::vector<std::string>{"alice:2", "bob:0", "carol:0"}));

    // A plain member cannot add anyone.
    addMember(bob, group, "dave");
    // A refused addition brings no notice to wait for. Without this sync the count, asked over
    // alice's connection, could be taken before the server had handled bob's request and would
    // pass for the wrong reason.
    bob.sync();
    EXPECT_EQ(memberAccounts(alice, group).size(), 3u);

    // Information change goes to all members.
    ModifyFixedGroupArg modify;
    modify.id_ = group;
    modify.name_ = "Project Y";
    modify.capacity_ = 50;
    modify.manifesto_ = "new rules";
    EXPECT_TRUE(alice.request<ModifyFixedGroupAck>(modify).result_);
    FixedGroupChangeNotify info = change(carol, 3);
    EXPECT_EQ(info.groupInfo_.name_, "Project Y");
    EXPECT_EQ(info.groupInfo_.manifesto_, "new rules");
    // "0" marks a name that was changed after creation; a group still under its first name shows
    // "1", as the listing test checks.
    EXPECT_EQ(info.groupInfo_.isInitGroupName_, "0");
    change(bob, 3);
    // bob sends the very request that worked for alice, so his role is what makes it fail.
    EXPECT_FALSE(bob.request<ModifyFixedGroupAck>(modify).result_);

    // Managers, then a member's nickname.
    ChangeFixedGroupManagerArg managers;
    managers.groupID_ = group;
    // With 1 the listed accounts become managers, which is what lets bob remove carol further
    // down.
    managers.subOpt_ = 1;
    managers.managerList_ = "bob";
    EXPECT_TRUE(alice.request<ChangeFixedGroupManagerAck>(managers).result_);
    EXPECT_EQ(change(carol, 16).accountList_, std::vector<std::string>{"bob"});
    change(bob, 16);
    SetFixedGroupMemberNickNameArg nick;
    // The request names no account: the nickname goes to the sender, hence bob in the notice that
    // carol gets.
    nick.groupID_ = group;
    nick.nickName_ = "Bobby";
    EXPECT_TRUE(bob.request<SetFixedGroupMemberNickNameAck>(nick).result_);
    EXPECT_EQ(change(carol, 12).accountList_, std::vector<std::string>{"bob"});

    // The manager kicks carol: carol gets the kick notice, the others the removal.
    DeleteFixedGroupMemberNotify kick;
    kick.groupID_ = group;
    kick.account_ = "carol";
    bob.send(kick);
    // The removed member gets a notice of another type than the change notices, and it carries the
    // group's current name, not the one from creation.
    FixedGroupKickoutNotify kicked = carol.waitFor<FixedGroupKickoutNotify>();
    EXPECT_EQ(kicked.operatorAccount_, "bob");
    EXPECT_EQ(kicked.groupName_, "Project Y");
    EXPECT_EQ(change(alice, 1).accountList_, std::vector<std::string>{"carol"});

    // Ownership goes to bob; alice stays as a manager.
    TransferFixedGroupArg transfer;
    transfer.groupID_ = group;
    transfer.account_ = "bob";
    EXPECT_TRUE(alice.request<TransferFixedGroupAck>(transfer).result_);
    FixedGroupChangeNotify owner = change(alice, 4);
    EXPECT_EQ(owner.groupInfo_.owner_, "bob");
    change(bob, 4);
    // The list is asked through bob, the new owner. alice drops from 2 to 1 rather than to 0, and
    // carol is gone.
    EXPECT_EQ(memberAccounts(bob, group), (std::vector<std::string>{"bob:2", "alice:1"}));

    // Only the new owner dismisses; every member is told.
    DeleteFixedGroupArg dismiss;
    dismiss.id_ = group;
    // Being a manager is not enough to dismiss the group, not even for the one who created it.
    EXPECT_EQ(alice.request<DeleteFixedGroupAck>(dismiss).errorCode_,
              code(ErrorCode::NotPermitted));
    EXPECT_TRUE(bob.request<DeleteFixedGroupAck>(dismiss).result_);
    EXPECT_EQ(change(alice, 2).groupID_, group);
    change(bob, 2);
    // carol's earlier change notices (5, 3, 16 and 12) were each waited for above, so one found
    // now would have been sent after she was removed.
    EXPECT_FALSE(carol.has<FixedGroupChangeNotify>());
    GetIMGroupDetailArg detail;
    detail.groupID_ = group;
    // The answer is NotFound, not NotPermitted: the group itself is gone, even for a former
    // member.
    EXPECT_EQ(alice.request<GetIMGroupDetailAck>(detail).errorCode_, code(ErrorCode::NotFound));
}

TEST_F(ServerTest, InvitationIsConfirmedByTheInvitee) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    Client& carol = loggedIn("carol");
    std::string group = createGroup(alice, "Invite only", 1);

    // One request invites both, and each gets an invitation of their own. The member list checked
    // below still holds alice alone, because with join flag 1 an invitation adds nobody by itself.
    addMember(alice, group, "bob,carol");
    InviteToFixedGroupNotify invitation = bob.waitFor<InviteToFixedGroupNotify>();
    EXPECT_EQ(invitation.groupID_, group);
    EXPECT_EQ(invitation.inviterAccount_, "alice");
    carol.waitFor<InviteToFixedGroupNotify>();
    EXPECT_EQ(memberAccounts(alice, group), std::vector<std::string>{"alice:2"});

    ConfirmFixedGroupInviteNotify yes;
    yes.groupID_ = group;
    // In the answer memberAccount_ names the inviter, whereas in the result that alice receives it
    // names the one who answered.
    yes.memberAccount_ = "alice";
    yes.agreeJoin_ = true;
    bob.send(yes);
    FixedGroupOwnerInviteResultNotify result = alice.waitFor<FixedGroupOwnerInviteResultNotify>();
    EXPECT_EQ(result.memberAccount_, "bob");
    EXPECT_TRUE(result.agreeJoin_);
    // The notice of having been added comes after the agreement, not with the invitation.
    change(bob, 5);

    // The copy keeps the group and the inviter and changes the answer alone.
    ConfirmFixedGroupInviteNotify no = yes;
    no.agreeJoin_ = false;
    carol.send(no);
    EXPECT_FALSE(alice.waitFor<FixedGroupOwnerInviteResultNotify>().agreeJoin_);
    EXPECT_EQ(memberAccounts(alice, group), (std::vector<std::string>{"alice:2", "bob:0"}));

    // An answer without an invitation does nothing.
    Client& dave = loggedIn("dave");
    // dave sends the same agreement that let bob in, so the missing invitation is the one
    // difference. The sync gives the server time to handle it before alice is checked.
    dave.send(yes);
    dave.sync();
    EXPECT_FALSE(alice.has<FixedGroupOwnerInviteResultNotify>());
}

TEST_F(ServerTest, ApplicationIsDecidedByTheOwner) {
    Client& alice = loggedIn("alice");
    Client& dave = loggedIn("dave");
    std::string group = createGroup(alice, "Apply here", 0);

    JoinFixedGroupNotify apply;
    apply.groupID_ = group;
    apply.groupName_ = "Apply here";
    apply.desc_ = "let me in";
    dave.send(apply);
    ApplyJoinFixedGroupNotify application = alice.waitFor<ApplyJoinFixedGroupNotify>();
    EXPECT_EQ(application.applicantAccount_, "dave");
    // The application carried no name for dave, so the server must have added the one it has for
    // his account.
    EXPECT_EQ(application.applicantName_, "Dave Zhao");
    EXPECT_EQ(application.desc_, "let me in");

    ConfirmFixedGroupApplyNotify decision;
    decision.groupID_ = group;
    // Here memberAccount_ names the applicant, because the owner is the one deciding.
    decision.memberAccount_ = "dave";
    decision.agreeJoin_ = true;
    alice.send(decision);
    ApplyJoinFixedGroupResultNotify result = dave.waitFor<ApplyJoinFixedGroupResultNotify>();
    EXPECT_TRUE(result.agreeJoin_);
    EXPECT_EQ(result.ownerAccount_, "alice");
    change(dave, 5);
    EXPECT_EQ(memberAccounts(alice, group), (std::vector<std::string>{"alice:2", "dave:0"}));

    // Leaving: the leaver gets the result, the rest the removal.
    LeaveFixedGroupNotify leave;
    leave.arg_ = group;
    dave.send(leave);
    EXPECT_EQ(dave.waitFor<LeaveFixedGroupResultNotify>().resultCode_, 0);
    EXPECT_EQ(change(alice, 1).accountList_, std::vector<std::string>{"dave"});
    // The owner cannot just leave.
    alice.send(leave);
    // alice sends the same request that succeeded for dave; as the owner she is refused with an
    // error code instead of 0.
    EXPECT_EQ(alice.waitFor<LeaveFixedGroupResultNotify>().resultCode_,
              code(ErrorCode::NotPermitted));
}

TEST_F(ServerTest, OpenGroupAcceptsApplicationsAtOnce) {
    Client& alice = loggedIn("alice");
    Client& dave = loggedIn("dave");
    std::string group = createGroup(alice, "Open house", 2);
    JoinFixedGroupNotify apply;
    apply.groupID_ = group;
    dave.send(apply);
    EXPECT_TRUE(dave.waitFor<ApplyJoinFixedGroupResultNotify>().agreeJoin_);
    // With flag 2 the owner is not asked; she learns of dave from the ordinary notice of a new
    // member.
    EXPECT_FALSE(alice.has<ApplyJoinFixedGroupNotify>());
    EXPECT_EQ(change(alice, 0).accountList_, std::vector<std::string>{"dave"});
}

TEST_F(ServerTest, CapacityLimitsTheMembers) {
    Client& alice = loggedIn("alice");
    std::string group = createGroup(alice, "Tiny", 0, 2);
    // The owner counts towards the capacity: 1 + 2 = 3 is over 2. The whole request is refused, so
    // bob is not let in as the one who would still fit.
    addMember(alice, group, "bob,carol");  // would make three
    alice.sync();
    EXPECT_EQ(memberAccounts(alice, group), std::vector<std::string>{"alice:2"});
    addMember(alice, group, "bob");
    alice.sync();
    EXPECT_EQ(memberAccounts(alice, group), (std::vector<std::string>{"alice:2", "bob:0"}));
    ModifyFixedGroupArg shrink;
    shrink.id_ = group;
    shrink.name_ = "Tiny";
    // Two members are in the group by now, so a capacity of 1 is refused rather than anyone being
    // removed.
    shrink.capacity_ = 1;
    EXPECT_EQ(alice.request<ModifyFixedGroupAck>(shrink).errorCode_, code(ErrorCode::GroupFull));
}

TEST_F(ServerTest, GroupListsPageAndSearch) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::vector<std::string> ids;
    for (const char* name : {"Alpha team", "Beta team", "Gamma"})
        ids.push_back(createGroup(alice, name, 0));
    // A group alice is not in, which tells her own groups (query type 0) from the search over all
    // groups (type 1).
    createGroup(bob, "Bob's own", 0);

    struct Row {
        const char* name;
        std::uint32_t type;
        const char* key;
        int offset;
        int count;
        std::vector<std::string> expected;
        // The number of groups that match, whatever part of them the page holds: offset 2 with
        // count 2 returns just "Gamma", and the amount is still 3.
        int amount;
    };
    const Row rows[] = {
        {"own groups", 0, "", 0, 10, {"Alpha team", "Beta team", "Gamma"}, 3},
        {"own groups, second page", 0, "", 2, 2, {"Gamma"}, 3},
        {"own groups with a key", 0, "team", 0, 10, {"Alpha team", "Beta team"}, 2},
        {"all groups with a key", 1, "own", 0, 10, {"Bob's own"}, 1},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(row.name);
        GetIMGroupsArg arg;
        arg.isNeedAmount_ = true;
        arg.queryType_ = row.type;
        arg.queryKey_ = row.key;
        arg.offset_ = row.offset;
        arg.count_ = row.count;
        GetIMGroupsAck ack = alice.request<GetIMGroupsAck>(arg);
        std::vector<std::string> names;
        for (const GroupInfo& group : ack.groups_) names.push_back(group.name_);
        EXPECT_EQ(names, row.expected);
        EXPECT_EQ(ack.recordAmount_, row.amount);
    }
    GetIMGroupDetailArg detail;
    detail.groupID_ = ids[1];
    GroupInfo beta = alice.request<GetIMGroupDetailAck>(detail).group_;
    EXPECT_EQ(beta.name_, "Beta team");
    // The capacity createGroup sets by default; the detail gives it as text although the request
    // held a number.
    EXPECT_EQ(beta.capacity_, "50");
    EXPECT_EQ(beta.fixDiscuss_, 0u);
    EXPECT_EQ(beta.isInitGroupName_, "1");
}

TEST_F(ServerTest, GroupTypeSpaceAndPromptPolicy) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::string group = createGroup(alice, "Spaces", 0);
    addMember(alice, group, "bob");
    // Waits until bob is a member, so that the notices and refusals below concern a member and not
    // an outsider.
    change(bob, 5);

    ModifyGroupTypeArg type;
    type.id_ = group;
    type.groupType_ = 3;
    EXPECT_TRUE(alice.request<ModifyGroupTypeAck>(type).result_);
    // A change of type is announced under code 3, like a change of name or manifesto.
    EXPECT_EQ(change(bob, 3).groupInfo_.groupType_, 3u);
    EXPECT_EQ(bob.request<ModifyGroupTypeAck>(type).errorCode_, code(ErrorCode::NotPermitted));

    OpenGroupSpaceArg space;
    space.id_ = group;
    space.owner_ = "alice";
    space.groupType_ = 3;
    space.blankText_ = " ";
    space.groupSpaceName_ = "Shared drive";
    OpenGroupSpaceAck opened = alice.request<OpenGroupSpaceAck>(space);
    EXPECT_TRUE(opened.result_);
    EXPECT_EQ(opened.groupSpaceName_, "Shared drive");
    // The server makes up the id of the space; the notice to bob has to carry the same one.
    EXPECT_FALSE(opened.groupSpaceID_.empty());
    EXPECT_EQ(change(bob, 14).groupInfo_.groupSpaceID_, opened.groupSpaceID_);

    // Bob's own prompt policy shows in his view of the group only.
    SetIMGroupMsgPolicyArg policy;
    policy.groupID_ = group;
    policy.msgPolicyType_ = 2;
    EXPECT_TRUE(bob.request<SetIMGroupMsgPolicyAck>(policy).result_);
    GetIMGroupDetailArg detail;
    detail.groupID_ = group;
    EXPECT_EQ(bob.request<GetIMGroupDetailAck>(detail).group_.msgPolicyType_, 2u);
    // alice still has 0, so the setting belongs to the member and not to the group.
    EXPECT_EQ(alice.request<GetIMGroupDetailAck>(detail).group_.msgPolicyType_, 0u);
    Client& carol = loggedIn("carol");
    // carol is not in the group and so has no view of it to set a policy for.
    EXPECT_EQ(carol.request<SetIMGroupMsgPolicyAck>(policy).errorCode_,
              code(ErrorCode::NotPermitted));
}

TEST_F(ServerTest, ContactListCarriesTheUsersFixedGroups) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::string group = createGroup(alice, "Listed", 0);
    addMember(alice, group, "bob");
    // The list is asked for after this notice; asked earlier, it could be answered before bob was
    // added.
    change(bob, 5);
    GetUserProfileArg arg;
    arg.isSyncAll_ = true;
    GetUserProfileAck list = bob.request<GetUserProfileAck>(arg);
    // ASSERT rather than EXPECT, because the next line reads element 0, which an empty list does
    // not have.
    ASSERT_EQ(list.imGroupList_.size(), 1u);
    EXPECT_EQ(list.imGroupList_[0].id_, group);
    ASSERT_EQ(list.imGroupUserInfoList_.size(), 1u);
    // The user information holds bob's own entry alone, although alice is a member of the group as
    // well.
    EXPECT_EQ(list.imGroupUserInfoList_[0].account_, "bob");
    EXPECT_EQ(list.imGroupUserInfoList_[0].groupID_, group);
}

}  // namespace
}  // namespace imserver::test
