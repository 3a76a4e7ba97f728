// Recent conversations, mute, conferences, system addresses, linkage,
// push registration, performance reports and the dispatch switch.
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// The content doubles as the local message id, and the wait ends on the acknowledgement that
// carries it. Each message has therefore been answered before the next is sent, which keeps the
// order of chats fixed even when they come from different clients.
void chat(Client& from, const std::string& to, const std::string& content) {
    SendIMArg arg;
    arg.chatType_ = 0;
    arg.target_ = to;
    arg.content_ = content;
    arg.localMsgID_ = content;
    from.send(arg);
    from.waitFor<MessageSendAckNotify>(
        [&](const MessageSendAckNotify& r) { return r.localMsgID_ == content; });
}

// Asks for up to ten conversations and keeps the server's order. A set topState_ becomes a
// trailing "*", so one comparison checks order and pins together: a pinned bob reads "bob*".
std::vector<std::string> conversationIds(Client& client) {
    GetRecentConversationArg arg;
    arg.count_ = 10;
    GetRecentConversationAck ack = client.request<GetRecentConversationAck>(arg);
    std::vector<std::string> ids;
    for (const RecentConversationInfo& c : ack.conversationList_) {
        ids.push_back(c.id_ + (c.topState_ ? "*" : ""));
    }
    return ids;
}

// Messages in both directions belong to one conversation. Alice wrote to bob first and to carol
// second, yet bob's reply "three" is the newest message of all and lifts his conversation above
// carol's.
TEST_F(ServerTest, RecentConversationsComeFromTheMessagesNewestFirst) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    chat(alice, "bob", "one");
    chat(alice, "carol", "two");
    chat(bob, "alice", "three");
    EXPECT_EQ(conversationIds(alice), (std::vector<std::string>{"bob", "carol"}));

    // A count of 1 cuts the list after the newest conversation. Its entry carries the display name
    // rather than the account, and the text of the last message; it is unread because that message
    // came from bob and alice has not reported reading it.
    GetRecentConversationArg arg;
    arg.count_ = 1;
    GetRecentConversationAck ack = alice.request<GetRecentConversationAck>(arg);
    ASSERT_EQ(ack.conversationList_.size(), 1u);
    const RecentConversationInfo& latest = ack.conversationList_[0];
    EXPECT_EQ(latest.type_, 0u);
    EXPECT_EQ(latest.name_, "Bob Li");
    EXPECT_EQ(latest.chatInfo_.content_, "three");
    EXPECT_FALSE(latest.isRead_);
    EXPECT_GT(ack.timeStamp_, 0);
}

TEST_F(ServerTest, PinnedConversationsLeadTheList) {
    Client& alice = loggedIn("alice");
    chat(alice, "bob", "one");
    chat(alice, "carol", "two");
    chat(alice, "dave", "three");

    // By message order alone the list would be dave, carol, bob. The pin takes bob from the last
    // place to the first and leaves the other two as they were.
    TopRecentConversationArg pin;
    pin.conversationList_ = {{"bob", 0}};
    pin.operateType_ = 1;
    pin.operateTime_ = 123;
    EXPECT_TRUE(alice.request<TopRecentConversationAck>(pin).result_);
    EXPECT_EQ(conversationIds(alice), (std::vector<std::string>{"bob*", "dave", "carol"}));

    // Type 2 takes the pin off again, and bob falls back to the place his old message gives him.
    pin.operateType_ = 2;
    EXPECT_TRUE(alice.request<TopRecentConversationAck>(pin).result_);
    EXPECT_EQ(conversationIds(alice), (std::vector<std::string>{"dave", "carol", "bob"}));
    // A type that is neither 1 nor 2 is refused in the answer.
    pin.operateType_ = 7;
    EXPECT_FALSE(alice.request<TopRecentConversationAck>(pin).result_);
}

