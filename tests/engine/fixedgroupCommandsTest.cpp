// Fixed-group commands (0x1D-0x29, 0x56, 0x57, 0x63, 0x64) through the test
// backend: every check in its order, what is sent, and the responses built
// from scripted acknowledgements.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "codec/groupRecords.h"
#include "codec/userRecords.h"
#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "engine/recordText.h"
#include "imService/commandTable.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "immessage/Groups.h"

namespace {

using commandtexts::firstMembers;
using commandtexts::request;
using recordtext::written;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The expected refusals and responses are built from this table, and the last test compares it
// with the command table. A command added to the family needs its entry here, or that test does
// not look at it.
const commandtexts::FamilyTexts kTexts({
    {0x1D, "qal_im_addfixedgroup"},
    {0x1E, "qal_im_modfixedgroup"},
    {0x1F, "qal_im_delfixedgroup"},
    {0x20, "qal_im_addfixedgroupmember"},
    {0x21, "qal_im_delfixedgroupmember"},
    {0x22, "qal_im_confirmfixedgroupapply"},
    {0x23, "qal_im_confirmfixedgroupinvite"},
    {0x24, "qal_im_joinfixedgroup"},
    {0x25, "qal_im_leavefixedgroup"},
    {0x26, "qal_im_transferfixedgroup"},
    {0x27, "qal_im_getfixedgroupdetail"},
    {0x28, "qal_im_getfixedgroupmembers"},
    {0x29, "qal_im_getfixedgroups"},
    {0x56, "qal_im_modify_group_type"},
    {0x57, "qal_im_open_group_space"},
    {0x63, "qal_im_change_fixed_group_manager"},
    {0x64, "qal_im_set_fixed_group_member_nick_name"},
});

// One waited request: how the backend answers it, what must be sent, and
// the response expected.
struct WaitedRow {
    // Shown in the trace of a failing row.
    std::string name;
    int cmd;
    // JSON text of the request's parameters, as the host would write it.
    std::string param;
    // Prepares the backend before the request runs; a script that does nothing leaves the request
    // unanswered.
    std::function<void(imservice::TestBackend&)> script;
    // Includes the way of sending: "SendAndWait " here, against "Send " for commands that do not
    // wait.
    std::string sentName;
    // Compared as text, so the order of the members counts as well as their values.
    std::string sentJson;
    // The whole response text, with its code and data.
    std::string expected;
};

// Adds the loop shared by commands that wait for an acknowledgement.
class FixedGroupCommands : public EngineFixture {
  protected:
    // Runs each row as one request and checks both directions: the response the host gets and the
    // command the service was given.
    void runWaited(const std::vector<WaitedRow>& rows) {
        for (const WaitedRow& row : rows) {
            SCOPED_TRACE(row.name);
            // Drops the answers of earlier rows. Otherwise a row without a script, such as "modify
            // unanswered", could still meet the answer set for "modify accepted".
            backend().clearAnswers();
            row.script(backend());
            EXPECT_THAT(run(request(row.cmd, row.param)), ElementsAre(row.expected));
            const auto sent = backend().sent();
            // The checks below index the first element, so a wrong count has to leave the function
            // here; the remaining rows are then skipped.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].name(), row.sentName);
            EXPECT_EQ(sent[0].timeoutSeconds, 30);
            EXPECT_EQ(sent[0].json, row.sentJson);
            // Empties the record of sent commands, so that the next row can again expect exactly
            // one.
            backend().clear();
        }
    }
};

// A refusal names the first check that fails. "is null" stands for a member that is missing or has
// the wrong JSON type, "is empty" for a text that is there but has no characters. Some commands do
// not make that difference: transfer (0x26) reports "group id is empty" for a missing group and
// for the number 5 alike, and 0x56 and 0x57 also report missing texts as empty.
TEST_F(FixedGroupCommands, ChecksFailInOrderWithTheirMessages) {
    // One refused request and the reason expected in its answer.
    struct Row {
        std::string name;
        int cmd;
        std::string param;
        std::string reason;
    };
    // Rows with several faults at once fix the order of the checks. Joining with four empty texts
    // complains about the group id, so that is tested first. In the group list, an empty key
    // without query_type gives "query_type is null", so presence is checked before values; with
    // count 0 and an empty key, the count is reported first. Adding a member reports a missing
    // account as empty, because either accounts or account may supply it.
    std::vector<Row> rows = {
        {"add with a text capacity", 0x1D, R"({"id":"","name":"","capacity":"5"})",
         "capacity is null"},
        {"add with a text join flag", 0x1D,
         R"({"id":"","name":"","capacity":5,"manifesto":"","desc":"","owner":"",)"
         R"("auto_join_flag":"1"})",
         "auto_join_flag is null"},
        {"modify without name", 0x1E,
         R"({"id":"g","capacity":5,"manifesto":"m","desc":"d","owner":"o","auto_join_flag":1})",
         "name is null"},
        {"delete without id", 0x1F, "{}", "id is null"},
        {"delete with a numeric id", 0x1F, R"({"id":5})", "id is null"},
        {"add member without group", 0x20, R"({"accounts":"a","group_name":"n"})",
         "group_id is null"},
        {"add member without group name", 0x20, R"({"group_id":"g","accounts":"a"})",
         "group_name is null"},
        {"add member without display name", 0x20,
         R"({"group_id":"g","accounts":"a","group_name":"n"})", "display name is null"},
        {"add member with empty group", 0x20,
         R"({"group_id":"","group_name":"n","display_name":"d"})", "group id is empty"},
        {"add member without any account", 0x20,
         R"({"group_id":"g","group_name":"n","display_name":"d"})", "account is empty"},
        {"add member with both accounts empty", 0x20,
         R"({"group_id":"g","accounts":"","account":"","group_name":"n","display_name":"d"})",
         "account is empty"},
        {"add member with empty account and group name", 0x20,
         R"({"group_id":"g","accounts":"","group_name":"","display_name":"d"})",
         "account is empty"},
        {"add member with empty group name", 0x20,
         R"({"group_id":"g","account":"a","group_name":"","display_name":""})",
         "group name is empty"},
        {"delete member without group", 0x21, R"({"account":"a"})", "group id is null"},
        {"delete member without account", 0x21, R"({"group_id":"g"})", "account is null"},
        {"delete member with empty group", 0x21, R"({"group_id":"","account":""})",
         "group id is empty"},
        {"delete member with empty account", 0x21, R"({"group_id":"g","account":""})",
         "account is empty"},
        {"join without group", 0x24, "{}", "group_id is null"},
        {"join without group name", 0x24, R"({"group_id":"g"})", "group_name is null"},
        {"join without display name", 0x24, R"({"group_id":"g","group_name":"n"})",
         "display_name is null"},
        {"join without desc", 0x24, R"({"group_id":"g","group_name":"n","display_name":"d"})",
         "desc is null"},
        {"join with empty group", 0x24,
         R"({"group_id":"","group_name":"","display_name":"","desc":""})", "group id is empty"},
        {"join with empty group name", 0x24,
         R"({"group_id":"g","group_name":"","display_name":"","desc":""})", "group name is empty"},
        {"leave without arg", 0x25, R"({"group_id":"g"})", "arg is null"},
        {"leave with empty arg", 0x25, R"({"arg":""})", "arg is empty"},
        {"transfer with a numeric group", 0x26, R"({"group_id":5,"account":"a"})",
         "group id is empty"},
        {"transfer without anything", 0x26, "{}", "group id is empty"},
        {"transfer without account", 0x26, R"({"group_id":"g"})", "account is empty"},
        {"detail without group", 0x27, R"({"id":"g"})", "group_id is null"},
        {"members with a text sync flag", 0x28, R"({"is_sync_all":"1"})", "is_sync_all is null"},
        {"members without group", 0x28, R"({"is_sync_all":0})", "group_id is null"},
        {"members without time stamp", 0x28, R"({"is_sync_all":0,"group_id":"g"})",
         "time_stamp is null"},
        {"members with empty group", 0x28, R"({"is_sync_all":1,"group_id":"","time_stamp":""})",
         "group id is empty"},
        {"groups with zero count", 0x29,
         R"({"is_need_amount":1,"offset":0,"count":0,"query_key":"","query_type":1})",
         "count is error"},
        {"groups with empty key", 0x29,
         R"({"is_need_amount":1,"offset":0,"count":1,"query_key":"","query_type":1})",
         "query key is error"},
        {"groups with empty key and no query type", 0x29,
         R"({"is_need_amount":1,"offset":0,"count":1,"query_key":""})", "query_type is null"},
        {"group type without anything", 0x56, "{}", "id is empty"},
        {"group type with a text type", 0x56, R"({"id":"g","group_type":"1"})",
         "group type is null"},
        {"space without anything", 0x57, "{}", "group id is empty"},
        {"space without name", 0x57, R"({"id":"g"})", "group space name is empty"},
        {"space without owner", 0x57, R"({"id":"g","group_space_name":"s"})", "owner is empty"},
        {"space with a text type", 0x57,
         R"({"id":"g","group_space_name":"s","owner":"o","group_type":"1"})", "group type is null"},
        {"managers without group", 0x63, R"({"sub_opt":1,"manager_list":"a,b"})",
         "group id is null"},
        {"managers with a text sub opt", 0x63, R"({"group_id":"g","sub_opt":"1"})",
         "sub opt is null"},
        {"managers without list", 0x63, R"({"group_id":"g","sub_opt":1})", "manager list is null"},
        {"nickname outside group_info", 0x64, R"({"group_id":"g","nick_name":"n"})",
         "group id is null"},
        {"nickname with group_info a text", 0x64, R"({"group_info":"g"})", "group id is null"},
        {"nickname without nick_name", 0x64, R"({"group_info":{"group_id":"g"}})",
         "nick_name is null"},
    };
    // Adding and changing a group read the same members: with member i and
    // every later one missing, member i's message comes.
    const std::vector<std::string> groupMembers = {
        R"("id":"g")",   R"("name":"n")",  R"("capacity":5)",       R"("manifesto":"m")",
        R"("desc":"d")", R"("owner":"o")", R"("auto_join_flag":1)",
    };
    // Runs parallel to groupMembers: entry i is the complaint when member i is the first one
    // missing. Both lists must keep the same length and the order in which the command checks its
    // members.
    const char* groupMessages[] = {
        "id is null",   "name is null",  "capacity is null",      "manifesto is null",
        "desc is null", "owner is null", "auto_join_flag is null"};
    // Two commands with seven members each add fourteen rows.
    for (int cmd : {0x1D, 0x1E}) {
        // With i = 2 the request holds id and name only, so "capacity is null" is expected. The
        // loop ends before the complete set, which would not be refused.
        for (std::size_t i = 0; i < groupMembers.size(); ++i) {
            // The label goes into the name because both commands produce the same messages.
            rows.push_back({kTexts.label(cmd) + " up to " + groupMessages[i], cmd,
                            firstMembers(groupMembers, i), groupMessages[i]});
        }
    }
    // The two confirmations share their checks.
    const std::vector<std::string> confirmMembers = {
        R"("agree_join":true)",    R"("group_id":"g")",     R"("group_name":"n")",
        R"("member_account":"a")", R"("display_name":"d")",
    };
    // Parallel to confirmMembers, in the order of the checks. "desc" is not among them, since a
    // confirmation without it is accepted.
    const char* confirmMessages[] = {"agree_join is null", "group_id is null", "group_name is null",
                                     "member_account is null", "display_name is null"};
    // Each confirmation gets five rows for missing members and four for wrong or empty values.
    for (int cmd : {0x22, 0x23}) {
        const std::string& label = kTexts.label(cmd);
        // At i = 0 nothing is given and agree_join is reported; at i = 4 only display_name is
        // missing.
        for (std::size_t i = 0; i < confirmMembers.size(); ++i) {
            rows.push_back({label + " up to " + confirmMessages[i], cmd,
                            firstMembers(confirmMembers, i), confirmMessages[i]});
        }
        // Booleans and numbers both serve as an agreement; a text counts as missing, whatever it
        // says.
        rows.push_back({label + " with a text agreement", cmd, R"({"agree_join":"yes"})",
                        "agree_join is null"});
        // All texts are empty, so the answer shows which one is tested first. agree_join is 0,
        // which is a valid refusal to join and not a missing value.
        rows.push_back({label + " with empty group", cmd,
                        R"({"agree_join":0,"group_id":"","group_name":"","member_account":"",)"
                        R"("display_name":""})",
                        "group id is empty"});
        // With the group filled in, the member comes next, ahead of the group name that is empty
        // too.
        rows.push_back({label + " with empty member", cmd,
                        R"({"agree_join":0,"group_id":"g","group_name":"","member_account":"",)"
                        R"("display_name":""})",
                        "account is empty"});
        // The group name is the last text that must not be empty. display_name is empty here as
        // well but is not complained about; the sending test shows that an empty one is passed on.
        rows.push_back({label + " with empty group name", cmd,
                        R"({"agree_join":0,"group_id":"g","group_name":"","member_account":"a",)"
                        R"("display_name":""})",
                        "group name is empty"});
    }
    // Values that would pass together, in the order of the checks. The offset 0 is allowed, unlike
    // a count of 0.
    const std::vector<std::string> listMembers = {
        R"("is_need_amount":true)", R"("offset":0)",     R"("count":10)",
        R"("query_key":"k")",       R"("query_type":2)",
    };
    // Parallel to listMembers: entry i belongs to the request that stops just before member i.
    const char* listMessages[] = {"is_need_amount is null", "offset is null", "count is null",
                                  "query_key is null", "query_type is null"};
    // For i = 3 the request has is_need_amount, offset and count, and the answer must be
    // "query_key is null".
    for (std::size_t i = 0; i < listMembers.size(); ++i) {
        rows.push_back({std::string("groups up to ") + listMessages[i], 0x29,
                        firstMembers(listMembers, i), listMessages[i]});
    }
    // All rows, written out or generated, go through the same three steps.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compares everything the request produced, so an extra text beside the refusal fails the
        // row too.
        EXPECT_EQ(run(request(row.cmd, row.param)), kTexts.refusal(row.cmd, row.reason));
        // A refused request must not reach the service in any form.
        EXPECT_THAT(sentNames(), IsEmpty());
        // Keeps a command sent by mistake in one row from failing the rows after it.
        backend().clear();
    }
}

