// The registry: type ids, names, creation, directions and secrets.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "immessage/Registry.h"

namespace {

using immessage::Direction;

TEST(MessageRegistry, IdsAreUniqueAndEachCreatesItsClass) {
    std::set<std::uint32_t> ids;
    std::set<std::string> names;
    for (const auto& description : immessage::allMessages()) {
        SCOPED_TRACE(description.className);
        // insert reports false in second for a value already in the set, which is how a repeated
        // id or name shows.
        EXPECT_TRUE(ids.insert(description.type).second) << "id used twice: " << description.type;
        EXPECT_TRUE(names.insert(description.className).second);
        const auto message = immessage::createMessage(description.type);
        // Fatal, because the lines below dereference the pointer.
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->type(), description.type);
        EXPECT_STREQ(message->typeName(), description.className);
        EXPECT_STREQ(immessage::messageTypeName(description.type), description.className);
    }
}

TEST(MessageRegistry, UnknownIdsCreateNothing) {
    // The ends of the id range and gaps inside it: 7, for one, lies between HeartbeatReplyNotify
    // (6) and UserStatusNotify (8). An unknown id gives a null message but an empty name, not a
    // null one; the acknowledgement pairs below rely on that.
    for (const std::uint32_t id : {0u, 7u, 999u, 1999u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(immessage::createMessage(id), nullptr);
        EXPECT_STREQ(immessage::messageTypeName(id), "");
    }
}

// The ids the server sends are fixed by the server.
TEST(MessageRegistry, ServerIdsAreTheServers) {
    struct Row {
        std::uint32_t id;
        const char* className;
    };
    const Row rows[] = {
        {5, "LogoutNotify"},
        {6, "HeartbeatReplyNotify"},
        {8, "UserStatusNotify"},
        {12, "SysUrlNotify"},
        {68, "DiscussionGroupNotify"},
        {73, "DiscussionGroupChangeNotify"},
        {101, "MessageSendAckNotify"},
        {102, "PeerInputNotify"},
        {104, "ChatMessageNotify"},
        {105, "SystemBulletinNotify"},
        {106, "AddFriendNotify"},
        {107, "SmsNotify"},
        {108, "KickoutNotify"},
        {109, "GeneralNotify"},
        {110, "FixedGroupChangeNotify"},
        {111, "InviteToFixedGroupNotify"},
        {112, "ApplyJoinFixedGroupNotify"},
        {113, "FixedGroupOwnerInviteResultNotify"},
        {114, "ApplyJoinFixedGroupResultNotify"},
        {115, "LeaveFixedGroupResultNotify"},
        {116, "FixedGroupKickoutNotify"},
        {117, "UserInfoChangeNotify"},
        {138, "ChatListNotify"},
        {141, "UndeliverNotify"},
        {147, "MultiDeviceNotify"},
        {148, "MessageReadNotify"},
        {161, "GroupFileNotify"},
        {172, "WithdrawIMResultNotify"},
        {173, "WithdrawIMNotify"},
        {178, "UserStatusListNotify"},
        {179, "OperationCommandNotify"},
        {190, "TlsStateNotify"},
        {193, "TopRecentConversationNotify"},
        {194, "UserInfoOperationNotify"},
    };
    std::size_t below1000 = 0;
    // Each comparison adds 0 or 1. With as many registered ids below 1000 as there are rows, and
    // each row's id found under its name below, a class cannot take an id in that range without a
    // row here.
    for (const auto& description : immessage::allMessages()) below1000 += description.type < 1000;
    EXPECT_EQ(below1000, std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        EXPECT_STREQ(immessage::messageTypeName(row.id), row.className);
    }
}

TEST(MessageRegistry, DirectionsAndAcknowledgementPairs) {
    struct Row {
        const char* className;
        Direction direction;
        const char* answeredBy;  // request: its acknowledgement
    };
    // The pair GroupFileUploadResultArg and GroupFileUpLoadResultAck differs in more than its
    // ending, so an acknowledgement cannot be found by exchanging Arg for Ack; the registry links
    // the two by id.
    const Row rows[] = {
        {"ConnectArg", Direction::Request, "ConnectAck"},
        {"LoginArg", Direction::Request, "LoginAck"},
        {"GetCurrentUtcTimeArg", Direction::Request, "GetCurrentUtcTimeAck"},
        {"GroupFileUploadResultArg", Direction::Request, "GroupFileUpLoadResultAck"},
        {"Heartbeat", Direction::Request, ""},
        {"LogoutArg", Direction::Request, ""},
        {"KickoutNotify", Direction::Both, ""},
        {"DiscussionGroupNotify", Direction::Both, ""},
        {"LogoutNotify", Direction::ServerPush, ""},
        {"ErrorNotify", Direction::Local, ""},
        {"LoginAck", Direction::Acknowledgement, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        const immessage::MessageDescription* found = nullptr;
        for (const auto& description : immessage::allMessages()) {
            // The address is used after the loop, so allMessages() has to refer to a list that
            // outlives it; a list returned by value would leave found dangling.
            if (std::string(description.className) == row.className) found = &description;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->direction, row.direction);
        // For a class without an acknowledgement, answeredBy must be an id that names no class,
        // which messageTypeName turns into the empty string.
        EXPECT_STREQ(immessage::messageTypeName(found->answeredBy), row.answeredBy);
    }
    // Every acknowledgement answers the request whose id is one below its own.
    for (const auto& description : immessage::allMessages()) {
        if (description.direction != Direction::Acknowledgement) continue;
        SCOPED_TRACE(description.className);
        // A request with id n has its acknowledgement at n + 1, so renumbering one of them alone
        // breaks the pair.
        EXPECT_EQ(description.answers, description.type - 1);
        ASSERT_NE(immessage::createMessage(description.answers), nullptr);
    }
}

TEST(MessageRegistry, ClassesCarryingSecretsAreFlagged) {
    // Checked both ways: a listed class without the flag fails, and so does a flagged class that
    // is not listed. A new class that sets the flag therefore needs its name here.
    const std::set<std::string> secret = {"ConnectArg", "LoginArg", "LoginAck", "RegisterPushArg",
                                          "GetServiceProfileAck"};
    for (const auto& description : immessage::allMessages()) {
        SCOPED_TRACE(description.className);
        EXPECT_EQ(description.carriesSecrets, secret.count(description.className) == 1);
        // The flag can be read from the description and from the message object, and the two must
        // agree.
        EXPECT_EQ(immessage::createMessage(description.type)->carriesSecrets(),
                  description.carriesSecrets);
    }
}

}  // namespace
