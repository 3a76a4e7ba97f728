// Discussion-group commands (0x2A-0x35, 0x65) through the test backend:
// every check in its order, what is sent, and the responses built from
// scripted acknowledgements; above all where they differ from the
// fixed-group commands.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "imService/commandTable.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "immessage/Groups.h"

namespace {

using commandtexts::firstMembers;
using commandtexts::request;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected responses and refusals take their label from this table by code, and the last test
// walks it, so a new command of the family belongs here first. Codes 0x31 and 0x32 both leave a
// group and differ in label and in what they answer.
const commandtexts::FamilyTexts kTexts({
    {0x2A, "qal_im_adddiscussiongroup"},
    {0x2B, "qal_im_moddiscussiongroup"},
    {0x2C, "qal_im_deldiscussiongroup"},
    {0x2D, "qal_im_adddiscussiongroupmember"},
    {0x2E, "qal_im_deldiscussiongroupmember"},
    {0x2F, "qal_im_adddiscussiongroupphonemember"},
    {0x30, "qal_im_deldiscussiongroupphonemember"},
    {0x31, "qal_im_leavediscussiongroup"},
    {0x32, "qal_im_leave_discussion_group"},
    {0x33, "qal_im_transferdiscussiongroup"},
    {0x34, "qal_im_set_disgroup_policy"},
    {0x35, "qal_im_send_disgroup_op_message"},
    {0x65, "qal_im_set_discussion_group_member_nick_name"},
});

// One request: how the backend answers it, what must be sent, and the
// response expected.
struct ExchangeRow {
    std::string name;
    int cmd;
    std::string param;
    // Runs after the previous row's answers are cleared, so it has to set up everything the row
    // needs beyond an accepted send.
    std::function<void(imservice::TestBackend&)> script;
    // The kind of call and the message type together, such as "Send DiscussionGroupNotify", so a
    // command that should wait but only sends fails on this text.
    std::string sentName;
    std::string sentJson;
    // The one response the request must give; a second one fails the row as well.
    std::string expected;
};

// Nothing scripted: a wait fails with the acknowledgement left at its
// defaults, a send is accepted.
void unanswered(imservice::TestBackend&) {}

class DiscussionGroupCommands : public EngineFixture {
  protected:
    // Runs each row from a clean script: answers are dropped and sends accepted, then the row's
    // own script is applied, the command run, and the response and the single backend call
    // compared. The order matters, because a script applied before the reset would be wiped.
    void runExchanges(const std::vector<ExchangeRow>& rows) {
        for (const ExchangeRow& row : rows) {
            SCOPED_TRACE(row.name);
            // Without this, a row marked unanswered would get the acknowledgement scripted by an
            // earlier row for the same type.
            backend().clearAnswers();
            backend().setSendResult(true);
            row.script(backend());
            EXPECT_THAT(run(request(row.cmd, row.param)), ElementsAre(row.expected));
            const auto sent = backend().sent();
            // A failure here leaves this helper only, so the remaining rows are skipped but the
            // calling test goes on after its call.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].name(), row.sentName);
            EXPECT_EQ(sent[0].json, row.sentJson);
            // The timeout is checked for waiting calls alone; each of them must use 30 seconds.
            if (sent[0].kind == imservice::TestBackend::CallKind::SendAndWait) {
                EXPECT_EQ(sent[0].timeoutSeconds, 30);
            }
            // Recorded calls would otherwise add up and break the count of one in the next row.
            backend().clear();
        }
    }
};

// Covers refusals only: each row must yield its reason and leave the backend untouched. Fixed rows
// come first, then generated ones that shorten a complete request member by member.
TEST_F(DiscussionGroupCommands, ChecksFailInOrderWithTheirMessages) {
    struct Row {
        std::string name;
        int cmd;
        std::string param;
        std::string reason;
    };
    // Not const, because the generated rows are appended below. For 0x2A the empty checks run
    // owner, manifesto, name, unlike the order of the null checks, and an empty desc isn't
    // refused. For 0x2D the null checks on display name, group id and group name come before the
    // empty checks, and an "accounts" text wins over "account" even when it is empty. 0x2E calls a
    // missing account or a numeric group empty rather than null. 0x30 refuses an empty group id as
    // null.
    std::vector<Row> rows = {
        {"add with empty owner before the other texts", 0x2A,
         R"({"name":"","capacity":1,"manifesto":"","desc":"","owner":""})", "owner is empty"},
        {"add with empty manifesto before the name", 0x2A,
         R"({"name":"","capacity":1,"manifesto":"","desc":"","owner":"o"})", "manifesto is empty"},
        {"add with empty name", 0x2A,
         R"({"name":"","capacity":1,"manifesto":"m","desc":"","owner":"o"})", "name is empty"},
        {"modify with empty id", 0x2B,
         R"({"id":"","name":"","capacity":1,"manifesto":"","desc":""})", "id is empty"},
        {"modify with empty name", 0x2B,
         R"({"id":"g","name":"","capacity":1,"manifesto":"","desc":""})", "name is empty"},
        {"delete without id", 0x2C, R"({"group_id":"g"})", "is is null"},
        {"add member without display name", 0x2D, R"({"accounts":"a"})", "display name is null"},
        {"add member without group", 0x2D, R"({"accounts":"a","display_name":"d"})",
         "group id is null"},
        {"add member without group name", 0x2D,
         R"({"accounts":"a","display_name":"d","group_id":"g"})", "group name is null"},
        {"add member with empty accounts beside an account", 0x2D,
         R"({"accounts":"","account":"a","display_name":"d","group_id":"","group_name":""})",
         "account is empty"},
        {"add member with empty group", 0x2D,
         R"({"account":"a","display_name":"","group_id":"","group_name":""})", "group id is empty"},
        {"add member with empty group name", 0x2D,
         R"({"account":"a","display_name":"","group_id":"g","group_name":""})",
         "group name is empty"},
        {"delete member without anything", 0x2E, "{}", "account is empty"},
        {"delete member without group", 0x2E, R"({"account":"a","group_id":5})",
         "group id is empty"},
        {"add phones without group", 0x2F, R"({"phone_list":[{"phone":"1"}]})", "group id is null"},
        {"add phones with a numeric group", 0x2F, R"({"group_id":5})", "group id is null"},
        {"remove phones with a numeric group", 0x30, R"({"group_id":5})", "group id is null"},
        {"remove phones with empty group", 0x30, R"({"group_id":""})", "group id is null"},
        {"leave without group", 0x31, "{}", "group id is null"},
        {"leave with a numeric group", 0x31, R"({"group_id":1})", "group id is null"},
        {"leave with result without group", 0x32, "{}", "group id is null"},
        {"transfer without anything", 0x33, "{}", "group id is null"},
        {"transfer with empty account", 0x33, R"({"group_id":"g","account":""})",
         "account is null"},
        {"policy missing before the group", 0x34, "{}", "policy is null"},
        {"policy as text", 0x34, R"({"group_id":"g","policy":"1"})", "policy is null"},
        {"policy without group", 0x34, R"({"policy":1})", "group id is null"},
        {"operation with empty group before the type", 0x35, R"({"group_id":""})",
         "group id is null"},
        {"operation without type", 0x35, R"({"group_id":"g","param_list":[]})", "type is null"},
        {"operation with a text type", 0x35, R"({"group_id":"g","type":"1"})", "type is null"},
        {"nickname outside group_info", 0x65, R"({"group_id":"g","nick_name":"n"})",
         "group id is null"},
        {"nickname without nick_name", 0x65, R"({"group_info":{"group_id":"g"}})",
         "nick_name is null"},
    };
    // With member i and every later one missing, member i's message comes.
    const std::vector<std::string> addMembers = {
        R"("name":"n")", R"("capacity":5)", R"("manifesto":"m")", R"("desc":"d")", R"("owner":"o")",
    };
    // Runs parallel to addMembers: entry i is the message for member i, so both lists must keep
    // the same order and length.
    const char* addMessages[] = {"name is null", "capacity is null", "manifesto is null",
                                 "desc is null", "owner is null"};
    // For i = 0 the request has no members and the name is reported; for i = 2 it has name and
    // capacity, so the manifesto is the first one missing.
    for (std::size_t i = 0; i < addMembers.size(); ++i) {
        rows.push_back({std::string("add up to ") + addMessages[i], 0x2A,
                        firstMembers(addMembers, i), addMessages[i]});
    }
    // Modify starts with the id and has no owner; otherwise the members follow the same order as
    // for adding.
    const std::vector<std::string> modifyMembers = {
        R"("id":"g")", R"("name":"n")", R"("capacity":5)", R"("manifesto":"m")", R"("desc":"d")",
    };
    const char* modifyMessages[] = {"id is null", "name is null", "capacity is null",
                                    "manifesto is null", "desc is null"};
    // The complete request is never built, since i stops one short of the full list; with i = 4
    // just desc is missing.
    for (std::size_t i = 0; i < modifyMembers.size(); ++i) {
        rows.push_back({std::string("modify up to ") + modifyMessages[i], 0x2B,
                        firstMembers(modifyMembers, i), modifyMessages[i]});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares the entire outcome of the run, so an extra response beside the refusal fails
        // too.
        EXPECT_EQ(run(request(row.cmd, row.param)), kTexts.refusal(row.cmd, row.reason));
        EXPECT_THAT(sentNames(), IsEmpty());
        backend().clear();
    }
}

// These commands send without waiting and don't pass the outcome on: the response code is 0 even
// when the service turns the message down.
TEST_F(DiscussionGroupCommands, SentCommandsAnswerZeroWhateverTheServiceSays) {
    struct Row {
        const char* name;
        int cmd;
        std::string param;
        std::string sentName;
        std::string sentJson;
    };
    // For 0x2D the sent account comes from "accounts" if that is a text, otherwise from "account";
    // thus "a;b" wins over "x", but the number 3 doesn't. An init_invite_account that is missing
    // or not a text is sent as empty. Phone lists keep elements that are objects with a non-empty
    // "phone" text, in their order: from "2", a bare "3", a numeric 4, an empty array and "1", the
    // phones 2 and 1 remain. A missing list, or one that is no array, gives an empty list and not
    // a refusal.
    const Row rows[] = {
        {"member from accounts", 0x2D,
         R"({"accounts":"a;b","account":"x","display_name":"d","group_id":"g",)"
         R"("group_name":"n","init_invite_account":"i"})",
         "Send AddDiscussionGroupMemberArg",
         R"({"account":"a;b","group_id":"g","group_name":"n","display_name":"d",)"
         R"("init_invite_account":"i"})"},
        {"member from account without accounts", 0x2D,
         R"({"account":"x","display_name":"","group_id":"g","group_name":"n"})",
         "Send AddDiscussionGroupMemberArg",
         R"({"account":"x","group_id":"g","group_name":"n","display_name":"",)"
         R"("init_invite_account":""})"},
        {"member from account when accounts is a number", 0x2D,
         R"({"accounts":3,"account":"x","display_name":"d","group_id":"g","group_name":"n",)"
         R"("init_invite_account":4})",
         "Send AddDiscussionGroupMemberArg",
         R"({"account":"x","group_id":"g","group_name":"n","display_name":"d",)"
         R"("init_invite_account":""})"},
        {"delete member", 0x2E, R"({"account":"a","group_id":"g"})",
         "Send DeleteDiscussionGroupMemberNotify", R"({"account":"a","group_id":"g"})"},
        {"phones: only elements with a phone text", 0x2F,
         R"({"group_id":"g","phone_list":[{"phone":"123"},{"phone":""},{"number":"9"}]})",
         "Send AddDiscussionGroupPhoneMemberNotify", R"({"group_id":"g","phones":["123"]})"},
        {"phones keep their order, odd elements skipped", 0x2F,
         R"({"group_id":"g","phone_list":[{"phone":"2"},"3",{"phone":4},[],{"phone":"1"}]})",
         "Send AddDiscussionGroupPhoneMemberNotify", R"({"group_id":"g","phones":["2","1"]})"},
        {"phones without a list", 0x2F, R"({"group_id":"g"})",
         "Send AddDiscussionGroupPhoneMemberNotify", R"({"group_id":"g","phones":[]})"},
        {"phones with a list that is no array", 0x2F,
         R"({"group_id":"g","phone_list":{"phone":"1"}})",
         "Send AddDiscussionGroupPhoneMemberNotify", R"({"group_id":"g","phones":[]})"},
        // Adding checks only that the group id is a text.
        {"phones with an empty group id", 0x2F, R"({"group_id":"","phone_list":[]})",
         "Send AddDiscussionGroupPhoneMemberNotify", R"({"group_id":"","phones":[]})"},
        {"remove phones", 0x30, R"({"group_id":"g","phone_list":[{"phone":"5"},{"phone":"6"}]})",
         "Send DeleteDiscussionGroupPhoneMemberNotify", R"({"group_id":"g","phones":["5","6"]})"},
        {"transfer", 0x33, R"({"group_id":"g","account":"heir"})",
         "Send TransferDiscussionGroupArg", R"({"account":"heir","group_id":"g"})"},
    };
    // Both passes share the same expectations; the sole change is the send result, which must not
    // show in the response.
    for (bool accepted : {true, false}) {
        backend().setSendResult(accepted);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (accepted ? "" : ", refused by the service"));
            // The plain response is expected with code 0 in the refused pass as well.
            EXPECT_THAT(run(request(row.cmd, row.param)),
                        ElementsAre(kTexts.plainResponse(row.cmd, 0)));
            const auto sent = backend().sent();
            // The send must have happened even when it is refused, so that code 0 isn't reached by
            // skipping it.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].name(), row.sentName);
            EXPECT_EQ(sent[0].json, row.sentJson);
            backend().clear();
        }
    }
}

