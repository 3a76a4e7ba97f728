// Refused requests of the messaging commands (instant messages, history,
// group files, conversations and conferences): every check message, in the
// order the checks run. Each refusal yields exactly one error report and then
// one response with result 1 and the message as "reason"; nothing is sent.
//
// The rows of one command build on each other: a row supplies what the rows
// before it lacked and leaves the next member out (or gives it a wrong type),
// so a check that ran too early or too late answers with the wrong message.
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One refused request. The texts are pasted into the JSON unchanged, so param must be a complete
// object and reason must not need escaping.
struct Refusal {
    const char* name;
    const char* param;  // the request's "param" object
    // Expected twice: as "message" in the error report and as "reason" in the response.
    const char* reason;
};

// The rows that share one command. The code is written in hexadecimal in the tables but goes into
// the JSON in decimal, so 0x17 is sent as "cmd":23 and comes back as "rsp":23. The label is
// expected as the report's "source" and as the response's "description".
struct CommandRefusals {
    int code;
    const char* label;
    std::vector<Refusal> rows;
};

// Holds the one helper that the tests below feed with tables, so a new check needs a new row and
// no new code.
class MessagingChecks : public EngineFixture {
  protected:
    // Runs each row as a request of its own and compares the complete output texts, so a changed
    // member order or an additional member in the report or response fails as well. The checks are
    // EXPECTs: a failing row does not stop the rows after it.
    void expectRefusals(const std::vector<CommandRefusals>& commands) {
        for (const CommandRefusals& command : commands) {
            for (const Refusal& row : command.rows) {
                // Names command and row in a failure message, since the assertions below are the
                // same source lines for the whole table.
                SCOPED_TRACE(std::string(command.label) + ": " + row.name);
                // Forgets earlier requests, so the check that nothing was sent speaks for this row
                // alone.
                backend().clear();
                // For the first row of the first table this gives {"cmd":23,"sno":1,"param":{}}.
                const std::string request = R"({"cmd":)" + std::to_string(command.code) +
                                            R"(,"sno":1,"param":)" + row.param + "}";
                const std::string report =
                    R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,)"
                    R"("param":{"source":")" +
                    std::string(command.label) + R"(","detail":"","message":")" + row.reason +
                    R"(","flag":true}})";
                // The sno of 1 from the request comes back here; the report above carries no
                // number that ties it to the request.
                const std::string response = R"({"description":")" + std::string(command.label) +
                                             R"(","rsp":)" + std::to_string(command.code) +
                                             R"(,"sno":1,"result":1,"reason":")" + row.reason +
                                             R"("})";
                // ElementsAre asks for these two texts in this order and no others, so a second
                // failed check that also reported would be noticed.
                EXPECT_THAT(run(request), ElementsAre(report, response));
                EXPECT_THAT(sentNames(), IsEmpty());
            }
        }
    }
};