// These commands are sent without waiting, so the host learns only that its request was well
// formed: the code is 0 even if the service refuses to send.
TEST_F(FixedGroupCommands, SentCommandsPassTheirMembersAndAlwaysAnswerZero) {
    // Holds no expected response, because it depends on the command code alone.
    struct Row {
        const char* name;
        int cmd;
        std::string param;
        std::string sentName;
        std::string sentJson;
    };
    // For 0x20 a non-empty text in accounts wins and is sent whole as "account", so "a1;a2" is not
    // split; an empty text or a number there falls back to account. An apply confirmation without
    // desc sends an empty one, while the invite confirmation leaves desc out even when given.
    // agree_join leaves as a boolean: 1 and 2 both become true.
    const Row rows[] = {
        {"member from accounts, account not read", 0x20,
         R"({"group_id":"g","accounts":"a1;a2","account":"x","group_name":"n","display_name":"d"})",
         "Send AddFixedGroupMemberArg",
         R"({"group_id":"g","account":"a1;a2","group_name":"n","display_name":"d"})"},
        {"member from account when accounts is empty", 0x20,
         R"({"group_id":"g","accounts":"","account":"b","group_name":"n","display_name":""})",
         "Send AddFixedGroupMemberArg",
         R"({"group_id":"g","account":"b","group_name":"n","display_name":""})"},
        {"member from account when accounts is a number", 0x20,
         R"({"group_id":"g","accounts":7,"account":"b","group_name":"n","display_name":"d"})",
         "Send AddFixedGroupMemberArg",
         R"({"group_id":"g","account":"b","group_name":"n","display_name":"d"})"},
        {"delete member", 0x21, R"({"group_id":"g","account":"a"})",
         "Send DeleteFixedGroupMemberNotify", R"({"group_id":"g","account":"a"})"},
        {"apply without desc", 0x22,
         R"({"agree_join":1,"group_id":"g","group_name":"n","member_account":"m",)"
         R"("display_name":"d"})",
         "Send ConfirmFixedGroupApplyNotify",
         R"({"member_account":"m","group_id":"g","group_name":"n","display_name":"d",)"
         R"("desc":"","agree_join":true})"},
        {"apply with desc", 0x22,
         R"({"agree_join":false,"group_id":"g","group_name":"n","member_account":"m",)"
         R"("display_name":"","desc":"why"})",
         "Send ConfirmFixedGroupApplyNotify",
         R"({"member_account":"m","group_id":"g","group_name":"n","display_name":"",)"
         R"("desc":"why","agree_join":false})"},
        {"invite ignores desc", 0x23,
         R"({"agree_join":2,"group_id":"g","group_name":"n","member_account":"m",)"
         R"("display_name":"d","desc":"x"})",
         "Send ConfirmFixedGroupInviteNotify",
         R"({"member_account":"m","group_id":"g","group_name":"n","display_name":"d",)"
         R"("agree_join":true})"},
        {"join", 0x24, R"({"group_id":"g","group_name":"n","display_name":"","desc":""})",
         "Send JoinFixedGroupNotify",
         R"({"group_id":"g","group_name":"n","display_name":"","desc":""})"},
        {"leave", 0x25, R"({"arg":"g"})", "Send LeaveFixedGroupNotify", R"({"arg":"g"})"},
    };
    // The second pass repeats every row with a service that refuses to send and expects the very
    // same results.
    for (bool accepted : {true, false}) {
        backend().setSendResult(accepted);
        for (const Row& row : rows) {
            // Tells the two passes apart in the trace of a failure.
            SCOPED_TRACE(std::string(row.name) + (accepted ? "" : ", refused by the service"));
            EXPECT_THAT(run(request(row.cmd, row.param)),
                        ElementsAre(kTexts.plainResponse(row.cmd, 0)));
            // The "Send " prefix shows that the command did not go out as a waited one.
            EXPECT_THAT(sentNames(), ElementsAre(row.sentName));
            ASSERT_EQ(backend().sent().size(), 1u);
            EXPECT_EQ(backend().sent()[0].json, row.sentJson);
            // The next row, and the second pass, expect a single sent command again.
            backend().clear();
        }
    }
}