// The response code follows a different rule per command: adding also looks at the reason,
// deleting and renaming a member look at the result alone, 0x31 ignores the outcome, 0x32 needs a
// successful wait and code 0, and 0x35 reports whether the send was accepted.
TEST_F(DiscussionGroupCommands, ExchangesAnswerByEachCommandsRule) {
    // A capacity of -2 passes the checks, which test that the member is there and not its range.
    const std::string addParam =
        R"({"name":"n","capacity":-2,"manifesto":"m","desc":"d","owner":"o"})";
    // The owner moves ahead of the manifesto compared with the request, and cross_corp_group is
    // sent as 0 when the request doesn't give it.
    const std::string addSent =
        R"({"name":"n","capacity":-2,"owner":"o","manifesto":"m","desc":"d",)"
        R"("cross_corp_group":0})";
    // Builds a script for an answered add. Both lambdas capture by value because they run later,
    // when the parameters of this call are gone.
    auto addAck = [](bool result, std::uint32_t reason) {
        return [result, reason](imservice::TestBackend& b) {
            b.answer<immessage::AddDiscussionGroupArg>(
                [result, reason](immessage::AddDiscussionGroupAck& ack) {
                    ack.result_ = result;
                    ack.reason_ = reason;
                    // Set for refusals too, and the response still carries it; only the unanswered
                    // row shows an empty id.
                    ack.id_ = "d1";
                });
        };
    };
    // Separates three things that 0x32 must not mix up: whether the wait succeeded, the
    // acknowledgement's own result, and its result code.
    auto leaveAck = [](bool waited, bool result, std::int32_t code) {
        return [waited, result, code](imservice::TestBackend& b) {
            b.answer<immessage::LeaveDiscussionGroupArg>(
                [waited, result, code](immessage::LeaveDiscussionGroupAck& ack) {
                    ack.result_ = result;
                    ack.resultCode_ = code;
                    ack.target_ = "me";
                    // Differs from the "g" of the request, so the response can be seen to take the
                    // group from the acknowledgement.
                    ack.groupID_ = "g2";
                    // The largest unsigned 32-bit value; written as signed it would appear as -1.
                    ack.flag_ = 4294967295u;
                    ack.groupType_ = 3;
                    // Decides whether the wait counts as successful. The fields above are filled
                    // in either case, so a failed wait can still carry a code and a target, which
                    // 0x32 writes out.
                    return waited;
                });
        };
    };
    const std::string leaveSent = R"({"group_id":"g"})";
    // Adding succeeds only with a true result and reason 0; a true result with reason 7 gives code
    // 1 and "result":0. A cross_corp_group of 300 keeps its low byte, 300 - 256 = 44. In 0x32 the
    // body's "result" is 0 for code 0 and 1 otherwise, apart from the wait: a failed wait with
    // code 0 gives response code 1 but "result":0. A policy of -1 is sent as its unsigned form,
    // 4294967295.
    const std::vector<ExchangeRow> rows = {
        {"add accepted with reason 0", 0x2A, addParam, addAck(true, 0),
         "SendAndWait AddDiscussionGroupArg", addSent,
         kTexts.response(0x2A, 0, R"({"id":"d1","result":1,"reason":0})")},
        {"add accepted but with a reason", 0x2A, addParam, addAck(true, 7),
         "SendAndWait AddDiscussionGroupArg", addSent,
         kTexts.response(0x2A, 1, R"({"id":"d1","result":0,"reason":7})")},
        {"add refused", 0x2A, addParam, addAck(false, 0), "SendAndWait AddDiscussionGroupArg",
         addSent, kTexts.response(0x2A, 1, R"({"id":"d1","result":0,"reason":0})")},
        {"add unanswered", 0x2A, addParam, unanswered, "SendAndWait AddDiscussionGroupArg", addSent,
         kTexts.response(0x2A, 1, R"({"id":"","result":0,"reason":0})")},
        {"add across enterprises, flag cut to its byte", 0x2A,
         R"({"name":"n","capacity":1,"manifesto":"m","desc":"","owner":"o",)"
         R"("cross_corp_group":300})",
         addAck(true, 0), "SendAndWait AddDiscussionGroupArg",
         R"({"name":"n","capacity":1,"owner":"o","manifesto":"m","desc":"",)"
         R"("cross_corp_group":44})",
         kTexts.response(0x2A, 0, R"({"id":"d1","result":1,"reason":0})")},
        {"modify without owner", 0x2B,
         R"({"id":"g","name":"n","capacity":9,"manifesto":"","desc":"","owner":"x"})",
         [](imservice::TestBackend& b) {
             // The scripted answer has no return value, and the wait then counts as successful.
             // The request's owner "x" must not appear in what is sent.
             b.answer<immessage::ModifyDiscussionGroupArg>(
                 [](immessage::ModifyDiscussionGroupAck& ack) { ack.result_ = true; });
         },
         "SendAndWait ModifyDiscussionGroupArg",
         R"({"id":"g","name":"n","capacity":9,"manifesto":"","desc":""})",
         kTexts.response(0x2B, 0, R"({"result":1})")},
        {"modify unanswered", 0x2B,
         R"({"id":"g","name":"n","capacity":9,"manifesto":"","desc":""})", unanswered,
         "SendAndWait ModifyDiscussionGroupArg",
         R"({"id":"g","name":"n","capacity":9,"manifesto":"","desc":""})",
         kTexts.response(0x2B, 1, R"({"result":0})")},
        {"delete answers the reason too", 0x2C, R"({"id":"g"})",
         [](imservice::TestBackend& b) {
             // Discussion groups are deleted with the fixed-group message, so the answer has to be
             // scripted for that type.
             b.answer<immessage::DeleteFixedGroupArg>([](immessage::DeleteFixedGroupAck& ack) {
                 ack.result_ = true;
                 // Unlike adding, deleting passes the reason on without judging by it: even the
                 // largest value leaves the response code at 0.
                 ack.reason_ = 4294967295u;
             });
         },
         "SendAndWait DeleteFixedGroupArg", R"({"id":"g"})",
         kTexts.response(0x2C, 0, R"({"result":1,"reason":4294967295})")},
        {"delete refused", 0x2C, R"({"id":"g"})",
         [](imservice::TestBackend& b) { b.refuse<immessage::DeleteFixedGroupArg>(); },
         "SendAndWait DeleteFixedGroupArg", R"({"id":"g"})",
         kTexts.response(0x2C, 1, R"({"result":0,"reason":0})")},
        {"leave answers 0 after a timeout", 0x31, R"({"group_id":"g"})", unanswered,
         "SendAndWait LeaveDiscussionGroupArg", leaveSent, kTexts.plainResponse(0x31, 0)},
        {"leave answers 0 after a refusal", 0x31, R"({"group_id":"g"})", leaveAck(true, false, 9),
         "SendAndWait LeaveDiscussionGroupArg", leaveSent, kTexts.plainResponse(0x31, 0)},
        {"leave with result: code 0", 0x32, R"({"group_id":"g"})", leaveAck(true, true, 0),
         "SendAndWait LeaveDiscussionGroupArg", leaveSent,
         kTexts.response(0x32, 0,
                         R"({"target":"me","group_id":"g2","flag":4294967295,"result":0,)"
                         R"("group_type":3})")},
        {"leave with result: the acknowledgement's result is not consulted", 0x32,
         R"({"group_id":"g"})", leaveAck(true, false, 0), "SendAndWait LeaveDiscussionGroupArg",
         leaveSent,
         kTexts.response(0x32, 0,
                         R"({"target":"me","group_id":"g2","flag":4294967295,"result":0,)"
                         R"("group_type":3})")},
        {"leave with result: non-zero code", 0x32, R"({"group_id":"g"})", leaveAck(true, true, 5),
         "SendAndWait LeaveDiscussionGroupArg", leaveSent,
         kTexts.response(0x32, 1,
                         R"({"target":"me","group_id":"g2","flag":4294967295,"result":1,)"
                         R"("group_type":3})")},
        {"leave with result: failed wait with code 0", 0x32, R"({"group_id":"g"})",
         leaveAck(false, true, 0), "SendAndWait LeaveDiscussionGroupArg", leaveSent,
         kTexts.response(0x32, 1,
                         R"({"target":"me","group_id":"g2","flag":4294967295,"result":0,)"
                         R"("group_type":3})")},
        {"leave with result: failed wait with a code", 0x32, R"({"group_id":"g"})",
         leaveAck(false, true, -1), "SendAndWait LeaveDiscussionGroupArg", leaveSent,
         kTexts.response(0x32, 1,
                         R"({"target":"me","group_id":"g2","flag":4294967295,"result":1,)"
                         R"("group_type":3})")},
        {"policy from the acknowledgement", 0x34, R"({"group_id":"g","policy":-1})",
         [](imservice::TestBackend& b) {
             // Both values differ from the request, so the response must be built from the
             // acknowledgement. When unanswered it shows an empty group and policy 0, not what was
             // asked for.
             b.answer<immessage::SetIMGroupPolicyArg>([](immessage::SetIMGroupPolicyAck& ack) {
                 ack.result_ = true;
                 ack.groupID_ = "from server";
                 ack.policy_ = 2;
             });
         },
         "SendAndWait SetIMGroupPolicyArg", R"({"group_id":"g","policy":4294967295})",
         kTexts.response(0x34, 0, R"({"group_id":"from server","policy":2})")},
        {"policy unanswered", 0x34, R"({"group_id":"g","policy":1})", unanswered,
         "SendAndWait SetIMGroupPolicyArg", R"({"group_id":"g","policy":1})",
         kTexts.response(0x34, 1, R"({"group_id":"","policy":0})")},
        {"operation message taken by the service", 0x35,
         R"({"group_id":"g","type":7,"param_list":[{"param":"a"},{"param":""},{"x":"y"},)"
         R"({"param":"b"}]})",
         unanswered, "Send DiscussionGroupNotify",
         R"({"type":7,"group_id":"g","params":["a","b"]})", kTexts.plainResponse(0x35, 0)},
        {"operation message refused by the service", 0x35, R"({"group_id":"g","type":1})",
         [](imservice::TestBackend& b) {
             // Refuses this one message type. Here the refusal reaches the caller as code 1, while
             // the sent commands of the previous test answer 0. The row also leaves out
             // param_list, which goes out as an empty list.
             b.setSendResult<immessage::DiscussionGroupNotify>(false);
         },
         "Send DiscussionGroupNotify", R"({"type":1,"group_id":"g","params":[]})",
         kTexts.plainResponse(0x35, 1)},
        {"nickname accepted", 0x65, R"({"group_info":{"group_id":"g","nick_name":"Bo"}})",
         [](imservice::TestBackend& b) {
             b.answer<immessage::SetDiscussionGroupMemberNickNameArg>(
                 [](immessage::SetDiscussionGroupMemberNickNameAck& ack) {
                     ack.result_ = true;
                     // A negative reason and a non-zero error code stand beside a true result to
                     // show that neither one affects the response code or "result"; they are just
                     // passed on, the reason with its sign.
                     ack.reason_ = -3;
                     ack.errorCode_ = 11;
                 });
         },
         "SendAndWait SetDiscussionGroupMemberNickNameArg", R"({"group_id":"g","nick_name":"Bo"})",
         kTexts.response(0x65, 0, R"({"result":1,"reason":-3,"error_code":11})")},
        {"nickname refused", 0x65, R"({"group_info":{"group_id":"g","nick_name":""}})",
         [](imservice::TestBackend& b) {
             // The nickname in this row is empty and is still sent, so the refusal comes from the
             // backend and not from a check.
             b.refuse<immessage::SetDiscussionGroupMemberNickNameArg>();
         },
         "SendAndWait SetDiscussionGroupMemberNickNameArg", R"({"group_id":"g","nick_name":""})",
         kTexts.response(0x65, 1, R"({"result":0,"reason":0,"error_code":0})")},
    };
    runExchanges(rows);
    // Undoes the refusal that the 0x35 row set for this message type, which runExchanges resets
    // only through the general send result.
    backend().setSendResult<immessage::DiscussionGroupNotify>(true);
}

// Every code of the family has its row: its label and a handler.
TEST_F(DiscussionGroupCommands, EveryCodeHasItsRow) {
    // Walks the label table rather than a list of its own, so a code added there is covered here
    // without further change.
    for (const auto& [code, label] : kTexts.labels()) {
        SCOPED_TRACE(label);
        // Compares characters, not pointers, since the command table returns a C string and the
        // label here is a std::string.
        EXPECT_STREQ(commandLabel(code), label.c_str());
        // A row with a label but no handler would pass the check above, so the handler is tested
        // separately.
        EXPECT_NE(commandHandler(code), nullptr);
    }
}

}  // namespace
