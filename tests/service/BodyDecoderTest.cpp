// Turning bodies into messages within bounds: UTF-8 only, one JSON object,
// and no body that stands for far more than its own size. Honest list-heavy
// data passes unchanged.
#include "imservice/BodyDecoder.h"

#include <gtest/gtest.h>

#include <string>

#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "immessage/Users.h"

namespace {

using imservice::BodyError;
using imservice::decodeBody;
using imservice::decodeBudget;

// Each malformed row breaks one rule of UTF-8: C1 BF would be U+007F and F0 8F BF BF would be
// U+FFFF, both spelled longer than needed, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is
// U+110000, one past the highest code point, which F4 8F BF BF still reaches.
TEST(Utf8Check, AcceptsWellFormedTextAndRefusesEveryMalformedForm) {
    struct Row {
        const char* name;
        std::string text;
        bool valid;
    };
    const Row rows[] = {
        {"empty", "", true},
        {"ASCII", "plain text {\"a\":1}", true},
        {"two, three and four bytes", "\xC3\xA9 \xE9\x83\xA8 \xF0\x9F\x98\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"bytes FF FE C0 80", "\xFF\xFE\xC0\x80", false},
        {"lone continuation byte", "a\x80", false},
        {"overlong two bytes", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short at the end", "ok \xE9\x83", false},
        {"lead byte then ASCII", "\xC3(", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(imservice::isUtf8(row.text), row.valid);
    }
}

// Texts of uneven length that differ from record to record: i = 27 with prefix "nick" gives
// "nick27bbbb", four letters (27 % 23) of 'b' (27 % 26 = 1). i must not be negative, as the
// remainder is turned into an unsigned length.
std::string text(const char* prefix, int i) {
    return prefix + std::to_string(i) + std::string(std::size_t(i % 23), char('a' + i % 26));
}

// A profile as a server sends it: 20,000 contacts and 20,000 placements in
// user groups (the smallest records), every member present.
immessage::GetUserProfileAck honestProfile() {
    immessage::GetUserProfileAck ack;
    ack.result_ = true;
    ack.timeStamp_ = "20240103140000";
    for (int i = 0; i < 20000; ++i) {
        immessage::ContactInfo c;
        // Needs more than 32 bits, so an id narrowed on the way through JSON would fail the
        // comparison.
        c.id_ = 5000000000000LL + i;
        c.name_ = text("Contact ", i);
        c.nickName_ = text("nick", i);
        c.birthday_ = "1985-06-15";
        c.corpName_ = text("Corp ", i % 500);
        c.mobile_ = std::to_string(13700000000LL + i);
        c.email_ = text("contact", i) + "@example.org";
        c.state_ = "1";
        ack.contactList_.push_back(c);
        immessage::UserGroupMemberInfo placement;
        // Twenty groups, 7000 to 7019, of 1,000 placements each; every placement points at the
        // contact made in the same pass.
        placement.groupID_ = 7000 + i % 20;
        placement.contactID_ = c.id_;
        placement.state_ = "1";
        ack.userGroupMemberList_.push_back(placement);
    }
    return ack;
}

// A page of 5,000 chat records, the same record type that the refused bodies below fill with empty
// objects. The content mixes ASCII with a three-byte letter, so it also has to get past the UTF-8
// check unharmed.
immessage::QueryHistoryMessageAck honestHistory() {
    immessage::QueryHistoryMessageAck ack;
    ack.result_ = true;
    ack.totalCount_ = 5000;
    for (int i = 0; i < 5000; ++i) {
        immessage::ChatInfo chat;
        chat.chatType_ = 1;
        chat.contentType_ = 1;
        chat.utcStamp_ = 1700000000000LL + i;
        chat.origin_ = text("user", i % 50);
        chat.target_ = "user7";
        chat.content_ = "message \xE9\x83\xA8 " + std::to_string(i);
        chat.name_ = text("Name ", i % 50);
        chat.serverChatID_ = 900000000 + i;
        ack.chatList_.push_back(chat);
    }
    return ack;
}

// Serializes the message, decodes it under the budget its own body size earns, and compares the
// two. The estimate is checked as well, since acceptance must mean that the counted peak stayed
// within that budget.
template <class Message>
void expectPassesUnchanged(const Message& sent) {
    const std::string body = sent.toJson().toString(false, true, 0);
    Message received;
    const imservice::BodyVerdict verdict = decodeBody(body, received, decodeBudget(body.size()));
    // A fatal failure leaves only this helper, so the other profile or history is still tried by
    // the caller.
    ASSERT_TRUE(verdict) << verdict.detail;
    EXPECT_TRUE(received.equals(sent));
    EXPECT_LE(verdict.estimate.peakBytes, decodeBudget(body.size()));
}

TEST(BodyDecoder, HonestListHeavyDataPassesUnchanged) {
    expectPassesUnchanged(honestProfile());
    expectPassesUnchanged(honestHistory());
}

// Empty objects in a list of chat records: each stands for a full record.
std::string emptyRecords(std::size_t count, const char* element = "{}") {
    std::string body = R"({"chat_list":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) body += ',';
        body += element;
    }
    return body + "]}";
}

TEST(BodyDecoder, RefusesBodiesThatAreNotUtf8JsonObjectsOrExpandTooFar) {
    struct Row {
        const char* name;
        std::string body;
        BodyError error;
    };
    // The second row is neither UTF-8 nor JSON, and NotUtf8 is expected: the check covers the
    // whole body, not just its strings, and its verdict comes before the parser's. The last two
    // rows are well-formed JSON, so only their expansion can refuse them; padding to 10 bytes a
    // record does not buy enough budget.
    const Row rows[] = {
        {"content with bytes FF FE C0 80", "{\"content\":\"\xFF\xFE\xC0\x80\"}",
         BodyError::NotUtf8},
        {"overlong slash outside strings", "{\"a\":1\xC0\xAF}", BodyError::NotUtf8},
        {"not JSON", "{\"chat_list\":", BodyError::NotObject},
        // UTF-8, though no JSON: refused by the parser, not by the check.
        {"backslash before a two-byte letter", "{\"a\":\"\\\xC3\xA9\"}", BodyError::NotObject},
        {"an array", "[]", BodyError::NotObject},
        {"300,000 empty chat records", emptyRecords(300000), BodyError::Expands},
        {"padded chat records", emptyRecords(60000, R"({"pad":0})"), BodyError::Expands},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::ChatListNotify message;
        // Set to true beforehand so that a decoder which reset the message before refusing the
        // body would be noticed.
        message.isLast_ = true;
        const imservice::BodyVerdict verdict =
            decodeBody(row.body, message, decodeBudget(row.body.size()));
        EXPECT_EQ(verdict.error, row.error);
        // A refused body leaves the message as it was.
        EXPECT_TRUE(message.chatList_.empty());
        EXPECT_TRUE(message.isLast_);
    }
}

TEST(BodyDecoder, ExpansionBoundIsAMultipleOfTheBodyAndTextsHaveACeiling) {
    EXPECT_EQ(decodeBudget(1000), imservice::kMaxExpansion * 1000 + imservice::kExpansionAllowance);
    imservice::DecodeEstimate estimate;
    // The bound is inclusive: an estimate equal to the budget passes, and one byte more fails.
    estimate.peakBytes = decodeBudget(1000);
    EXPECT_TRUE(imservice::withinBudget(estimate, decodeBudget(1000)));
    estimate.peakBytes += 1;
    EXPECT_FALSE(imservice::withinBudget(estimate, decodeBudget(1000)));
    // With no peak and an unlimited budget, only the ceiling on text can refuse this estimate,
    // which shows that the two limits work independently.
    estimate.peakBytes = 0;
    estimate.textBytes = imservice::kMaxHostText + 1;
    EXPECT_FALSE(imservice::withinBudget(estimate, SIZE_MAX));

    // A message within budget whose text would exceed the ceiling: a body
    // of 64 MiB of string content, decoded with an unlimited budget.
    immessage::ChatListNotify message;
    const std::string body =
        R"({"chat_list":[{"content":")" + std::string(imservice::kMaxHostText, 'x') + R"("}]})";
    // SIZE_MAX rules out the budget as the cause, so Expands here can only come from the text
    // ceiling.
    EXPECT_EQ(decodeBody(body, message, SIZE_MAX).error, BodyError::Expands);
}

}  // namespace