// The first command, 0x17, checks in two passes. The first wants its nine members present, from
// chat_type to media_type, while empty texts still pass. The second looks at the values: the
// target must not be empty, then chat types 2 and 6 need a group id and type 3 is unknown, then
// origin and content must not be empty. So the same message, such as "target is null", can come
// from either pass. Rows of the second pass leave later values empty on purpose: type 3 with an
// empty origin must still answer "chat type error".
TEST_F(MessagingChecks, InstantMessageCommandsRefuseInCheckOrder) {
    // In 0x42 a missing, an empty and a numeric msg_id give the same message. In 0x53 the type
    // decides what else is needed: type 1 wants a non-empty origin_name, checked before
    // is_lastmsg, and type 2 a non-empty group_name, checked after it. Type 0 gets as far as the
    // is_lastmsg check with an empty origin_name. A new check must be placed with these positions
    // in mind, because a row's message depends on what runs before it.
    expectRefusals({
        {0x17,
         "qal_im_sendim",
         {
             {"nothing given", R"({})", "chat_type is null"},
             {"chat type as text", R"({"chat_type":"0"})", "chat_type is null"},
             {"no source flag", R"({"chat_type":0})", "source flag is null"},
             {"no content type", R"({"chat_type":0,"source_flag":0})", "content type is null"},
             {"no origin", R"({"chat_type":0,"source_flag":0,"content_type":0})", "origin is null"},
             {"no target", R"({"chat_type":0,"source_flag":0,"content_type":0,"origin":""})",
              "target is null"},
             {"no group id, whatever the chat type",
              R"({"chat_type":0,"source_flag":0,"content_type":0,"origin":"","target":""})",
              "group id is null"},
             {"no content",
              R"({"chat_type":0,"source_flag":0,"content_type":0,"origin":"","target":"",)"
              R"("group_id":""})",
              "content is null"},
             {"no display name although it may be empty",
              R"({"chat_type":0,"source_flag":0,"content_type":0,"origin":"","target":"",)"
              R"("group_id":"","content":""})",
              "display name is null"},
             {"no media type",
              R"({"chat_type":0,"source_flag":0,"content_type":0,"origin":"","target":"",)"
              R"("group_id":"","content":"","display_name":""})",
              "media type is null"},
             {"person chat with an empty target",
              R"({"chat_type":0,"source_flag":0,"content_type":0,"origin":"","target":"",)"
              R"("group_id":"","content":"","display_name":"","media_type":0})",
              "target is null"},
             {"group chat 2 with an empty group id, before origin and content",
              R"({"chat_type":2,"source_flag":0,"content_type":0,"origin":"","target":"b",)"
              R"("group_id":"","content":"","display_name":"","media_type":0})",
              "group id is null"},
             {"group chat 6 with an empty group id",
              R"({"chat_type":6,"source_flag":0,"content_type":0,"origin":"a","target":"b",)"
              R"("group_id":"","content":"c","display_name":"","media_type":0})",
              "group id is null"},
             {"unknown chat type 3, before origin and content",
              R"({"chat_type":3,"source_flag":0,"content_type":0,"origin":"","target":"b",)"
              R"("group_id":"g","content":"","display_name":"","media_type":0})",
              "chat type error"},
             {"chat type 1 with an empty origin",
              R"({"chat_type":1,"source_flag":0,"content_type":0,"origin":"","target":"b",)"
              R"("group_id":"","content":"","display_name":"","media_type":0})",
              "origin is null"},
             {"chat type 101 with an empty content",
              R"({"chat_type":101,"source_flag":0,"content_type":0,"origin":"a","target":"b",)"
              R"("group_id":"","content":"","display_name":"","media_type":0})",
              "content is null"},
         }},
        {0x42,
         "qal_im_sendsms",
         {
             {"nothing given", R"({})", "msg id is empty"},
             {"empty message id before any other check",
              R"({"msg_id":"","bind_no":"","content":"","recei_list":""})", "msg id is empty"},
             {"message id as a number",
              R"({"msg_id":5,"bind_no":"b","content":"c","recei_list":"r"})", "msg id is empty"},
             {"no bind number", R"({"msg_id":"m"})", "bind no is null"},
             {"no content", R"({"msg_id":"m","bind_no":"b"})", "content is empty"},
             {"empty receivers", R"({"msg_id":"m","bind_no":"b","content":"c","recei_list":""})",
              "recei_list is empty"},
         }},
        {0x50,
         "qal_im_set_group_msg_prompt_policy",
         {
             {"nothing given", R"({"msg_policy_type":1})", "group id is empty"},
             {"empty group id", R"({"group_id":"","msg_policy_type":1})", "group id is empty"},
             {"no policy", R"({"group_id":"g"})", "msg_policy_type is null"},
             {"policy as text", R"({"group_id":"g","msg_policy_type":"1"})",
              "msg_policy_type is null"},
         }},
        {0x53,
         "qal_im_withdraw_msg",
         {
             {"nothing given", R"({})", "origin is empty"},
             {"empty origin", R"({"origin":"","origin_name":"n","target":"t"})", "origin is empty"},
             {"no origin name", R"({"origin":"a"})", "origin_name is null"},
             {"no target", R"({"origin":"a","origin_name":""})", "target is empty"},
             {"no message type", R"({"origin":"a","origin_name":"","target":"t"})",
              "msg_type is null"},
             {"type 1 with an empty origin name, before the last-message flag",
              R"({"origin":"a","origin_name":"","target":"t","msg_type":1})",
              "origin name is empty"},
             {"no last-message flag",
              R"({"origin":"a","origin_name":"","target":"t","msg_type":0})", "is_lastmsg is null"},
             {"last-message flag as text",
              R"({"origin":"a","origin_name":"","target":"t","msg_type":0,"is_lastmsg":"true"})",
              "is_lastmsg is null"},
             {"type 2 without a group name",
              R"({"origin":"a","origin_name":"","target":"t","msg_type":2,"is_lastmsg":true})",
              "group name is empty"},
             {"type 2 with an empty group name",
              R"({"origin":"a","origin_name":"n","target":"t","msg_type":2,"is_lastmsg":false,)"
              R"("group_name":""})",
              "group name is empty"},
         }},
    });
}

