// Status subscription, detection and publishing.
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// The tests below pass type 1 to start watching the accounts and type 2 to stop.
SubscribeStatus subscription(std::int32_t type, std::vector<std::string> accounts) {
    SubscribeStatus arg;
    arg.subscribeType_ = type;
    arg.accountList_ = std::move(accounts);
    return arg;
}

// The list must hold exactly one entry, so a notice that also carries other accounts fails. With
// desc left out, the description has to be empty too.
bool isStatusOf(const UserStatusListNotify& list, const std::string& account, std::uint32_t status,
                const std::string& desc = "") {
    return list.statusList_.size() == 1 && list.statusList_[0].account_ == account &&
           list.statusList_[0].status_ == status && list.statusList_[0].desc_ == desc;
}

TEST_F(ServerTest, SubscriberSeesCurrentStatusThenEveryChange) {
    Client& alice = loggedIn("alice");
    alice.send(subscription(1, {"bob", "carol"}));
    UserStatusListNotify now = alice.waitFor<UserStatusListNotify>();
    // The first answer lists both accounts in the order asked, even though neither has logged in.
    // Later changes arrive as lists of one.
    ASSERT_EQ(now.statusList_.size(), 2u);
    EXPECT_EQ(now.statusList_[0].account_, "bob");
    EXPECT_EQ(now.statusList_[0].status_, 0u);
    EXPECT_EQ(now.statusList_[1].account_, "carol");

    Client& bob = loggedIn("bob");
    EXPECT_TRUE(isStatusOf(alice.waitFor<UserStatusListNotify>(), "bob", 1));

    ChangeUserStatus busy;
    busy.status_ = 3;
    busy.desc_ = "in a meeting";
    bob.send(busy);
    EXPECT_TRUE(isStatusOf(alice.waitFor<UserStatusListNotify>(), "bob", 3, "in a meeting"));

    bob.send(LogoutArg{});
    // The default empty desc matters here: after the logout the text "in a meeting" must be gone
    // along with status 3.
    EXPECT_TRUE(isStatusOf(alice.waitFor<UserStatusListNotify>(), "bob", 0));
    // Bob never asked, so he hears nothing of alice.
    EXPECT_FALSE(bob.has<UserStatusListNotify>());
}

TEST_F(ServerTest, ClosedConnectionIsAnnouncedAsOffline) {
    Client& alice = loggedIn("alice");
    // The test owns this client itself, so that it can destroy it midway with carol.reset(). No
    // LogoutArg is sent by the test, so the offline notice has to come from the connection going
    // away.
    auto carol = std::make_unique<Client>(server().port());
    carol->loginOk("carol", "carol-pw");
    alice.send(subscription(1, {"carol"}));
    EXPECT_TRUE(isStatusOf(alice.waitFor<UserStatusListNotify>(), "carol", 1));
    carol.reset();
    EXPECT_TRUE(isStatusOf(alice.waitFor<UserStatusListNotify>(), "carol", 0));
}

TEST_F(ServerTest, UnsubscribedWatcherHearsNoMore) {
    Client& alice = loggedIn("alice");
    alice.send(subscription(1, {"bob"}));
    // Takes the answer to the subscription off the queue; otherwise the last check would find this
    // list and fail.
    alice.waitFor<UserStatusListNotify>();
    alice.send(subscription(2, {"bob"}));
    // bob logs in over another connection, so nothing else orders his login after the
    // unsubscription. Without this step the server could see the login first and rightly notify
    // alice.
    alice.sync();
    loggedIn("bob");
    EXPECT_FALSE(alice.has<UserStatusListNotify>());
}

TEST_F(ServerTest, DetectionAnswersOnceWithoutSubscribing) {
    Client& alice = loggedIn("alice");
    loggedIn("carol");
    DetectUserStatus detect;
    detect.accountList_ = {"carol", "dave"};
    alice.send(detect);
    UserStatusListNotify answer = alice.waitFor<UserStatusListNotify>();
    ASSERT_EQ(answer.statusList_.size(), 2u);
    EXPECT_EQ(answer.statusList_[0].status_, 1u);
    EXPECT_EQ(answer.statusList_[1].status_, 0u);
    // dave was in the detected list and offline, so his login is the very change a subscription
    // left behind by the detection would report.
    loggedIn("dave");
    EXPECT_FALSE(alice.has<UserStatusListNotify>());
}

}  // namespace
}  // namespace imserver::test
