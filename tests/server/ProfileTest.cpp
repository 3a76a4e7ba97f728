// User look-ups, the user's own record, avatars, the service profile, the
// directory and the address book.
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

// Keeps the order and any duplicates of the list, so comparing the result also checks sorting and
// paging.
std::vector<std::string> accountsOf(const std::vector<UserInfo>& users) {
    std::vector<std::string> accounts;
    for (const UserInfo& user : users) accounts.push_back(user.account_);
    return accounts;
}

TEST_F(ServerTest, UserInfoByAccountOrStaffId) {
    Client& alice = loggedIn("alice");
    struct Row {
        const char* name;
        std::string account;
        std::int64_t staffId;
        bool found;
        const char* expectedName;
    };
    // Each row fills one key and leaves the other at its unset value, 0 or an empty account. The
    // staff id is therefore used when the account is empty.
    const Row rows[] = {
        {"by account", "carol", 0, true, "Carol Wang"},
        {"by staff id", "", 1002, true, "Bob Li"},
        {"unknown account", "nobody", 0, false, ""},
        {"unknown staff id", "", 42, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GetUserInfoArg arg;
        arg.account_ = row.account;
        arg.staffID_ = row.staffId;
        GetUserInfoAck ack = alice.request<GetUserInfoAck>(arg);
        EXPECT_EQ(ack.result_, row.found);
        EXPECT_EQ(ack.errorCode_, row.found ? 0 : code(ErrorCode::NotFound));
        EXPECT_EQ(ack.userInfo_.name_, row.expectedName);
    }
    GetUserInfoArg arg;
    arg.account_ = "bob";
    UserInfo bob = alice.request<GetUserInfoAck>(arg).userInfo_;
    EXPECT_EQ(bob.deptID_, "10");
    EXPECT_EQ(bob.deptNameEn_, "Engineering");
    EXPECT_EQ(bob.mobile_, "555-0102");
}

TEST_F(ServerTest, UserSearchMatchesAccountNameAndDetails) {
    Client& alice = loggedIn("alice");
    struct Row {
        const char* name;
        const char* key;
        std::vector<std::string> expected;
    };
    // "555-020" finds carol and dave but not bob, whose number is 555-0102. A "%" passed on as a
    // LIKE wildcard would match everyone; taken literally it matches nobody, and an empty result
    // still counts as success.
    const Row rows[] = {
        {"account", "carol", {"carol"}},
        {"part of a name", "Wang", {"carol"}},
        {"phone number", "555-020", {"carol", "dave"}},
        {"percent sign is literal", "%", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QueryUserInfoArg arg;
        arg.key_ = row.key;
        QueryUserInfoAck ack = alice.request<QueryUserInfoAck>(arg);
        EXPECT_TRUE(ack.result_);
        EXPECT_EQ(accountsOf(ack.userList_), row.expected);
    }
}

// Friendship counts in one direction here: bob adds alice, so bob is told when alice changes.
// Alice does not have to add him.
TEST_F(ServerTest, OwnRecordChangeGoesToThoseWhoHoldTheUserAsFriend) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    Client& carol = loggedIn("carol");
    AddFriendArg befriend;
    befriend.account_ = "alice";
    befriend.displayName_ = "Al";
    ASSERT_TRUE(bob.request<AddFriendAck>(befriend).result_);

    // One request mixes fields the user may change with fields she may not. The name and signature
    // are taken, while staff id 9999 and department 20 are dropped without failing the rest, so
    // the notice still shows 1001 and 10.
    SetUserInfoArg change;
    change.account_ = "alice";
    change.name_ = "Alice C.";
    change.signature_ = "on holiday";
    change.staffID_ = 9999;  // identity is not the client's to change
    change.deptID_ = "20";
    alice.send(change);
    UserInfoChangeNotify notice = bob.waitFor<UserInfoChangeNotify>();
    EXPECT_EQ(notice.account_, "alice");
    EXPECT_EQ(notice.userInfo_.name_, "Alice C.");
    EXPECT_EQ(notice.userInfo_.signature_, "on holiday");
    EXPECT_EQ(notice.userInfo_.staffID_, 1001);
    EXPECT_EQ(notice.userInfo_.deptID_, "10");
    // carol is logged in as well but has not added alice, so she gets no notice. Her look-up below
    // still returns the new name, which shows that the change was stored and not just announced.
    EXPECT_FALSE(carol.has<UserInfoChangeNotify>());

    GetUserInfoArg arg;
    arg.account_ = "alice";
    EXPECT_EQ(carol.request<GetUserInfoAck>(arg).userInfo_.name_, "Alice C.");

    // Nobody changes another user's record.
    SetUserInfoArg foreign = change;
    foreign.account_ = "carol";
    foreign.name_ = "hijacked";
    alice.send(foreign);
    // The foreign change is sent without waiting for an answer. This look-up follows it on the
    // same connection, so it comes after the attempt and must still show the old name.
    arg.account_ = "carol";
    EXPECT_EQ(alice.request<GetUserInfoAck>(arg).userInfo_.name_, "Carol Wang");
}

TEST_F(ServerTest, AvatarUploadIsServedBackAndAnnounced) {
    Client& alice = loggedIn("alice");
    Client& bob = loggedIn("bob");
    AddFriendArg befriend;
    befriend.account_ = "alice";
    befriend.displayName_ = "Al";
    // Waiting for the answer makes sure the friendship exists before the upload; otherwise the
    // notice to bob could be missed.
    bob.request<AddFriendAck>(befriend);

    SetImageArg upload;
    upload.data_ = "AAEC/w==";                                 // the bytes 00 01 02 ff
    // The text is 8 characters long, so the announced length is 108. The server must use the 8
    // that are there, and the image comes back as 4 decoded bytes.
    upload.length_ = std::int32_t(upload.data_.size()) + 100;  // longer than the text: capped
    EXPECT_TRUE(alice.request<SetImageAck>(upload).result_);
    // bob learns the new image id only from the notice, and then fetches the image with it.
    std::string imageId = bob.waitFor<UserInfoChangeNotify>().userInfo_.imageID_;
    ASSERT_FALSE(imageId.empty());

    GetImageArg fetch;
    fetch.id_ = imageId;
    GetImageAck image = bob.request<GetImageAck>(fetch);
    EXPECT_TRUE(image.result_);
    // The explicit length 4 is needed because the first byte is zero: a string built from the bare
    // literal would be empty.
    EXPECT_EQ(image.data_.bytes, std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(image.length_, 4u);
    EXPECT_EQ(image.id_, imageId);

    fetch.id_ = "img-none";
    EXPECT_EQ(bob.request<GetImageAck>(fetch).errorCode_, code(ErrorCode::NotFound));
    SetImageArg empty;
    empty.length_ = 0;
    EXPECT_FALSE(alice.request<SetImageAck>(empty).result_);

    // A system image is chosen by its id, with no upload, and the notice passes "12" on unchanged.
    SetSystemImageArg system;
    system.imageID_ = "12";
    alice.send(system);
    EXPECT_EQ(bob.waitFor<UserInfoChangeNotify>().userInfo_.imageID_, "12");
}

// Starts its own server instead of using the ServerTest fixture, because the values under test
// have to be in the configuration before the start. The SIP account is the exception: it is the
// account that logged in.
TEST(ServerProfile, ServiceProfileComesFromTheConfiguration) {
    ServerConfig config;
    config.sipServer = "sip.example.test:5060";
    config.sipDomain = "ims.example.test";
    config.dataConfAddress = "conf.example.test";
    config.profileItems = {{"max_file_size", "10485760"}, {"theme", "dark"}};
    config.sysUrls = {"https://portal.example.test"};
    auto server = startServer(":memory:", true, config);
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    GetServiceProfileArg arg;
    arg.isSyncAll_ = true;
    arg.localIP_ = "127.0.0.1";
    GetServiceProfileAck ack = alice.request<GetServiceProfileAck>(arg);
    EXPECT_TRUE(ack.result_);
    EXPECT_EQ(ack.sipServer_, "sip.example.test:5060");
    EXPECT_EQ(ack.sipIcscfDomainName_, "ims.example.test");
    EXPECT_EQ(ack.sipAccount_, "alice");
    EXPECT_EQ(ack.sipPassword_, "");
    EXPECT_EQ(ack.dataConfAddrList_, std::vector<std::string>{"conf.example.test"});
    // Both lists keep the configured entries: max_file_size is item 0 and theme, with the value
    // "dark", is item 1. Each system URL becomes the address of one server entry.
    ASSERT_EQ(ack.configList_.size(), 2u);
    EXPECT_EQ(ack.configList_[0].name_, "max_file_size");
    EXPECT_EQ(ack.configList_[1].value_, "dark");
    ASSERT_EQ(ack.serverList_.size(), 1u);
    EXPECT_EQ(ack.serverList_[0].address_, "https://portal.example.test");
}

// Asking for department 1 returns its children 10 and 20 but not 1 itself, each with its path from
// the top, such as "Corp/Engineering". A department without children gives an empty list.
TEST_F(ServerTest, DepartmentsListTheChildrenOfOne) {
    Client& alice = loggedIn("alice");
    GetDeptsArg arg;
    arg.deptID_ = 1;
    GetDeptsAck ack = alice.request<GetDeptsAck>(arg);
    ASSERT_EQ(ack.deptList_.size(), 2u);
    EXPECT_EQ(ack.deptList_[0].deptID_, 10);
    EXPECT_EQ(ack.deptList_[0].parentDeptID_, 1);
    EXPECT_EQ(ack.deptList_[0].fullDeptName_, "Corp/Engineering");
    EXPECT_EQ(ack.deptList_[1].deptName_, "Sales");
    arg.deptID_ = 10;
    EXPECT_TRUE(alice.request<GetDeptsAck>(arg).deptList_.empty());
}

TEST_F(ServerTest, AddressBookPagesThroughADepartment) {
    Client& alice = loggedIn("alice");
    struct Row {
        const char* name;
        std::int64_t dept;
        const char* key;
        std::uint32_t orderType;
        std::uint32_t orderModel;
        int offset;
        int count;
        std::vector<std::string> expected;
        int amount;
    };
    // Department 0 means all departments. The amount counts every match before paging: offset 2
    // with count 2 returns carol and dave, yet the amount stays 4. Offset -5 is treated as 0, so
    // count 1 returns carol out of 2 matches.
    const Row rows[] = {
        {"everyone by name", 0, "", 0, 0, 0, 10, {"alice", "bob", "carol", "dave"}, 4},
        {"second page of two", 0, "", 0, 0, 2, 2, {"carol", "dave"}, 4},
        {"one department", 20, "", 0, 0, 0, 10, {"carol", "dave"}, 2},
        {"by account, descending", 10, "", 1, 1, 0, 10, {"bob", "alice"}, 2},
        {"with a key", 0, "Zhao", 0, 0, 0, 10, {"dave"}, 1},
        {"negative offset starts at the first", 20, "", 0, 0, -5, 1, {"carol"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QueryAddressbookArg arg;
        // Asks for the total as well as the page; recordAmount_ is checked against it below.
        arg.isNeedAmount_ = true;
        arg.deptID_ = row.dept;
        arg.queryKey_ = row.key;
        arg.orderType_ = row.orderType;
        arg.orderModel_ = row.orderModel;
        arg.offSet_ = row.offset;
        arg.count_ = row.count;
        QueryAddressbookAck ack = alice.request<QueryAddressbookAck>(arg);
        EXPECT_TRUE(ack.result_);
        EXPECT_EQ(accountsOf(ack.userList_), row.expected);
        EXPECT_EQ(ack.recordAmount_, row.amount);
    }
}

}  // namespace
}  // namespace imserver::test