// Nothing scripted: the wait fails and the acknowledgement keeps its defaults.
void unanswered(imservice::TestBackend&) {}

// The response code is 0 only when the wait succeeds and the acknowledgement's result is true;
// otherwise it is 1. The data comes from the acknowledgement in both cases, so an unanswered
// request shows its defaults. The result is written as 1 or 0, except for 0x56, which writes true
// or false.
TEST_F(FixedGroupCommands, WaitedCommandsAnswerFromTheAcknowledgement) {
    // A capacity beyond 16 bits is read (and sent) as 0, a join flag of -1 as
    // its unsigned form.
    const std::string groupParam =
        R"({"id":"g","name":"n","capacity":70000,"manifesto":"m","desc":"d","owner":"o",)"
        R"("auto_join_flag":-1})";
    // The order differs from the request: manifesto and desc come last, after the join flag.
    const std::string groupSent =
        R"({"id":"g","name":"n","capacity":0,"owner":"o","auto_join_flag":4294967295,)"
        R"("manifesto":"m","desc":"d"})";
    // Most commands have one row that succeeds and one that fails, by a negative answer, a refusal
    // or no answer at all.
    const std::vector<WaitedRow> rows = {
        {"add accepted", 0x1D, groupParam,
         [](imservice::TestBackend& b) {
             // A handler that returns nothing only fills in the acknowledgement, and the wait then
             // counts as successful.
             b.answer<immessage::AddFixedGroupArg>([](immessage::AddFixedGroupAck& ack) {
                 ack.result_ = true;
                 // Differs from the requested id "g", so the response must take its id from the
                 // server.
                 ack.id_ = "new";
                 // The largest 32-bit unsigned value; written as a signed number it would come out
                 // as -1.
                 ack.reason_ = 4294967295u;
             });
         },
         "SendAndWait AddFixedGroupArg", groupSent,
         kTexts.response(0x1D, 0, R"({"id":"new","result":1,"reason":4294967295})")},
        {"add refused by the server", 0x1D, groupParam,
         [](imservice::TestBackend& b) {
             // result_ stays false here: the wait succeeds but the server says no. The code
             // becomes 1, and the id and reason are still passed to the host.
             b.answer<immessage::AddFixedGroupArg>([](immessage::AddFixedGroupAck& ack) {
                 ack.id_ = "x";
                 ack.reason_ = 3;
             });
         },
         "SendAndWait AddFixedGroupArg", groupSent,
         kTexts.response(0x1D, 1, R"({"id":"x","result":0,"reason":3})")},
        {"modify accepted", 0x1E, groupParam,
         [](imservice::TestBackend& b) {
             b.answer<immessage::ModifyFixedGroupArg>([](immessage::ModifyFixedGroupAck& ack) {
                 ack.result_ = true;
                 // A reason other than 0 does not turn an accepted change into a failure.
                 ack.reason_ = 9;
             });
         },
         "SendAndWait ModifyFixedGroupArg", groupSent,
         kTexts.response(0x1E, 0, R"({"result":1,"reason":9})")},
        {"modify unanswered", 0x1E, groupParam, unanswered, "SendAndWait ModifyFixedGroupArg",
         groupSent, kTexts.response(0x1E, 1, R"({"result":0,"reason":0})")},
        {"delete accepted", 0x1F, R"({"id":"g"})",
         [](imservice::TestBackend& b) {
             b.answer<immessage::DeleteFixedGroupArg>([](immessage::DeleteFixedGroupAck& ack) {
                 ack.result_ = true;
                 // Set although the expected response has no reason: deleting reports the result
                 // alone.
                 ack.reason_ = 5;
             });
         },
         "SendAndWait DeleteFixedGroupArg", R"({"id":"g"})",
         kTexts.response(0x1F, 0, R"({"result":1})")},
        {"delete times out", 0x1F, R"({"id":"g"})", unanswered, "SendAndWait DeleteFixedGroupArg",
         R"({"id":"g"})", kTexts.response(0x1F, 1, R"({"result":0})")},
        {"transfer accepted", 0x26, R"({"group_id":"g","account":"heir"})",
         [](imservice::TestBackend& b) {
             // The response of a transfer carries only the code, so result_ shows up nowhere else.
             b.answer<immessage::TransferFixedGroupArg>(
                 [](immessage::TransferFixedGroupAck& ack) { ack.result_ = true; });
         },
         "SendAndWait TransferFixedGroupArg", R"({"group_id":"g","account":"heir"})",
         kTexts.plainResponse(0x26, 0)},
        {"transfer refused", 0x26, R"({"group_id":"g","account":"heir"})",
         [](imservice::TestBackend& b) { b.refuse<immessage::TransferFixedGroupArg>(); },
         "SendAndWait TransferFixedGroupArg", R"({"group_id":"g","account":"heir"})",
         kTexts.plainResponse(0x26, 1)},
        {"group type accepted", 0x56, R"({"id":"g","group_type":2})",
         [](imservice::TestBackend& b) {
             b.answer<immessage::ModifyGroupTypeArg>([](immessage::ModifyGroupTypeAck& ack) {
                 ack.result_ = true;
                 // Above the signed 32-bit range, so the reason has to be written as unsigned.
                 ack.reason_ = 4294967294u;
             });
         },
         "SendAndWait ModifyGroupTypeArg", R"({"id":"g","group_type":2})",
         kTexts.response(0x56, 0, R"({"result":true,"reason":4294967294})")},
        // The server's verdict stands even when the wait reports failure.
        {"group type approved but the wait failed", 0x56, R"({"id":"g","group_type":2})",
         [](imservice::TestBackend& b) {
             b.answer<immessage::ModifyGroupTypeArg>([](immessage::ModifyGroupTypeAck& ack) {
                 ack.result_ = true;
                 // Returning false makes the wait fail after the acknowledgement has been filled
                 // in. The response therefore has code 1 beside "result":true.
                 return false;
             });
         },
         "SendAndWait ModifyGroupTypeArg", R"({"id":"g","group_type":2})",
         kTexts.response(0x56, 1, R"({"result":true,"reason":0})")},
        {"group type times out", 0x56, R"({"id":"g","group_type":2})", unanswered,
         "SendAndWait ModifyGroupTypeArg", R"({"id":"g","group_type":2})",
         kTexts.response(0x56, 1, R"({"result":false,"reason":0})")},
        {"space with one blank", 0x57,
         R"({"id":"g","group_space_name":"files","owner":"o","group_type":1,"blank_text":"x"})",
         [](imservice::TestBackend& b) {
             // The request's blank_text "x" is not passed on: a single blank is sent in its place,
             // and also when the host gives no blank_text, as in the next row.
             b.answer<immessage::OpenGroupSpaceArg>([](immessage::OpenGroupSpaceAck& ack) {
                 ack.result_ = true;
                 ack.reason_ = 1;
                 ack.groupSpaceID_ = "sp1";
                 // Not the name asked for: the response reports the name the server settled on.
                 ack.groupSpaceName_ = "files2";
             });
         },
         "SendAndWait OpenGroupSpaceArg",
         R"({"id":"g","owner":"o","group_type":1,"blank_text":" ","group_space_name":"files"})",
         kTexts.response(
             0x57, 0,
             R"({"result":1,"reason":1,"group_space_name":"files2","group_space_id":"sp1"})")},
        {"space unanswered", 0x57,
         R"({"id":"g","group_space_name":"s","owner":"o","group_type":1})", unanswered,
         "SendAndWait OpenGroupSpaceArg",
         R"({"id":"g","owner":"o","group_type":1,"blank_text":" ","group_space_name":"s"})",
         kTexts.response(0x57, 1,
                         R"({"result":0,"reason":0,"group_space_name":"","group_space_id":""})")},
        {"managers accepted", 0x63, R"({"group_id":"g","sub_opt":-2,"manager_list":"[\"a\"]"})",
         [](imservice::TestBackend& b) {
             // manager_list is a text that itself holds JSON; it is passed on as that text, quotes
             // escaped, and not as an array.
             b.answer<immessage::ChangeFixedGroupManagerArg>(
                 [](immessage::ChangeFixedGroupManagerAck& ack) {
                     ack.result_ = true;
                     // Reason and error code are signed for this command, unlike the unsigned
                     // reason of adding a group.
                     ack.reason_ = -4;
                     ack.errorCode_ = -5;
                 });
         },
         "SendAndWait ChangeFixedGroupManagerArg",
         R"({"group_id":"g","sub_opt":-2,"manager_list":"[\"a\"]"})",
         kTexts.response(0x63, 0, R"({"result":1,"reason":-4,"error_code":-5})")},
        {"managers refused with codes", 0x63, R"({"group_id":"g","sub_opt":1,"manager_list":""})",
         [](imservice::TestBackend& b) {
             // An empty manager_list is enough to pass the checks, since only its presence is
             // required. The refusal then comes from the acknowledgement, whose result_ stays
             // false, and both codes reach the host.
             b.answer<immessage::ChangeFixedGroupManagerArg>(
                 [](immessage::ChangeFixedGroupManagerAck& ack) {
                     ack.reason_ = 7;
                     ack.errorCode_ = 8;
                 });
         },
         "SendAndWait ChangeFixedGroupManagerArg",
         R"({"group_id":"g","sub_opt":1,"manager_list":""})",
         kTexts.response(0x63, 1, R"({"result":0,"reason":7,"error_code":8})")},
        {"nickname accepted", 0x64, R"({"group_info":{"group_id":"g","nick_name":""}})",
         [](imservice::TestBackend& b) {
             // The request nests its members in group_info, but the command is sent flat. An empty
             // nick_name is accepted and sent as it is.
             b.answer<immessage::SetFixedGroupMemberNickNameArg>(
                 [](immessage::SetFixedGroupMemberNickNameAck& ack) {
                     ack.result_ = true;
                     ack.reason_ = -1;
                     ack.errorCode_ = 2;
                 });
         },
         "SendAndWait SetFixedGroupMemberNickNameArg", R"({"group_id":"g","nick_name":""})",
         kTexts.response(0x64, 0, R"({"result":1,"reason":-1,"error_code":2})")},
        {"nickname unanswered", 0x64, R"({"group_info":{"group_id":"g","nick_name":"Bo"}})",
         unanswered, "SendAndWait SetFixedGroupMemberNickNameArg",
         R"({"group_id":"g","nick_name":"Bo"})",
         kTexts.response(0x64, 1, R"({"result":0,"reason":0,"error_code":0})")},
    };
    runWaited(rows);
}

