// Answers larger than a plain frame: a client of protocol version 2 gets
// them whole (compressed), a client of version 1 gets TooLarge as before.
#include <map>
#include <set>

#include "LargeProfile.h"
#include "RawClient.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

class LargeAnswerTest : public ServerTest {
  protected:
    // The base SetUp has to run first, since seeding goes through server(). Alice's data is in the
    // store before a test connects a client.
    void SetUp() override {
        ServerTest::SetUp();
        server().withStore([](Store& store) { seedLargeProfile(store, "alice", LargeProfile{}); });
    }
};

GetUserProfileArg fullSync() {
    GetUserProfileArg arg;
    arg.isSyncAll_ = true;
    return arg;
}

// Compares records by their JSON text, which covers all that writeObject writes and gives a
// readable difference on failure.
template <class Record>
std::string textOf(const Record& record) {
    ctk::json::JsonUnit out;
    fields::writeObject(record, out);
    return out.toString(false, true, 0);
}

TEST_F(LargeAnswerTest, TheWholeContactListArrivesExactly) {
    const LargeProfile profile;
    Client& alice = loggedIn("alice");
    bool answered = false;
    const GetUserProfileAck ack = alice.request<GetUserProfileAck>(fullSync(), &answered, 60);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(ack.result_);
    // More than one plain frame carries.
    ASSERT_GT(ack.toJson().toString(false, true, 0).size(), imservice::kMaxFrameBody);

    ASSERT_EQ(ack.userList_.size(), std::size_t(profile.users));
    std::map<std::string, const UserInfo*> users;
    for (const UserInfo& user : ack.userList_) users.emplace(user.account_, &user);
    // emplace ignores a key it already has, so a repeated account would make the map smaller than
    // the list. The pointers stay valid because ack outlives the map.
    ASSERT_EQ(users.size(), std::size_t(profile.users));
    for (int i = 0; i < profile.users; ++i) {
        const UserInfo expected = largeProfileUser(i);
        auto it = users.find(expected.account_);
        ASSERT_NE(it, users.end()) << expected.account_;
        ASSERT_EQ(textOf(*it->second), textOf(expected)) << expected.account_;
    }

    ASSERT_EQ(ack.contactList_.size(), std::size_t(profile.contacts));
    // Multisets, because the order of contacts is not promised here, while a lost or doubled entry
    // must still show.
    std::multiset<std::string> contacts, expectedContacts;
    for (ContactInfo contact : ack.contactList_) {
        EXPECT_NE(contact.id_, 0);
        // largeProfileContact() sets neither id_ nor state_, so both are cleared in this copy
        // before the comparison.
        contact.id_ = 0;
        contact.state_.clear();
        contacts.insert(textOf(contact));
    }
    for (int i = 0; i < profile.contacts; ++i)
        expectedContacts.insert(textOf(largeProfileContact(i)));
    // A plain EXPECT_TRUE, so that a mismatch does not print both sets of 20000 records.
    EXPECT_TRUE(contacts == expectedContacts);

    ASSERT_EQ(ack.imGroupList_.size(), std::size_t(profile.groups));
    // One entry per group, as seeding makes the owner its only member.
    EXPECT_EQ(ack.imGroupUserInfoList_.size(), std::size_t(profile.groups));
}

// A client of the first version cannot take the answer in one frame: it is
// refused with TooLarge, in a frame it reads, and the connection goes on.
TEST_F(LargeAnswerTest, AClientOfVersionOneIsToldTheAnswerIsTooLarge) {
    RawClient raw(server().port());
    LoginArg login;
    login.account_ = "alice";
    login.password_ = "alice-pw";
    login.authType_ = 1;
    login.version_ = "test";
    raw.sendMessage(login, 1);
    ASSERT_TRUE(raw.nextOf<LoginAck>()->result_);
    raw.sendMessage(fullSync(), 2);
    // Other frames may come before the answer and are skipped; an empty optional ends the loop and
    // fails the assertion below.
    std::optional<imservice::Frame> frame = raw.next();
    while (frame && frame->type != GetUserProfileAck::kType) frame = raw.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->version, 1);
    EXPECT_EQ(frame->sequence, 2u);
    const GetUserProfileAck ack = decode<GetUserProfileAck>(*frame);
    EXPECT_FALSE(ack.result_);
    EXPECT_EQ(ack.errorCode_, imserver::code(ErrorCode::TooLarge));
    // A further request on the same connection shows that the refusal did not close it.
    raw.sendMessage(GetCurrentUtcTimeArg{}, 3);
    EXPECT_TRUE(raw.nextOf<GetCurrentUtcTimeAck>());
}

}  // namespace
}  // namespace imserver::test
