// Discussion groups with phone members, group chat to offline members, and
// group files.
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// Returns the id as the text the protocol uses; tests that look into the store turn it into a
// number with std::stoll. Capacity and crossCorpGroup_ are the same for each group made here.
std::string createDiscussion(Client& owner, const std::string& name) {
    AddDiscussionGroupArg arg;
    arg.name_ = name;
    arg.capacity_ = 20;
    arg.manifesto_ = "talk";
    arg.crossCorpGroup_ = 1;
    AddDiscussionGroupAck ack = owner.request<AddDiscussionGroupAck>(arg);
    EXPECT_TRUE(ack.result_);
    return ack.id_;
}

// Passes over change notices of other kinds. As the tests below show, 0 tells existing members of
// an added one and 5 tells the added one; 1 is a member gone, 2 dismissal, 3 changed details, 4 a
// new owner, 6 and 7 phones added and dropped, 12 a nickname.
DiscussionGroupChangeNotify change(Client& client, std::int32_t opType) {
    return client.waitFor<DiscussionGroupChangeNotify>(
        [opType](const DiscussionGroupChangeNotify& n) { return n.opType_ == opType; });
}

// Takes one account or several joined by commas, as in "bob,carol". It sends without waiting for
// an answer, so callers wait for a change notice before they rely on the membership.
void addMembers(Client& by, const std::string& group, const std::string& accounts) {
    AddDiscussionGroupMemberArg arg;
    arg.groupID_ = group;
    arg.account_ = accounts;
    // Does not rename the group: a later chat message still carries "Team chat".
    arg.groupName_ = "x";
    by.send(arg);
}

TEST_F(ServerTest, DiscussionGroupWithAPhoneMember) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    Client& carol = loggedIn("carol");
    std::string group = createDiscussion(alice, "Lunch");

    addMembers(alice, group, "bob");
    DiscussionGroupChangeNotify added = change(bob, 5);
    EXPECT_EQ(added.groupInfo_.fixDiscuss_, 1u);
    EXPECT_EQ(added.groupInfo_.crossCorpGroup_, 1);
    // Takes the notice of Bob's joining off Alice's queue. Left there, it would be the one found
    // by the next wait for kind 0, and its operator would not be Bob.
    change(alice, 0);
    // Any member adds people in a discussion group.
    addMembers(bob, group, "carol");
    change(carol, 5);
    EXPECT_EQ(change(alice, 0).operatorAccount_, "bob");

    AddDiscussionGroupPhoneMemberNotify phones;
    phones.groupID_ = group;
    phones.phones_ = {"555-7000", "555-7001"};
    carol.send(phones);
    EXPECT_EQ(change(alice, 6).accountList_, (std::vector<std::string>{"555-7000", "555-7001"}));
    change(bob, 6);
    DeleteDiscussionGroupPhoneMemberNotify dropPhone;
    dropPhone.groupID_ = group;
    // The second number was never in the group. The notice names just the number that was really
    // dropped.
    dropPhone.phones_ = {"555-7001", "555-0000"};
    alice.send(dropPhone);
    EXPECT_EQ(change(bob, 7).accountList_, std::vector<std::string>{"555-7001"});
    // Bob's notice was awaited first, so the store is not read before the server has dealt with
    // the removal.
    server().withStore([&](Store& store) {
        EXPECT_EQ(store.phones(std::stoll(group)), std::vector<std::string>{"555-7000"});
    });

    ModifyDiscussionGroupArg modify;
    modify.id_ = group;
    modify.name_ = "Long lunch";
    modify.capacity_ = 20;
    EXPECT_TRUE(alice.request<ModifyDiscussionGroupAck>(modify).result_);
    EXPECT_EQ(change(carol, 3).groupInfo_.name_, "Long lunch");
    // The same request that worked for Alice fails for Bob, who is a member but not the owner.
    EXPECT_FALSE(bob.request<ModifyDiscussionGroupAck>(modify).result_);

    SetIMGroupPolicyArg policy;
    policy.groupID_ = group;
    policy.policy_ = 4;
    SetIMGroupPolicyAck set = alice.request<SetIMGroupPolicyAck>(policy);
    EXPECT_TRUE(set.result_);
    EXPECT_EQ(set.policy_, 4u);
    EXPECT_EQ(set.groupID_, group);

    SetDiscussionGroupMemberNickNameArg nick;
    // The request names no account; the notice to Alice shows that the server filled in Carol as
    // the sender.
    nick.groupID_ = group;
    nick.nickName_ = "C";
    EXPECT_TRUE(carol.request<SetDiscussionGroupMemberNickNameAck>(nick).result_);
    EXPECT_EQ(change(alice, 12).accountList_, std::vector<std::string>{"carol"});

    // An operation notice is passed on to the other members with its type and parameters
    // unchanged, and not back to the sender.
    DiscussionGroupNotify operation;
    operation.type_ = 9;
    operation.groupID_ = group;
    operation.params_ = {"p1", "p2"};
    bob.send(operation);
    DiscussionGroupNotify relayed = carol.waitFor<DiscussionGroupNotify>();
    EXPECT_EQ(relayed.type_, 9u);
    EXPECT_EQ(relayed.params_, (std::vector<std::string>{"p1", "p2"}));
    alice.waitFor<DiscussionGroupNotify>();
    // Checked after Carol and Alice both have theirs, so the relay has already gone out.
    EXPECT_FALSE(bob.has<DiscussionGroupNotify>());

    // The owner removes carol; carol is told along with the rest.
    DeleteDiscussionGroupMemberNotify remove;
    remove.groupID_ = group;
    remove.account_ = "carol";
    alice.send(remove);
    EXPECT_EQ(change(carol, 1).accountList_, std::vector<std::string>{"carol"});
    carol.clear();  // what she heard as a member
    change(bob, 1);

    TransferDiscussionGroupArg transfer;
    // A transfer is sent without waiting for an ack, so the change notice is what shows it has
    // been done. Alice gets it too, as she stays a member.
    transfer.groupID_ = group;
    transfer.account_ = "bob";
    alice.send(transfer);
    EXPECT_EQ(change(alice, 4).groupInfo_.owner_, "bob");
    change(bob, 4);

    // Dismissal uses the same request as for fixed groups.
    DeleteFixedGroupArg dismiss;
    dismiss.id_ = group;
    // Bob may do this as the new owner, so it also proves that the transfer took effect.
    EXPECT_TRUE(bob.request<DeleteFixedGroupAck>(dismiss).result_);
    change(alice, 2);
    change(bob, 2);
    // Her queue was cleared after her removal, so a notice found here would stem from the transfer
    // or the dismissal.
    EXPECT_FALSE(carol.has<DiscussionGroupChangeNotify>());
}