// Builds a group with some fields set to values that are easily spoiled on the way; the others
// keep their defaults. The id also goes into the name, so two samples differ in more than one
// place.
immessage::GroupInfo sampleGroup(const std::string& id) {
    immessage::GroupInfo group;
    group.id_ = id;
    group.name_ = "team " + id;
    // A text in this record, while adding a group takes the capacity as a number.
    group.capacity_ = "200";
    group.jointFlag_ = 4294967295u;
    group.isInitGroupName_ = "1";
    // The largest int64 value cannot be held exactly by a double, so a detour through one would
    // change its digits.
    group.singleFileSpace_ = std::numeric_limits<std::int64_t>::max();
    group.crossCorpGroup_ = 1;
    return group;
}

// The response data is the group record itself, with no result or wrapper around it. The expected
// text comes from encodeGroupInfo, so this test covers where the record is placed, not how its
// fields are written.
TEST_F(FixedGroupCommands, DetailAnswersWithTheGroupItself) {
    immessage::GetIMGroupDetailAck ack;
    ack.result_ = true;
    ack.group_ = sampleGroup("g1");
    // Takes a finished acknowledgement instead of a function that fills one in.
    backend().answer<immessage::GetIMGroupDetailArg>(ack);
    EXPECT_THAT(run(request(0x27, R"({"group_id":"g1"})")),
                ElementsAre(kTexts.response(0x27, 0, written(ack.group_, encodeGroupInfo))));
    ASSERT_EQ(backend().sent().size(), 1u);
    EXPECT_EQ(backend().sent()[0].json, R"({"group_id":"g1"})");

    // Replaces the answer scripted above. The empty group_id passes, as only its presence is
    // checked, and the host gets a default group with code 1.
    backend().leaveUnanswered<immessage::GetIMGroupDetailArg>();
    EXPECT_THAT(
        run(request(0x27, R"({"group_id":""})")),
        ElementsAre(kTexts.response(0x27, 1, written(immessage::GroupInfo{}, encodeGroupInfo))));
}

