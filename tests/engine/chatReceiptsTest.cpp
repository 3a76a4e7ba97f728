// Receipts for the chats handed to the host: sent once the host took their
// texts, never before; a chat the server sends again is left out of what the
// host gets when this process handed it over already (and receipted again
// when it was taken); the texts the host gets are those of the chat
// messages themselves, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "immessage/Messaging.h"
#include "immessage/Notifications.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

immessage::ChatInfo chat(std::int64_t serverId, const std::string& content) {
    immessage::ChatInfo info;
    info.origin_ = "alice";
    info.target_ = "bob";
    info.content_ = content;
    info.serverChatID_ = serverId;
    return info;
}

std::string textOf(const char* event, unsigned notify, const immessage::BaseMessage& message) {
    return std::string(R"({"description":")") + event + R"(","notify":)" + std::to_string(notify) +
           R"(,"param":)" + message.toJson().toString() + "}";
}

std::string chatText(const immessage::ChatMessageNotify& message) {
    return textOf("IM_E_EVENT_IM_CODECHAT_NOTIFY", 163875, message);
}
std::string listText(const immessage::ChatListNotify& message) {
    return textOf("IM_E_EVENT_IM_CHATLIST_NOTIFY", 163876, message);
}

class ChatReceiptsTest : public EngineFixture {
  protected:
    // The server ids of every receipt sent so far, in order.
    std::vector<std::vector<std::int64_t>> receipts() {
        std::vector<std::vector<std::int64_t>> ids;
        for (const auto& call : backend().sent()) {
            if (const auto* receipt = call.as<immessage::ChatReceiptNotify>()) {
                ids.push_back(receipt->serverChatIDs_);
            }
        }
        return ids;
    }
};

TEST_F(ChatReceiptsTest, AChatIsReceiptedOnceTheHostTookItsText) {
    immessage::ChatMessageNotify live;
    live.chatInfo_ = chat(41, "hello");
    deliver(live);
    EXPECT_THAT(receipts(), IsEmpty()) << "receipted before the host took it";
    EXPECT_THAT(collect(), ElementsAre(chatText(live)));
    EXPECT_THAT(receipts(), ElementsAre(ElementsAre(41)));

    immessage::ChatListNotify offline;
    offline.chatList_ = {chat(42, "one"), chat(43, "two")};
    offline.isLast_ = true;
    deliver(offline);
    EXPECT_THAT(collect(), ElementsAre(listText(offline)));
    EXPECT_THAT(receipts(), ElementsAre(ElementsAre(41), ElementsAre(42, 43)));
}

TEST_F(ChatReceiptsTest, ChatsSentAgainReachTheHostOnceAsAChatList) {
    immessage::ChatMessageNotify live;
    live.chatInfo_ = chat(51, "taken");
    deliver(live);
    ASSERT_EQ(collect().size(), 1u);
    immessage::ChatMessageNotify waiting;
    waiting.chatInfo_ = chat(52, "not taken yet");
    deliver(waiting);  // queued, the host has not taken it

    // Sent again at a login: 51 (taken, receipt lost), 52 (queued), 53 (new).
    immessage::ChatResendNotify again;
    again.chatList_ = {chat(51, "taken"), chat(52, "not taken yet"), chat(53, "new")};
    again.isLast_ = true;
    deliver(again);
    immessage::ChatListNotify expected;
    expected.chatList_ = {chat(53, "new")};
    expected.isLast_ = true;
    EXPECT_THAT(collect(), ElementsAre(chatText(waiting), listText(expected)));
    // 51 again at once (it was taken), then 52 and 53 as the host took them.
    EXPECT_THAT(receipts(),
                ElementsAre(ElementsAre(51), ElementsAre(51), ElementsAre(52), ElementsAre(53)));

    // A list sent again that is all new reads as the chat list it stands for.
    immessage::ChatResendNotify fresh;
    fresh.chatList_ = {chat(54, "also new")};
    deliver(fresh);
    immessage::ChatListNotify same;
    same.chatList_ = fresh.chatList_;
    EXPECT_THAT(collect(), ElementsAre(listText(same)));
    // And one all handed over already gives the host nothing.
    deliver(fresh);
    EXPECT_THAT(collect(), IsEmpty());
}

TEST_F(ChatReceiptsTest, ATextTheFullQueueRefusedIsNotReceipted) {
    // The host takes nothing: the outbound queue fills up, the last chat is
    // refused, and only what was queued is receipted once taken.
    const std::uint32_t capacity = MsgQueues::kCapacity;
    for (std::uint32_t i = 1; i <= capacity + 1; ++i) {
        immessage::ChatMessageNotify live;
        live.chatInfo_ = chat(std::int64_t(i), "c");
        deliver(live);
    }
    EXPECT_EQ(collect().size(), capacity);
    std::size_t receipted = 0;
    bool refusedOne = false;
    for (const auto& ids : receipts()) {
        receipted += ids.size();
        for (std::int64_t id : ids) refusedOne = refusedOne || id == std::int64_t(capacity) + 1;
    }
    EXPECT_EQ(receipted, capacity);
    EXPECT_FALSE(refusedOne);
}

}  // namespace
