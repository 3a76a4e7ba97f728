// Presence and status commands (0x06, 0x14-0x16, 0x3A, 0x48, 0x49, 0x4F)
// through the test backend: their checks, what they send, and their responses.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "imService/commandTable.h"
#include "imService/engineState.h"
#include "immessage/Settings.h"

namespace {

using commandtexts::CheckRow;
using commandtexts::plainResponse;
using commandtexts::refusal;
using commandtexts::request;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds nothing to the fixture and gives the tests their suite name. Each test hands request text
// to run(), compares the returned responses as text and then reads what the backend recorded, so a
// command is judged by what it answers and what it sends.
class PresenceCommands : public EngineFixture {};

// A refused command has to answer with the message of its first failing check and send nothing.
// Requests with two faults show the order: an empty account with no type gives "type is null",
// while an empty account with a valid type gives "account is null". So the test for an empty
// account comes after the one for type.
TEST_F(PresenceCommands, ChecksFailInOrderWithTheirMessages) {
    const char* inputting = "qal_im_notifyiminputting";
    const char* publish = "qal_im_publishstatus";
    const char* linkage = "qal_im_set_linkage_status";
    const char* dispatch = "qal_im_setdispatchmessage";
    // The command numbers are decimal here: 58 is 0x3A, 72 is 0x48 and 79 is 0x4F. A member of the
    // wrong JSON type gets the same message as a missing one. The linkage flag takes no boolean,
    // although the dispatch flag does in the next test.
    const CheckRow rows[] = {
        {"inputting without param", 6, inputting, "null", "account is null"},
        {"inputting without account", 6, inputting, R"({"type":1})", "account is null"},
        {"inputting with a numeric account", 6, inputting, R"({"account":5,"type":1})",
         "account is null"},
        {"inputting with an empty account and no type", 6, inputting, R"({"account":""})",
         "type is null"},
        {"inputting with a text type", 6, inputting, R"({"account":"a","type":"1"})",
         "type is null"},
        {"inputting with an empty account", 6, inputting, R"({"account":"","type":1})",
         "account is null"},
        {"publish without status", 58, publish, R"({"desc":"d"})", "status is null"},
        {"publish with a text status", 58, publish, R"({"status":"1","desc":"d"})",
         "status is null"},
        {"publish without desc", 58, publish, R"({"status":1})", "desc is null"},
        {"publish with a numeric desc", 58, publish, R"({"status":1,"desc":2})", "desc is null"},
        {"linkage without value", 72, linkage, "{}", "is_linkage is null"},
        {"linkage as a boolean", 72, linkage, R"({"is_linkage":true})", "is_linkage is null"},
        {"linkage as a text", 72, linkage, R"({"is_linkage":"1"})", "is_linkage is null"},
        {"dispatch without value", 79, dispatch, "{}", "isdispatch is null"},
        {"dispatch as a text", 79, dispatch, R"({"isdispatch":"true"})", "isdispatch is null"},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        EXPECT_EQ(run(request(row.cmd, row.param)), refusal(row.label, row.cmd, row.reason));
        // Shows that the checks run before any message leaves, since a late check could still give
        // the right refusal text.
        EXPECT_THAT(sentNames(), IsEmpty());
    }
}

TEST_F(PresenceCommands, SendsWhatTheRequestSaysAndAnswersZero) {
    struct Row {
        const char* name;
        int cmd;
        const char* label;
        std::string param;
        const char* sentName;
        const char* sentJson;
    };
    // Five entries of which two are usable. The empty account, the object without an account and
    // the bare number are passed over without failing the request, which leaves "a" and "b" in
    // their order.
    const std::string accounts =
        R"({"account_list":[{"account":"a"},{"account":""},{"name":"x"},7,{"account":"b"}]})";
    // Several rows pin a conversion. A type of -1 goes out as 4294967295, the same 32 bits read as
    // unsigned, and a status of 3.9 is cut to 3, not rounded to 4. Subscribe and unsubscribe share
    // one message and differ only in subscribe_type, 1 or 2. An empty desc is accepted, because
    // only a missing or non-text one is refused.
    const Row rows[] = {
        {"inputting", 6, "qal_im_notifyiminputting", R"({"account":"a","type":2})",
         "Send IMInputNotify", R"({"account":"a","type":2})"},
        {"inputting with a negative type", 6, "qal_im_notifyiminputting",
         R"({"account":"a","type":-1})", "Send IMInputNotify",
         R"({"account":"a","type":4294967295})"},
        {"detect skips empty accounts", 20, "qal_im_detectuserstatus", accounts,
         "Send DetectUserStatus", R"({"account_list":["a","b"]})"},
        {"detect without a list", 20, "qal_im_detectuserstatus", "{}", "Send DetectUserStatus",
         R"({"account_list":[]})"},
        {"detect with a list that is no array", 20, "qal_im_detectuserstatus",
         R"({"account_list":{"account":"a"}})", "Send DetectUserStatus", R"({"account_list":[]})"},
        {"subscribe", 21, "qal_im_subscribeuserstatus", accounts, "Send SubscribeStatus",
         R"({"subscribe_type":1,"account_list":["a","b"]})"},
        {"unsubscribe", 22, "qal_im_unsubscribeuserstatus", accounts, "Send SubscribeStatus",
         R"({"subscribe_type":2,"account_list":["a","b"]})"},
        {"unsubscribe without param", 22, "qal_im_unsubscribeuserstatus", "null",
         "Send SubscribeStatus", R"({"subscribe_type":2,"account_list":[]})"},
        {"publish with an empty desc", 58, "qal_im_publishstatus", R"({"status":1,"desc":""})",
         "Send ChangeUserStatus", R"({"status":1,"desc":""})"},
        {"publish with a fraction", 58, "qal_im_publishstatus", R"({"status":3.9,"desc":"away"})",
         "Send ChangeUserStatus", R"({"status":3,"desc":"away"})"},
        {"linkage", 72, "qal_im_set_linkage_status", R"({"is_linkage":1})",
         "Send SetLinkageStatusArg", R"({"is_linkage":1})"},
        {"dispatch as a non-zero number", 79, "qal_im_setdispatchmessage", R"({"isdispatch":5})",
         "Send DispatchMessageNotify", R"({"is_dispatch":true})"},
        {"dispatch as zero", 79, "qal_im_setdispatchmessage", R"({"isdispatch":0})",
         "Send DispatchMessageNotify", R"({"is_dispatch":false})"},
        {"dispatch as true", 79, "qal_im_setdispatchmessage", R"({"isdispatch":true})",
         "Send DispatchMessageNotify", R"({"is_dispatch":true})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        EXPECT_THAT(run(request(row.cmd, row.param)),
                    ElementsAre(plainResponse(row.label, row.cmd, 0)));
        const auto sent = backend().sent();
        // Stops the test here when nothing was sent, because the next lines index the first entry.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name(), row.sentName);
        // Compared as text, so the order of the members counts as well as their values.
        EXPECT_EQ(sent[0].json, row.sentJson);
    }
}

// With sending set to fail, the message is still recorded and the response still carries 0.
// Callers of publish therefore can't learn from the response whether the service took the status.
TEST_F(PresenceCommands, FireAndForgetIgnoresTheServicesRefusal) {
    backend().setSendResult(false);
    EXPECT_THAT(run(request(58, R"({"status":1,"desc":"d"})")),
                ElementsAre(plainResponse("qal_im_publishstatus", 58, 0)));
    EXPECT_THAT(sentNames(), ElementsAre("Send ChangeUserStatus"));
}

TEST_F(PresenceCommands, LinkageQueryAnswersFromTheAcknowledgement) {
    struct Row {
        const char* name;
        bool answered;  // a script fills the acknowledgement
        // What the script returns, which stands for the outcome of the wait and is separate from
        // the server's own verdict in accepted.
        bool waitResult;
        bool accepted;
        std::int32_t isLinkage;
        int result;
        int reported;
    };
    // The result is 0 only if the wait succeeded and the server accepted. The reported flag is
    // worked out separately: 1 for exactly 1, and 0 for other values such as 2 or -1. It is taken
    // from the acknowledgement even on failure, so a refused answer holding 1 gives result 1 with
    // is_linkage 1.
    const Row rows[] = {
        {"accepted, linked", true, true, true, 1, 0, 1},
        {"accepted, value 2", true, true, true, 2, 0, 0},
        {"accepted, value -1", true, true, true, -1, 0, 0},
        {"refused by the server", true, true, false, 1, 1, 1},
        {"wait failed after the fill", true, false, true, 1, 1, 1},
        {"unanswered", false, false, false, 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        if (row.answered) {
            // The script captures the row by value, so it keeps no reference to the table after
            // this pass of the loop.
            backend().answer<immessage::GetLinkageStatusArg>(
                [row](immessage::GetLinkageStatusAck& ack) {
                    ack.result_ = row.accepted;
                    ack.isLinkage_ = row.isLinkage;
                    return row.waitResult;
                });
        } else {
            backend().leaveUnanswered<immessage::GetLinkageStatusArg>();
        }
        EXPECT_THAT(run(R"({"cmd":73,"sno":1})"),
                    ElementsAre(R"({"description":"qal_im_get_linkage_status","rsp":73,"sno":1,)"
                                R"("result":)" +
                                std::to_string(row.result) + R"(,"param":{"is_linkage":)" +
                                std::to_string(row.reported) + "}}"));
        const auto sent = backend().sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name(), "SendAndWait GetLinkageStatusArg");
        // The query is the one command here that waits for its answer, hence the other name prefix
        // and a timeout. The row without an answer must show the same message and the same 30
        // seconds.
        EXPECT_EQ(sent[0].timeoutSeconds, 30);
    }
}

}  // namespace