// A full synchronisation sends the fixed stamp 19000000000000 whatever the host gave, and so does
// an empty stamp without full synchronisation. Only a non-empty stamp in a partial one is sent
// unchanged.
TEST_F(FixedGroupCommands, MembersSendTheTimeStampOfTheirSynchronisation) {
    // Needs no expected response: it is the same for all rows.
    struct Row {
        const char* name;
        std::string param;
        std::string sent;
    };
    // is_sync_all may come as a number and is sent as a boolean, so 0 leaves as false.
    const Row rows[] = {
        {"full synchronisation replaces the host's time stamp",
         R"({"is_sync_all":true,"group_id":"g","time_stamp":"20240101"})",
         R"({"is_sync_all":true,"group_id":"g","time_stamp":"19000000000000"})"},
        {"empty time stamp", R"({"is_sync_all":0,"group_id":"g","time_stamp":""})",
         R"({"is_sync_all":false,"group_id":"g","time_stamp":"19000000000000"})"},
        {"the host's time stamp", R"({"is_sync_all":false,"group_id":"g","time_stamp":"2024"})",
         R"({"is_sync_all":false,"group_id":"g","time_stamp":"2024"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Unanswered: "group_id" still comes from the request, the list is empty.
        EXPECT_THAT(
            run(request(0x28, row.param)),
            ElementsAre(kTexts.response(
                0x28, 1, R"({"is_sync_all":0,"time_stamp":"","group_id":"g","member_info":[]})")));
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].json, row.sent);
        // Lets the next row count its own command alone.
        backend().clear();
    }
}