TEST_F(ServerTest, LeavingADiscussionGroupHandsOwnershipOn) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::string group = createDiscussion(alice, "Passing on");
    addMembers(alice, group, "bob");
    change(bob, 5);

    LeaveDiscussionGroupArg leave;
    leave.groupID_ = group;
    LeaveDiscussionGroupAck left = alice.request<LeaveDiscussionGroupAck>(leave);
    EXPECT_TRUE(left.result_);
    EXPECT_EQ(left.resultCode_, 0);
    EXPECT_EQ(left.target_, "alice");
    EXPECT_EQ(left.groupID_, group);
    // Bob hears two things in turn: that Alice is gone, then that the group is his.
    EXPECT_EQ(change(bob, 1).accountList_, std::vector<std::string>{"alice"});
    EXPECT_EQ(change(bob, 4).groupInfo_.owner_, "bob");

    // The group still exists with Bob in it, but to someone who has left, it counts as not found.
    EXPECT_EQ(alice.request<LeaveDiscussionGroupAck>(leave).resultCode_, code(ErrorCode::NotFound));
    // The last member leaving ends the group.
    EXPECT_TRUE(bob.request<LeaveDiscussionGroupAck>(leave).result_);
    // Looked up in the store itself, as nobody is left in the group to ask through.
    server().withStore([&](Store& store) { EXPECT_FALSE(store.group(std::stoll(group))); });
}

