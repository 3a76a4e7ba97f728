// When a chat counts as delivered: for a client of protocol version 3 once
// its receipt named it, for an older one once its frame was written. A
// receiver reads every push, receipts some, and its connection resets; at
// its next login what it never receipted comes again, marked as sent
// before (type 1581), and nothing else does.
#include <thread>

#include "RawClient.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"

namespace imserver::test {
namespace {

using namespace immessage;

std::unique_ptr<RawClient> loggedInRaw(std::uint16_t port, const std::string& account,
                                       std::uint8_t version) {
    auto raw = std::make_unique<RawClient>(port);
    raw->setVersion(version);
    raw->sendMessage(passwordLogin(account), 1);
    auto ack = raw->nextOf<LoginAck>();
    EXPECT_TRUE(ack && ack->result_);
    return raw;
}

// The server ids of the chats that come at a login, in the batches of the
// type given, until the last one; the frames' types on the way.
std::vector<std::int64_t> comingAtLogin(RawClient& raw, std::vector<std::uint32_t>& types) {
    std::vector<std::int64_t> ids;
    raw.sendMessage(GetCurrentUtcTimeArg{}, 99);  // after the batches, or alone
    while (auto frame = raw.next()) {
        if (frame->type == GetCurrentUtcTimeAck::kType) break;
        types.push_back(frame->type);
        std::vector<ChatInfo> chats;
        if (frame->type == ChatListNotify::kType) chats = decode<ChatListNotify>(*frame).chatList_;
        if (frame->type == ChatResendNotify::kType) {
            chats = decode<ChatResendNotify>(*frame).chatList_;
        }
        for (const ChatInfo& chat : chats) ids.push_back(chat.serverChatID_);
    }
    return ids;
}

TEST_F(ServerTest, ChatsCountAsDeliveredOnTheReceiptOfAClientThatSendsThem) {
    struct Row {
        const char* name;
        const char* receiver;
        std::uint8_t version;
        std::size_t receipted;  // of the ten
        std::size_t comeAgain;
        std::uint32_t batchType;
    };
    const Row rows[] = {
        {"version 3, four receipted", "bob", 3, 4, 6, ChatResendNotify::kType},
        {"version 3, all receipted", "carol", 3, 10, 0, 0},
        {"version 2: written is delivered", "dave", 2, 0, 0, 0},
    };
    Client& alice = loggedIn("alice");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto bob = loggedInRaw(server().port(), row.receiver, row.version);
        std::vector<std::int64_t> sent;
        for (int i = 0; i < 10; ++i) {
            SendIMArg arg;
            arg.target_ = row.receiver;
            arg.content_ = std::string(row.name) + " " + std::to_string(i);
            arg.localMsgID_ = arg.content_;
            alice.send(arg);
            sent.push_back(alice
                               .waitFor<MessageSendAckNotify>([&](const MessageSendAckNotify& r) {
                                   return r.localMsgID_ == arg.localMsgID_;
                               })
                               .serverChatID_);
        }
        ChatReceiptNotify receipt;
        for (std::size_t i = 0; i < 10; ++i) {
            auto push = bob->nextOf<ChatMessageNotify>();
            ASSERT_TRUE(push);
            EXPECT_EQ(push->chatInfo_.serverChatID_, sent[i]);
            if (i < row.receipted) receipt.serverChatIDs_.push_back(sent[i]);
        }
        if (!receipt.serverChatIDs_.empty()) bob->sendMessage(receipt, 0);
        // Everything was read (and the reads acknowledged to the server's
        // TCP); the connection resets all the same.
        bob->sendMessage(GetCurrentUtcTimeArg{}, 7);
        ASSERT_TRUE(bob->nextOf<GetCurrentUtcTimeAck>());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bob->reset();

        auto again = loggedInRaw(server().port(), row.receiver, row.version);
        std::vector<std::uint32_t> types;
        std::vector<std::int64_t> ids = comingAtLogin(*again, types);
        std::vector<std::int64_t> expected(
            sent.begin() + std::ptrdiff_t(row.receipted),
            sent.begin() + std::ptrdiff_t(row.receipted) + std::ptrdiff_t(row.comeAgain));
        EXPECT_EQ(ids, expected);
        for (std::uint32_t type : types) EXPECT_EQ(type, row.batchType);
        // Receipted now, they come no more.
        if (!ids.empty()) {
            ChatReceiptNotify late;
            late.serverChatIDs_ = ids;
            again->sendMessage(late, 0);
            again->sendMessage(GetCurrentUtcTimeArg{}, 8);  // the receipt was handled
            ASSERT_TRUE(again->nextOf<GetCurrentUtcTimeAck>());
            again->reset();
            auto third = loggedInRaw(server().port(), row.receiver, row.version);
            types.clear();
            EXPECT_TRUE(comingAtLogin(*third, types).empty());
        }
    }
}

TEST_F(ServerTest, AReceiptNamesAThousandChatsAtMost) {
    auto bob = loggedInRaw(server().port(), "bob", 3);
    ChatReceiptNotify receipt;
    receipt.serverChatIDs_.assign(1001, 1);
    bob->sendMessage(receipt, 0);
    auto refused = bob->nextOf<GeneralNotify>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code_, code(ErrorCode::InvalidRequest));
}

}  // namespace
}  // namespace imserver::test