// The expected entries are put together from encodeUserInfo and three added texts, so a further
// field or another order makes the comparison fail.
TEST_F(FixedGroupCommands, MemberEntriesAreUserRecordsWithTheMembershipAdded) {
    immessage::GetIMGroupMembersAck ack;
    ack.result_ = true;
    ack.isSyncAll_ = true;
    ack.timeStamp_ = "t9";
    ack.members_.resize(2);
    // Every field gets its own prefix and the member's index, so a value taken from the wrong
    // field or the wrong member shows up in the text.
    for (int i = 0; i < 2; ++i) {
        immessage::GroupMemberInfo& member = ack.members_[i];
        const std::string n = std::to_string(i);
        // Unlike the requested group "asked", to show that the response's group_id does not come
        // from the members.
        member.groupID_ = "other" + n;
        // Kept apart from the user record's 200 + i, since only the latter may appear in the
        // entry.
        member.staffID_ = 100 + i;
        member.userInfo_.account_ = "user" + n;
        member.userInfo_.staffID_ = 200 + i;
        member.state_ = "st" + n;
        // This, the type and the tenant are set but expected nowhere, so passing one of them on
        // would fail the test.
        member.account_ = "acc" + n;
        member.type_ = "ty" + n;
        member.nickName_ = "nick" + n;
        member.memberType_ = "mt" + n;
        member.tenantID_ = "tn" + n;
    }
    backend().answer<immessage::GetIMGroupMembersArg>(ack);
    // Only the user record and the three membership texts, in this order.
    auto entry = [&ack](int i) {
        std::string user = written(ack.members_[i].userInfo_, encodeUserInfo);
        // Removes the closing brace so that the membership texts join the same object; the brace
        // is put back at the end of the next expression.
        user.pop_back();
        const std::string n = std::to_string(i);
        return user + R"(,"group_member_state":"st)" + n + R"(","member_type":"mt)" + n +
               R"(","group_member_nick_name":"nick)" + n + R"("})";
    };
    // The time stamp "t9" and the flag 1 come from the acknowledgement although the request said
    // "t" and 0, while group_id is the one that was asked for.
    EXPECT_THAT(
        run(request(0x28, R"({"is_sync_all":0,"group_id":"asked","time_stamp":"t"})")),
        ElementsAre(kTexts.response(0x28, 0,
                                    R"({"is_sync_all":1,"time_stamp":"t9","group_id":"asked",)"
                                    R"("member_info":[)" +
                                        entry(0) + "," + entry(1) + "]}")));
}