TEST_F(ServerTest, GroupChatReachesOnlineMembersAndWaitsForOfflineOnes) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::string group = createDiscussion(alice, "Team chat");
    addMembers(alice, group, "bob,carol");
    // Carol is not logged in yet, so Bob's notice is the one to wait for.
    change(bob, 5);

    SendIMArg chat;
    chat.chatType_ = 6;
    chat.groupID_ = group;
    chat.content_ = "hello all";
    chat.localMsgID_ = "g1";
    alice.send(chat);
    MessageSendAckNotify receipt = alice.waitFor<MessageSendAckNotify>();
    EXPECT_EQ(receipt.resultCode_, 0);
    ChatMessageNotify atBob = bob.waitFor<ChatMessageNotify>();
    EXPECT_EQ(atBob.chatInfo_.groupID_, group);
    EXPECT_EQ(atBob.chatInfo_.groupName_, "Team chat");
    // Sender and receiver see the same server id, which lets both sides refer to one message.
    EXPECT_EQ(atBob.chatInfo_.serverChatID_, receipt.serverChatID_);

    // Carol was offline: she gets it at her next login.
    Client& carol = loggedIn("carol");
    // Messages kept for an offline member come together in a list, not as single chat notices.
    ChatListNotify kept = carol.waitFor<ChatListNotify>();
    ASSERT_EQ(kept.chatList_.size(), 1u);
    EXPECT_EQ(kept.chatList_[0].content_, "hello all");
    EXPECT_EQ(kept.chatList_[0].groupID_, group);

    // A fixed-group chat type does not reach a discussion group; an outsider cannot post.
    chat.chatType_ = 2;
    chat.localMsgID_ = "g2";
    alice.send(chat);
    // Alice is a member and the id is right, but type 2 does not find a discussion group, so the
    // answer is NotFound and not NotPermitted.
    EXPECT_EQ(alice.waitFor<MessageSendAckNotify>().resultCode_, code(ErrorCode::NotFound));
    Client& dave = loggedIn("dave");
    chat.chatType_ = 6;
    chat.localMsgID_ = "g3";
    dave.send(chat);
    EXPECT_EQ(dave.waitFor<MessageSendAckNotify>().resultCode_, code(ErrorCode::NotPermitted));
    // Bob's one message was taken above, so this covers both refused ones, g2 and g3.
    EXPECT_FALSE(bob.has<ChatMessageNotify>());

    // Group history is kept per member under the group id.
    QueryHistoryMessageArg query;
    // For a group, the sender field of the query holds the group id; the member who wrote is found
    // in origin_ of each entry.
    query.sender_ = group;
    query.count_ = 10;
    QueryHistoryMessageAck page = carol.request<QueryHistoryMessageAck>(query);
    // Room for ten but one returned: the refused messages were not put into the history.
    ASSERT_EQ(page.chatList_.size(), 1u);
    EXPECT_EQ(page.chatList_[0].origin_, "alice");
}