// Both sessions belong to alice and differ in the second argument of loggedIn. The session that
// pinned learns the result from its acknowledgement, so only the other one is to get the notice,
// with the operation's type and time passed on unchanged.
TEST_F(ServerTest, PinIsAnnouncedToTheUsersOtherDevices) {
    Client& desktop = loggedIn("alice", 0);
    Client& phone = loggedIn("alice", 1);
    Client& bob = loggedIn("bob");
    chat(desktop, "bob", "one");
    TopRecentConversationArg pin;
    pin.conversationList_ = {{"bob", 0}};
    pin.operateType_ = 1;
    pin.operateTime_ = 77;
    EXPECT_TRUE(desktop.request<TopRecentConversationAck>(pin).result_);
    TopRecentConversationNotify notice = phone.waitFor<TopRecentConversationNotify>();
    ASSERT_EQ(notice.conversationList_.size(), 1u);
    EXPECT_EQ(notice.conversationList_[0].conversationID_, "bob");
    EXPECT_EQ(notice.operateType_, 1u);
    EXPECT_EQ(notice.operateTime_, 77);
    EXPECT_FALSE(desktop.has<TopRecentConversationNotify>());
    EXPECT_FALSE(bob.has<TopRecentConversationNotify>());
    // Both devices see the pin.
    EXPECT_EQ(conversationIds(phone), std::vector<std::string>{"bob*"});
}

TEST_F(ServerTest, DeletedConversationReturnsWithTheNextMessage) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    chat(alice, "bob", "one");
    chat(alice, "carol", "two");
    // Deleting takes the conversation off alice's list only. The message "one" can still be
    // queried afterwards, and bob's next message puts the conversation back, ahead of carol's.
    DelRecentConversationArg remove;
    remove.conversationID_ = "bob";
    EXPECT_TRUE(alice.request<DelRecentConversationAck>(remove).result_);
    EXPECT_EQ(conversationIds(alice), std::vector<std::string>{"carol"});
    // The history itself stays.
    QueryHistoryMessageArg query;
    query.sender_ = "bob";
    query.count_ = 10;
    EXPECT_EQ(alice.request<QueryHistoryMessageAck>(query).chatList_.size(), 1u);
    chat(bob, "alice", "back");
    EXPECT_EQ(conversationIds(alice), (std::vector<std::string>{"bob", "carol"}));

    // An id that matches no conversation is reported as NotFound, not taken for a successful
    // delete.
    remove.conversationID_ = "nobody";
    EXPECT_EQ(alice.request<DelRecentConversationAck>(remove).errorCode_,
              code(ErrorCode::NotFound));
    // With isDelAll_ set the request succeeds although conversationID_ still says "nobody": the
    // flag overrides the id, and the whole list goes.
    remove.isDelAll_ = 1;
    EXPECT_TRUE(alice.request<DelRecentConversationAck>(remove).result_);
    EXPECT_TRUE(conversationIds(alice).empty());
}

// Alice changes each value and bob then reads his own, which must still be the default: "0" for
// the mute flag and 0 for linkage.
TEST_F(ServerTest, MuteFlagAndLinkageStatusAreKeptPerUser) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    EXPECT_EQ(alice.request<GetMuteForMobileAck>(GetMuteForMobileArg{}).muteFlag_, "0");
    SetMuteForMobileArg mute;
    mute.muteFlag_ = "1";
    EXPECT_TRUE(alice.request<SetMuteForMobileAck>(mute).result_);
    EXPECT_EQ(alice.request<GetMuteForMobileAck>(GetMuteForMobileArg{}).muteFlag_, "1");
    EXPECT_EQ(bob.request<GetMuteForMobileAck>(GetMuteForMobileArg{}).muteFlag_, "0");

    SetLinkageStatusArg linkage;
    linkage.isLinkage_ = 1;
    // Setting the linkage status is sent without waiting for an answer. The read that follows on
    // the same connection has to see the new value, so the test relies on one client's requests
    // taking effect in order.
    alice.send(linkage);
    EXPECT_EQ(alice.request<GetLinkageStatusAck>(GetLinkageStatusArg{}).isLinkage_, 1);
    EXPECT_EQ(bob.request<GetLinkageStatusAck>(GetLinkageStatusArg{}).isLinkage_, 0);
}

// Pages count from 1. With one conference a page, alice's two fall on pages 1 and 2, while
// totalCount_ gives the number over all pages, not the size of the page returned.
TEST_F(ServerTest, ConferenceListPagesTheUsersConferences) {
    Client& alice = loggedIn("alice");
    GetConferenceListArg arg;
    arg.count_ = 1;
    arg.pageNo_ = 1;
    GetConferenceListAck first = alice.request<GetConferenceListAck>(arg);
    EXPECT_TRUE(first.result_);
    EXPECT_EQ(first.totalCount_, 2);
    ASSERT_EQ(first.conferenceList_.size(), 1u);
    EXPECT_EQ(first.conferenceList_[0].subject_, "Weekly sync");
    ASSERT_EQ(first.conferenceList_[0].attendees_.size(), 2u);
    EXPECT_EQ(first.conferenceList_[0].attendees_[1].name_, "Bob Li");
    arg.pageNo_ = 2;
    EXPECT_EQ(alice.request<GetConferenceListAck>(arg).conferenceList_[0].id_, "conf-2");
    // Dave has no conferences, so his total is 0 even though the reused request still asks for
    // page 2.
    Client& dave = loggedIn("dave");
    EXPECT_EQ(dave.request<GetConferenceListAck>(arg).totalCount_, 0);
}