// Also shows that record_amount and offset are the server's figures: the request asks for offset
// -3 and the response says 20.
TEST_F(FixedGroupCommands, GroupListKeepsTheServersOrder) {
    immessage::GetIMGroupsAck ack;
    ack.result_ = true;
    // Signed in the response, so -1 must come out as -1.
    ack.recordAmount_ = -1;
    ack.offset_ = 20;
    ack.count_ = 2;
    // Placed out of alphabetical order, so sorting by id or name would be noticed.
    ack.groups_ = {sampleGroup("b"), sampleGroup("a")};
    backend().answer<immessage::GetIMGroupsArg>(ack);
    EXPECT_THAT(
        run(request(0x29, R"({"is_need_amount":true,"offset":-3,"count":-1,)"
                          R"("query_key":"k","query_type":4294967295})")),
        ElementsAre(kTexts.response(0x29, 0,
                                    R"({"record_amount":-1,"offset":20,"count":2,"group_list":[)" +
                                        written(ack.groups_[0], encodeGroupInfo) + "," +
                                        written(ack.groups_[1], encodeGroupInfo) + "]}")));
    // The sent command is read by index below, which needs exactly one entry.
    ASSERT_EQ(backend().sent().size(), 1u);
    // A negative count is passed on; only 0 is refused.
    EXPECT_EQ(backend().sent()[0].json, R"({"is_need_amount":true,"offset":-3,"count":-1,)"
                                        R"("query_key":"k","query_type":4294967295})");
    backend().clear();

    // Refused, the list response still has its full shape, with zeros and an empty group_list, so
    // the host can read it like a successful one.
    backend().refuse<immessage::GetIMGroupsArg>();
    EXPECT_THAT(run(request(0x29, R"({"is_need_amount":0,"offset":0,"count":1,)"
                                  R"("query_key":"k","query_type":0})")),
                ElementsAre(kTexts.response(
                    0x29, 1, R"({"record_amount":0,"offset":0,"count":0,"group_list":[]})")));
}

// Every code of the family has its row: its label and a handler.
TEST_F(FixedGroupCommands, EveryCodeHasItsRow) {
    // Walks the codes of kTexts, so it covers this family and not the whole command table.
    for (const auto& [code, label] : kTexts.labels()) {
        SCOPED_TRACE(label);
        // Compares the characters; comparing the two pointers would fail even for equal labels.
        EXPECT_STREQ(commandLabel(code), label.c_str());
        EXPECT_NE(commandHandler(code), nullptr);
    }
}

}  // namespace
