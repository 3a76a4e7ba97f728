// The chat and short-message record writers in both forms: member names and
// order, the server id written twice (number and decimal text), and what the
// recent-conversation form adds or leaves out.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/chatRecords.h"
#include "ctk/json.h"
#include "engine/recordText.h"
#include "immessage/ChatRecords.h"

namespace {

using recordtext::written;

// Every member holds a value of its own, so a swapped or misnamed member shows.
const immessage::ChatInfo kFilledChat{
    .chatType_ = 4294967295u,
    .sourceFlag_ = 1,
    .contentType_ = 2,
    .utcStamp_ = 1703250000123,
    .origin_ = "alice",
    .target_ = "bob",
    .groupID_ = "g1",
    .content_ = "hi  there",
    .name_ = "Alice",
    .regionID_ = -7,
    .clientChatID_ = -42,
    .serverChatID_ = 81985529216486895,
    .groupName_ = "team",
    .mediaType_ = 3,
    .deliverTime_ = 1703250000456,
    .atUserList_ = {"carol", "dave"},
    .subMsgType_ = 4,
    .solidM_ = "solid",
};

// Left without its closing brace so that each form can add its own end: the history form just "}",
// the conversation form "at_user_list" and then the brace. The text form of the id follows
// "sub_msg_type" and does not stand next to the number.
const std::string kFilledChatText =
    R"({"chat_type":4294967295,"source_flag":1,"content_type":2,"utc_stamp":1703250000123,)"
    R"("origin":"alice","target":"bob","group_id":"g1","content":"hi  there","name":"Alice",)"
    R"("region_id":-7,"client_chat_id":-42,"server_chat_id":81985529216486895,)"
    R"("group_name":"team","media_type":3,"deliver_time":1703250000456,"sub_msg_type":4,)"
    R"("server_chat_id_str":"81985529216486895","solid_m":"solid")";

// An empty chat record apart from its server id, in the history form.
std::string emptyChatText(const std::string& serverId) {
    // The id is passed as text and put in twice unchanged, once bare and once in quotes: "-5"
    // gives "server_chat_id":-5 and "server_chat_id_str":"-5". The closing brace is left to the
    // caller here too.
    return R"({"chat_type":0,"source_flag":0,"content_type":0,"utc_stamp":0,"origin":"",)"
           R"("target":"","group_id":"","content":"","name":"","region_id":0,)"
           R"("client_chat_id":0,"server_chat_id":)" +
           serverId +
           R"(,"group_name":"","media_type":0,"deliver_time":0,"sub_msg_type":0,)"
           R"("server_chat_id_str":")" +
           serverId + R"(","solid_m":"")";
}

// The id is negative, needs more than 32 bits and is odd beyond 2^53, so a writer that went
// through a 32-bit integer or a double would change its digits.
const immessage::SmsInfo kFilledSms{
    .origin_ = "13800000000",
    .target_ = "13900000000",
    .serverMsgID_ = -81985529216486895,
    .clientMsgID_ = "c-1",
    .content_ = "see  you",
    .sendTime_ = "20261222160000",
    .smsType_ = 3,
};

// This is the whole conversation form but for the brace. The history form goes on with the id as
// text.
const std::string kFilledSmsText =
    R"({"origin":"13800000000","target":"13900000000","server_msg_id":-81985529216486895,)"
    R"("client_msg_id":"c-1","content":"see  you","send_time":"20261222160000","sms_type":3)";

TEST(ChatInfoWriter, WritesEveryMemberInOrderWithTheServerIdTwice) {
    struct Row {
        const char* name;
        immessage::ChatInfo chat;
        std::string history;
        std::string conversation;
    };
    // Whole texts are compared, so a missing, extra or reordered member fails as well as a wrong
    // value. The smallest id has no positive counterpart in 64 bits: a writer that negated it
    // before printing the digits would overflow.
    const Row rows[] = {
        {"filled; the history form has no mentioned accounts", kFilledChat, kFilledChatText + "}",
         kFilledChatText + R"(,"at_user_list":[{"account":"carol"},{"account":"dave"}]})"},
        {"empty; id 0 as the text 0", immessage::ChatInfo{}, emptyChatText("0") + "}",
         emptyChatText("0") + R"(,"at_user_list":[]})"},
        {"negative id behind a minus sign", immessage::ChatInfo{.serverChatID_ = -5},
         emptyChatText("-5") + "}", emptyChatText("-5") + R"(,"at_user_list":[]})"},
        {"smallest id",
         immessage::ChatInfo{.serverChatID_ = std::numeric_limits<std::int64_t>::min()},
         emptyChatText("-9223372036854775808") + "}",
         emptyChatText("-9223372036854775808") + R"(,"at_user_list":[]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same record goes through both encoders, so the two texts can differ only by what the
        // forms themselves add or omit.
        EXPECT_EQ(written(row.chat, encodeChatInfo), row.history);
        EXPECT_EQ(written(row.chat, encodeConversationChatInfo), row.conversation);
    }
}

// The extra member is on the other side than for chats: here the history form is the longer one,
// while for chats the conversation form adds the mentioned accounts.
TEST(SmsInfoWriter, WritesEveryMemberInOrderWithTheIdTextOnlyInTheHistoryForm) {
    struct Row {
        const char* name;
        immessage::SmsInfo sms;
        std::string history;
        std::string conversation;
    };
    // Members without a value are still written, numbers as 0 and texts as "", so a reader can
    // count on finding each name.
    const std::string emptyText =
        R"({"origin":"","target":"","server_msg_id":0,"client_msg_id":"","content":"",)"
        R"("send_time":"","sms_type":0)";
    // The negative id keeps its minus sign in the quoted copy, and an id of 0 becomes the text
    // "0", not an empty one.
    const Row rows[] = {
        {"filled, negative id beyond 32 bits", kFilledSms,
         kFilledSmsText + R"(,"server_msg_id_str":"-81985529216486895"})", kFilledSmsText + "}"},
        {"empty", immessage::SmsInfo{}, emptyText + R"(,"server_msg_id_str":"0"})",
         emptyText + "}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(written(row.sms, encodeSmsInfo), row.history);
        EXPECT_EQ(written(row.sms, encodeConversationSmsInfo), row.conversation);
    }
}

}  // namespace