// Starts a server of its own instead of using the fixture, because the addresses have to be in the
// configuration before the server starts.
TEST(ServerSettings, SystemUrlsComeFromTheConfiguration) {
    ServerConfig config;
    config.sysUrls = {"https://a.example.test", "https://b.example.test"};
    auto server = startServer(":memory:", true, config);
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    // The answer comes as a SysUrlNotify, so it is awaited by its type after a plain send.
    alice.send(GetSysUrlArg{});
    SysUrlNotify answer = alice.waitFor<SysUrlNotify>();
    EXPECT_EQ(answer.resultCode_, 0);
    EXPECT_EQ(answer.urlList_, config.sysUrls);
}

TEST_F(ServerTest, PushRegistrationIsStoredForTheUser) {
    Client& alice = loggedIn("alice");
    RegisterPushArg arg;
    arg.user_ = "alice";
    arg.deviceToken_ = "device-1";
    arg.pushType_ = 2;
    RegisterPushAck ack = alice.request<RegisterPushAck>(arg);
    EXPECT_TRUE(ack.result_);
    EXPECT_EQ(ack.retCode_, 0);
    // An empty device token is invalid, and a token registered under another user's account is not
    // permitted. Both refusals are reported in retCode_.
    arg.deviceToken_.clear();
    EXPECT_EQ(alice.request<RegisterPushAck>(arg).retCode_, code(ErrorCode::InvalidRequest));
    arg.deviceToken_ = "device-2";
    arg.user_ = "bob";
    EXPECT_EQ(alice.request<RegisterPushAck>(arg).retCode_, code(ErrorCode::NotPermitted));
    // The refused requests must leave no row: alice keeps the one from her valid request, and bob
    // has none.
    server().withStore([](Store& store) {
        EXPECT_EQ(store.pushRegistrationCount("alice"), 1);
        EXPECT_EQ(store.pushRegistrationCount("bob"), 0);
    });
}

// The report claims bob as its sender, but the rows must count for alice, whose session sent it.
// One report with two entries makes two rows.
TEST_F(ServerTest, PerformanceReportsAreStoredAsTheSendersWhateverTheyName) {
    Client& alice = loggedIn("alice");
    ClientPerformanceDataReport report;
    report.sender_ = "bob";
    report.reportList_ = {{1, R"({"cpu":3})"}, {2, R"({"rtt":40})"}};
    alice.send(report);
    // The report has no acknowledgement to wait for, so the client syncs with the server before
    // the test looks into the store directly.
    alice.sync();
    server().withStore([](Store& store) {
        EXPECT_EQ(store.performanceReportCount("alice"), 2);
        EXPECT_EQ(store.performanceReportCount("bob"), 0);
    });
}

TEST_F(ServerTest, DispatchSwitchCopiesOwnMessagesToADevice) {
    Client& desktop = loggedIn("alice", 0);
    Client& phone = loggedIn("alice", 1);
    loggedIn("bob");
    chat(desktop, "bob", "before the switch");
    // Until a device asks for them, it gets no copies of what its own user sends elsewhere.
    EXPECT_FALSE(phone.has<ChatMessageNotify>());

    DispatchMessageNotify on;
    on.isDispatch_ = true;
    phone.send(on);
    // The switch and the next chat travel on different connections, so nothing orders them by
    // itself. Without this sync the chat could be handled before the switch is on.
    phone.sync();
    chat(desktop, "bob", "after the switch");
    ChatMessageNotify copy = phone.waitFor<ChatMessageNotify>();
    EXPECT_EQ(copy.chatInfo_.content_, "after the switch");
    // The origin is the phone's own user, which tells this copy of a sent message from a received
    // one.
    EXPECT_EQ(copy.chatInfo_.origin_, "alice");
    // Never echoed to the session that sent it.
    EXPECT_FALSE(desktop.has<ChatMessageNotify>());
}

}  // namespace
}  // namespace imserver::test