TEST_F(ServerTest, GroupFilesAreAnnouncedListedAndDeleted) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    std::string group = createDiscussion(alice, "Files");
    addMembers(alice, group, "bob");
    change(bob, 5);

    // Uploading takes two steps: the announcement gives a preFileID_, and the result sent with it
    // turns the upload into a listed file. The file id returned is the one from the second step,
    // which listing and deleting use.
    auto upload = [&](const std::string& name, std::int64_t size) {
        GroupFilePreUploadArg pre;
        pre.groupID_ = group;
        pre.fileName_ = name;
        pre.fileSize_ = size;
        GroupFilePreUploadAck ticket = alice.request<GroupFilePreUploadAck>(pre);
        EXPECT_TRUE(ticket.result_);
        GroupFileUploadResultArg done;
        done.preFileID_ = ticket.preFileID_;
        done.groupID_ = group;
        done.uploadUserAccount_ = "alice";
        done.fileName_ = name;
        done.fileSize_ = size;
        done.fileUrl_ = "https://files.example.test/" + name;
        done.uploadResult_ = true;
        GroupFileUpLoadResultAck ack = alice.request<GroupFileUpLoadResultAck>(done);
        EXPECT_TRUE(ack.result_);
        EXPECT_EQ(ack.uploadTime_.size(), 14u);
        // Confirming twice is refused.
        EXPECT_EQ(alice.request<GroupFileUpLoadResultAck>(done).errorCode_,
                  code(ErrorCode::AlreadyExists));
        return ack.fileID_;
    };
    std::string plan = upload("plan.pdf", 1000);
    GroupFileNotify announced = bob.waitFor<GroupFileNotify>();
    EXPECT_EQ(announced.opType_, 0);
    EXPECT_EQ(announced.fileInfo_.fileName_, "plan.pdf");
    EXPECT_EQ(announced.fileInfo_.uploadUserName_, "Alice Chen");
    upload("notes.txt", 5000000000);  // larger than the listing's 32 bits
    // Takes this notice off the queue, since the wait for the deletion further down has no filter
    // and would otherwise return this one.
    bob.waitFor<GroupFileNotify>();

    // An announced upload that failed leaves nothing behind.
    GroupFilePreUploadArg pre;
    pre.groupID_ = group;
    pre.fileName_ = "broken.bin";
    pre.fileSize_ = 1;
    GroupFileUploadResultArg failed;
    failed.preFileID_ = alice.request<GroupFilePreUploadAck>(pre).preFileID_;
    failed.groupID_ = group;
    failed.uploadResult_ = false;
    // The result is true although the upload failed: it says that the report was accepted, not
    // that there is a file.
    EXPECT_TRUE(alice.request<GroupFileUpLoadResultAck>(failed).result_);

    GroupFileQueryArg query;
    query.groupID_ = group;
    query.count_ = 10;
    GroupFileQueryAck listing = bob.request<GroupFileQueryAck>(query);
    // Two and not three, as the failed upload is not counted.
    EXPECT_EQ(listing.recordAmount_, 2u);
    ASSERT_EQ(listing.groupFileList_.size(), 2u);
    // Newest first: notes.txt was uploaded after plan.pdf.
    EXPECT_EQ(listing.groupFileList_[0].fileName_, "notes.txt");
    // 5000000000 does not fit, so the largest signed 32-bit value is given. Plain truncation would
    // give 705032704, a believable but wrong size.
    EXPECT_EQ(listing.groupFileList_[0].fileSize_, 2147483647);
    EXPECT_EQ(listing.groupFileList_[1].fileUrl_, "https://files.example.test/plan.pdf");
    // The key matches part of a file name, so "plan" finds plan.pdf alone.
    query.queryKey_ = "plan";
    EXPECT_EQ(bob.request<GroupFileQueryAck>(query).groupFileList_.size(), 1u);
    // Cleared before paging, since offset 1 would skip the only match. Without a key it skips
    // notes.txt and leaves plan.pdf.
    query.queryKey_.clear();
    query.offset_ = 1;
    query.count_ = 1;
    GroupFileQueryAck second = bob.request<GroupFileQueryAck>(query);
    ASSERT_EQ(second.groupFileList_.size(), 1u);
    EXPECT_EQ(second.groupFileList_[0].fileName_, "plan.pdf");

    // Bob did not upload it and does not manage the group.
    GroupFilePreDeleteArg preDelete;
    preDelete.groupID_ = group;
    preDelete.fileID_ = plan;
    EXPECT_EQ(bob.request<GroupFilePreDeleteAck>(preDelete).errorCode_,
              code(ErrorCode::NotPermitted));
    GroupFileDeleteResultArg remove;
    remove.groupID_ = group;
    remove.fileID_ = plan;
    EXPECT_FALSE(alice.request<GroupFileDeleteResultAck>(remove).result_);  // not announced yet
    // Deleting takes two steps like uploading. The request that was just refused goes through
    // unchanged once the deletion has been announced.
    EXPECT_FALSE(alice.request<GroupFilePreDeleteAck>(preDelete).preDeleteFileID_.empty());
    EXPECT_TRUE(alice.request<GroupFileDeleteResultAck>(remove).result_);
    GroupFileNotify deleted = bob.waitFor<GroupFileNotify>();
    EXPECT_EQ(deleted.opType_, 1);
    EXPECT_EQ(deleted.fileInfo_.fileID_, plan);
    // Back to the first page with room for all, so that the count covers the whole listing again.
    query.offset_ = 0;
    query.count_ = 10;
    EXPECT_EQ(bob.request<GroupFileQueryAck>(query).recordAmount_, 1u);

    Client& dave = loggedIn("dave");
    // An outsider is told that the group is not found, whereas posting a chat message to a group
    // from outside gives NotPermitted.
    EXPECT_EQ(dave.request<GroupFileQueryAck>(query).errorCode_, code(ErrorCode::NotFound));
}

}  // namespace
}  // namespace imserver::test