// Both commands want a sender but differ in where and how strictly. The query 0x19 checks it first
// and lets an empty text pass, as its later rows show by getting further with "sender":"". The
// deletion 0x5B checks it last, after msg_type and opt_type, and refuses the empty text too.
TEST_F(MessagingChecks, HistoryCommandsRefuseInCheckOrder) {
    // The query takes its message id from str_msgid or from msg_id. The row with a numeric msg_id
    // and no str_msgid gets as far as the count, so one usable id is enough. Booleans in both, or
    // a text without digits such as "abc", give "msg_id is not right". The rows that test the id
    // supply a valid count, so a missing count cannot be what they trip over.
    expectRefusals({
        {0x19,
         "qal_im_queryHistoryMessage",
         {
             {"no sender before any other member",
              R"({"operation_type":1,"msg_type":1,"str_msgid":"1","count":1})", "sender is null"},
             {"sender as a number", R"({"sender":5})", "sender is null"},
             {"no operation type", R"({"sender":""})", "operation_type is null"},
             {"no message type", R"({"sender":"","operation_type":1})", "msg_type is null"},
             {"no message id", R"({"sender":"","operation_type":1,"msg_type":1,"count":1})",
              "msg_id is not right"},
             {"both ids unusable",
              R"({"sender":"","operation_type":1,"msg_type":1,"str_msgid":true,"msg_id":true,)"
              R"("count":1})",
              "msg_id is not right"},
             {"id text without digits",
              R"({"sender":"","operation_type":1,"msg_type":1,"str_msgid":"abc","count":1})",
              "msg_id is not right"},
             {"no count", R"({"sender":"","operation_type":1,"msg_type":1,"str_msgid":"1"})",
              "count is null"},
             {"count as text",
              R"({"sender":"","operation_type":1,"msg_type":1,"msg_id":1,"count":"5"})",
              "count is null"},
         }},
        {0x5B,
         "qal_im_del_history_message",
         {
             {"no message type", R"({"opt_type":1,"sender":"s"})", "msg_type is null"},
             {"no deletion option", R"({"msg_type":1})", "opt_type is null"},
             {"no sender", R"({"msg_type":1,"opt_type":1})", "sender is null"},
             {"sender as a number", R"({"msg_type":1,"opt_type":1,"sender":7})", "sender is null"},
             {"empty sender", R"({"msg_type":1,"opt_type":1,"sender":""})", "sender is null"},
         }},
    });
}

// The same members are checked in a different order by different commands. The pre-upload 0x43
// looks at file_size first, so a size given as text is reported although the group is missing as
// well. The upload result 0x44 reaches file_size in fifth place, after group, file name,
// pre-upload id and uploader; its first row has a bad size and an empty url and must still
// complain about the group.
TEST_F(MessagingChecks, GroupFileCommandsRefuseInCheckOrder) {
    // Both delete commands, 0x45 and 0x46, look at the file before the group, which the rows with
    // both ids empty pin down. A group id of the wrong type, such as 5, is reported as empty. In
    // the query 0x47 the query key has to be a text but may be empty: "query_key":"" moves on to
    // the group check, while 5 is refused as null.
    expectRefusals({
        {0x43,
         "qal_im_groupfile_pre_upload",
         {
             {"nothing given", R"({})", "file size is null"},
             {"size as text is checked before the group", R"({"file_size":"10"})",
              "file size is null"},
             {"no group", R"({"file_size":10,"file_name":"f"})", "group id is empty"},
             {"no file name", R"({"file_size":10,"group_id":"g"})", "file name is empty"},
         }},
        {0x44,
         "qal_im_groupfile_report_upload_result",
         {
             {"no group before a bad size", R"({"file_size":"x","file_url":""})",
              "group id is empty"},
             {"no file name", R"({"group_id":"g"})", "file name is empty"},
             {"no pre-upload id", R"({"group_id":"g","file_name":"f"})", "prefile_id is empty"},
             {"no uploader", R"({"group_id":"g","file_name":"f","prefile_id":"p"})",
              "upload_user_account is empty"},
             {"no size",
              R"({"group_id":"g","file_name":"f","prefile_id":"p","upload_user_account":"u"})",
              "file_size is null"},
             {"no url",
              R"({"group_id":"g","file_name":"f","prefile_id":"p","upload_user_account":"u",)"
              R"("file_size":1})",
              "file url is empty"},
             {"no result",
              R"({"group_id":"g","file_name":"f","prefile_id":"p","upload_user_account":"u",)"
              R"("file_size":1,"file_url":"http://x"})",
              "result is null"},
             {"result as text",
              R"({"group_id":"g","file_name":"f","prefile_id":"p","upload_user_account":"u",)"
              R"("file_size":1,"file_url":"http://x","result":"1"})",
              "result is null"},
         }},
        {0x45,
         "qal_im_groupfile_pre_delete",
         {
             {"both empty", R"({"file_id":"","group_id":""})", "file id is empty"},
             {"no file", R"({"group_id":"g"})", "file id is empty"},
             {"no group", R"({"file_id":"f"})", "group id is empty"},
         }},
        {0x46,
         "qal_im_groupfile_report_delete_result",
         {
             {"both empty", R"({"file_id":"","group_id":""})", "file id is empty"},
             {"no group", R"({"file_id":"f","group_id":5})", "group id is empty"},
         }},
        {0x47,
         "qal_im_groupfile_query",
         {
             {"no query key", R"({"group_id":"g","query_type":1,"offset":0,"count":1})",
              "query key is null"},
             {"query key as a number", R"({"query_key":5})", "query key is null"},
             {"no group", R"({"query_key":""})", "group id is empty"},
             {"no query type", R"({"query_key":"","group_id":"g"})", "query type is null"},
             {"no offset", R"({"query_key":"","group_id":"g","query_type":1})", "offset is null"},
             {"no count", R"({"query_key":"","group_id":"g","query_type":1,"offset":0})",
              "count is null"},
         }},
    });
}

// Conversation and conference commands, which have few checks, so wrong types matter more than
// order here. Numbers and booleans are not interchangeable: is_del_all refuses true, while
// mute_flag refuses 1. Both answer with the message used for a missing member.
TEST_F(MessagingChecks, ConversationCommandsRefuseInCheckOrder) {
    // The rows for 0x3C give time_stamp once as a text and once as a number, and both are refused
    // for the count, so neither form is reported ahead of it. The first row for 0x5E carries a
    // filled conversation_list and an operate_time, which leaves the absent operate_type as the
    // reason for the refusal. In 0x3B the member is called page_no but the message says pageNo;
    // the comparison is exact, so the two spellings must not be aligned in the table alone.
    expectRefusals({
        {0x3B,
         "qal_im_getconferencelist",
         {
             {"no count", R"({"page_no":1})", "count is null"},
             {"count as text", R"({"count":"10","page_no":1})", "count is null"},
             {"no page", R"({"count":10})", "pageNo is null"},
         }},
        {0x3C,
         "qal_im_getrecentconversation",
         {
             {"no count", R"({"time_stamp":"123"})", "count is null"},
             {"count as text", R"({"time_stamp":123,"count":"5"})", "count is null"},
         }},
        {0x3D,
         "qal_im_del_recent_conversation",
         {
             {"nothing given", R"({"type":1,"is_del_all":0})", "conversation_id is empty"},
             {"empty id", R"({"conversation_id":"","type":1,"is_del_all":0})",
              "conversation_id is empty"},
             {"no type", R"({"conversation_id":"c"})", "type is null"},
             {"no delete-all flag", R"({"conversation_id":"c","type":1})", "is_del_all is null"},
             {"delete-all flag as a boolean",
              R"({"conversation_id":"c","type":1,"is_del_all":true})", "is_del_all is null"},
         }},
        {0x5E,
         "qal_im_top_recent_conversation",
         {
             {"no operation",
              R"({"conversation_list":[{"conversation_id":"c","type":1}],"operate_time":5})",
              "operator type is null"},
             {"operation as text", R"({"operate_type":"1"})", "operator type is null"},
         }},
        {0x5F,
         "qal_im_set_mute_for_mobile",
         {
             {"no flag", R"({})", "mute_flag is null"},
             {"flag as a number", R"({"mute_flag":1})", "mute_flag is null"},
         }},
    });
}

}  // namespace
