// The messaging commands end to end through the test backend: what each
// well-formed request sends to the service, member by member (the JSON form
// of the sent message), and the exact response built from a filled, refused
// or missing acknowledgement.
#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "imService/commandTable.h"
#include "imService/engineState.h"
#include "immessage/Messaging.h"

namespace {

using imservice::TestBackend;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One row of a test table. The strings are compared as exact text, so the order of JSON members,
// the spacing and the number format all count: 5 and "5" are different results. A row holds one
// request, but what it sends and what it answers are lists, because the comparison also has to
// catch an extra or a missing entry.
struct Exchange {
    // Shown with each failure of the row, since the assertions sit in a shared loop and their own
    // position would not tell which row failed.
    const char* name;
    // The complete JSON text handed to the engine. Its cmd picks the command and comes back as
    // rsp, while sno comes back unchanged, as every expected response shows.
    std::string request;
    // Scripts the backend for this row; none leaves every request unanswered.
    std::function<void(TestBackend&)> script;
    // "Send <class> <json>" or "SendAndWait <class> <json>", in order.
    std::vector<std::string> sent;
    // The complete response texts in the order run returns them. Each row in these tables expects
    // exactly one, even when the service refuses or never answers.
    std::vector<std::string> texts;
};

// Adds one table runner to the engine fixture. All rows of a test share the same backend and
// engine, so the runner has to put the backend back to a known state before each row.
class MessagingExchanges : public EngineFixture {
  protected:
    // Runs each row in four steps: reset the backend, apply the row's script, run the request,
    // then compare responses and sent messages. The checks are EXPECT, not ASSERT, so one failing
    // row does not hide the results of the rows after it.
    void expectExchanges(const std::vector<Exchange>& rows) {
        for (const Exchange& row : rows) {
            SCOPED_TRACE(row.name);
            // Answers scripted by an earlier row would otherwise stay in force. The unanswered
            // rows rely on this: "prompt policy unanswered" follows an accepted and a refused row
            // for the same SetIMGroupMsgPolicyArg and must still get no acknowledgement.
            backend().clearAnswers();
            // The general default comes before the script, so that a row can override it, as the
            // first sendim row does when it makes sends of SendIMArg fail.
            backend().setSendResult(true);
            // An empty std::function, which is what nullptr in a row becomes, throws when called,
            // hence the test before the call.
            if (row.script) row.script(backend());
            // Empties the record of calls last, just before the request, so that sent() holds this
            // row's messages alone. It has to leave the scripted answers in place, because the
            // accepted rows expect them to be used by the run that follows.
            backend().clear();
            // The request must run before sent() is read below. The record is taken as soon as run
            // returns, so a message sent later would be missed here and could turn up in a
            // following row.
            EXPECT_THAT(run(row.request), ElementsAreArray(row.texts));
            std::vector<std::string> sent;
            for (const TestBackend::Call& call : backend().sent()) {
                // The name already carries the kind of call and the class, so the joined text
                // reads like "SendAndWait SetMuteForMobileArg {"mute_flag":"1"}". A command that
                // switched between Send and SendAndWait would therefore fail the comparison, even
                // with the same JSON.
                sent.push_back(call.name() + " " + call.json);
                if (call.kind == TestBackend::CallKind::SendAndWait) {
                    // The timeout is not part of the compared text, so it is checked here for each
                    // waiting call. Every command in these tables that waits must do so with 30
                    // seconds; plain sends are left out of the check.
                    EXPECT_EQ(call.timeoutSeconds, 30) << call.name();
                }
            }
            // Compared after the loop as a whole list, in order. A command that sends nothing,
            // sends twice or sends in another order fails here, even if its response text was
            // right.
            EXPECT_THAT(sent, ElementsAreArray(row.sent));
        }
    }
};

// The server accepts Arg and fills its acknowledgement with fill.
template <class Arg, class Ack>
std::function<void(TestBackend&)> accepts(std::function<void(Ack&)> fill = nullptr) {
    // Both lambdas hold fill by value. The outer one is stored in the row and the inner one in the
    // backend, so each outlives the call that created it, and a reference to the parameter would
    // dangle. Arg appears in no parameter and Ack cannot be deduced from a lambda, so each row
    // names both types.
    return [fill](TestBackend& backend) {
        backend.answer<Arg>([fill](Ack& ack) {
            // Set before fill, so a fill that changed result_ would win. None of the rows does so;
            // they only add the data that the response should carry.
            ack.result_ = true;
            if (fill) fill(ack);
        });
    };
}

// The server answers Arg with result_ false, after fill.
template <class Arg, class Ack>
std::function<void(TestBackend&)> refuses(std::function<void(Ack&)> fill = nullptr) {
    // Different from a row without a script: here an acknowledgement does arrive, and it can carry
    // data. Both cases give result 1 in the response, but only a refusal can put filled members
    // into param.
    return [fill](TestBackend& backend) {
        backend.answer<Arg>([fill](Ack& ack) {
            if (fill) fill(ack);
            // Set after fill, the reverse of accepts, so the answer stays a refusal whatever fill
            // wrote. The members that fill set are kept, which the refused history query depends
            // on.
            ack.result_ = false;
        });
    };
}

// Covers both ways of reaching the service. Commands 23, 66 and 83 only send, so they answer
// result 0 without any acknowledgement. Commands 24 and 80 wait, and answer 0 only when the
// acknowledgement has result_ true; a refusal and a missing answer both give 1. Command 80 also
// repeats the outcome in param with the opposite sense: ack_result is 1 when the envelope's result
// is 0.
TEST_F(MessagingExchanges, InstantMessages) {
    using namespace immessage;
    // Shared by both sendim rows, because the response repeats nothing from the request apart from
    // cmd and sno. The first row has the send fail and the second has it succeed, and the text is
    // the same.
    const std::string sendImAnswer =
        R"({"description":"qal_im_sendim","rsp":23,"sno":1,"result":0})";
    // The number 9007199254740993 is 2^53 + 1, which a double cannot hold; reading it through one
    // would give 9007199254740992, so it proves that ids stay integers. Texts are read up to the
    // first character that is not a digit: "12x" becomes 12 in the withdraw row, and "x" becomes 0
    // in setmessageread. There an element is dropped for a missing sender or a msg_type that is
    // not a number, never for its id. A msg_policy_type of -1 is sent as 4294967295, its unsigned
    // 32-bit form. is_lastmsg is inverted on the way: true and 2 both give not_last_msg 0.
    expectExchanges({
        {"sendim, person chat with every member; a refused send still answers 0",
         R"({"cmd":23,"sno":1,"param":{"region_id":-3,"chat_type":0,"source_flag":1,)"
         R"("content_type":2,"origin":"a","target":"b","group_id":"","content":"hello  world",)"
         R"("display_name":"","origin_app_id":"app","origin_app_name":"App",)"
         R"("utc_stamp":"9007199254740993","client_chat_id":4294967296,"media_type":7,)"
         R"("local_msg_id":"L1","sub_msg_type":5,)"
         R"("at_user_list":[{"account":"x"},{"account":""},{},{"account":"y"}]}})",
         [](TestBackend& backend) { backend.setSendResult<SendIMArg>(false); },
         {R"(Send SendIMArg {"chat_type":0,"source_flag":1,"content_type":2,)"
          R"("utc_stamp":9007199254740993,"origin":"a","target":"b","group_id":"",)"
          R"("content":"hello  world","display_name":"","region_id":-3,)"
          R"("client_chat_id":4294967296,"media_type":7,"local_msg_id":"L1",)"
          R"("origin_app_id":"app","origin_app_name":"App","at_user_list":["x","y"],)"
          R"("sub_msg_type":5})"},
         {sendImAnswer}},
        {"sendim, group chat without target; unusable optional members keep their defaults",
         R"({"cmd":23,"sno":1,"param":{"region_id":"5","chat_type":2,"source_flag":0,)"
         R"("content_type":0,"origin":"a","target":"","group_id":"g","content":"c",)"
         R"("display_name":"Ann","utc_stamp":true,"client_chat_id":"-12","media_type":0,)"
         R"("sub_msg_type":"1","at_user_list":{"account":"x"}}})",
         nullptr,
         {R"(Send SendIMArg {"chat_type":2,"source_flag":0,"content_type":0,"utc_stamp":0,)"
          R"("origin":"a","target":"","group_id":"g","content":"c","display_name":"Ann",)"
          R"("region_id":0,"client_chat_id":-12,"media_type":0,"local_msg_id":"",)"
          R"("origin_app_id":"","origin_app_name":"","at_user_list":[],"sub_msg_type":0})"},
         {sendImAnswer}},
        {"setmessageread takes str_msgid before msg_id and drops incomplete elements",
         R"({"cmd":24,"sno":1,"param":{"message_list":[)"
         R"({"str_msgid":"9007199254740993","msg_id":5,"sender":"a","msg_type":1},)"
         R"({"msg_id":-7,"sender":"b","msg_type":2},)"
         R"({"msg_id":1,"msg_type":1},)"
         R"({"msg_id":2,"sender":"c","msg_type":"1"},)"
         R"({"str_msgid":"x","msg_id":true,"sender":"","msg_type":3}]}})",
         accepts<SetMessageReadArg, SetMessageReadAck>(),
         {R"(SendAndWait SetMessageReadArg {"message_list":[)"
          R"({"msg_type":1,"sender":"a","msg_id":9007199254740993},)"
          R"({"msg_type":2,"sender":"b","msg_id":-7},{"msg_type":3,"sender":"","msg_id":0}]})"},
         {R"({"description":"qal_im_setmessageread","rsp":24,"sno":1,"result":0})"}},
        {"setmessageread sends an empty list; no answer is result 1",
         R"({"cmd":24,"sno":1,"param":{"message_list":[]}})",
         nullptr,
         {R"(SendAndWait SetMessageReadArg {"message_list":[]})"},
         {R"({"description":"qal_im_setmessageread","rsp":24,"sno":1,"result":1})"}},
        {"setmessageread without a list; a refusal is result 1",
         R"({"cmd":24,"sno":1,"param":{"message_list":{"sender":"a"}}})",
         refuses<SetMessageReadArg, SetMessageReadAck>(),
         {R"(SendAndWait SetMessageReadArg {"message_list":[]})"},
         {R"({"description":"qal_im_setmessageread","rsp":24,"sno":1,"result":1})"}},
        {"sendsms without send time is sent at once, without receipt",
         R"({"cmd":66,"sno":1,"param":{"msg_id":"m1","bind_no":"b","content":"hi",)"
         R"("recei_list":"138;139, 140"}})",
         nullptr,
         {R"(Send SendSms {"msg_id":"m1","content":"hi","bind_no":"b",)"
          R"("receiver_list":"138;139, 140","send_time":"19000000000000","need_receipt":false})"},
         {R"({"description":"qal_im_sendsms","rsp":66,"sno":1,"result":0})"}},
        {"sendsms with send time and receipt",
         R"({"cmd":66,"sno":1,"param":{"msg_id":"m1","bind_no":"b","content":"hi",)"
         R"("recei_list":"138","send_time":"20261222180000","need_receipt":1}})",
         nullptr,
         {R"(Send SendSms {"msg_id":"m1","content":"hi","bind_no":"b","receiver_list":"138",)"
          R"("send_time":"20261222180000","need_receipt":true})"},
         {R"({"description":"qal_im_sendsms","rsp":66,"sno":1,"result":0})"}},
        {"prompt policy accepted",
         R"({"cmd":80,"sno":1,"param":{"group_id":"g","msg_policy_type":4294967295}})",
         accepts<SetIMGroupMsgPolicyArg, SetIMGroupMsgPolicyAck>(),
         {R"(SendAndWait SetIMGroupMsgPolicyArg {"group_id":"g","msg_policy_type":4294967295})"},
         {R"({"description":"qal_im_set_group_msg_prompt_policy","rsp":80,"sno":1,"result":0,)"
          R"("param":{"ack_result":1}})"}},
        {"prompt policy refused",
         R"({"cmd":80,"sno":1,"param":{"group_id":"g","msg_policy_type":-1}})",
         refuses<SetIMGroupMsgPolicyArg, SetIMGroupMsgPolicyAck>(),
         {R"(SendAndWait SetIMGroupMsgPolicyArg {"group_id":"g","msg_policy_type":4294967295})"},
         {R"({"description":"qal_im_set_group_msg_prompt_policy","rsp":80,"sno":1,"result":1,)"
          R"("param":{"ack_result":0}})"}},
        {"prompt policy unanswered",
         R"({"cmd":80,"sno":1,"param":{"group_id":"g","msg_policy_type":1}})",
         nullptr,
         {R"(SendAndWait SetIMGroupMsgPolicyArg {"group_id":"g","msg_policy_type":1})"},
         {R"({"description":"qal_im_set_group_msg_prompt_policy","rsp":80,"sno":1,"result":1,)"
          R"("param":{"ack_result":0}})"}},
        {"withdraw the last message of type 1; usable ids in order",
         R"({"cmd":83,"sno":1,"param":{"origin":"a","origin_name":"Ann","target":"b",)"
         R"("msg_type":1,"is_lastmsg":true,"message_list":[{"str_msgid":"9007199254740993"},)"
         R"({"str_msgid":-5},{"str_msgid":true},{},{"str_msgid":"12x"},{"msg_id":3}]}})",
         nullptr,
         {R"(Send WithdrawIMArg {"msg_type":1,"origin_a":"a","origin_b":"a","target":"b",)"
          R"("msg_id_list":[9007199254740993,-5,12],"not_last_msg":0,"origin_name":"Ann",)"
          R"("group_name":""})"},
         {R"({"description":"qal_im_withdraw_msg","rsp":83,"sno":1,"result":0})"}},
        {"withdraw an earlier message of type 2 without a list",
         R"({"cmd":83,"sno":1,"param":{"origin":"a","origin_name":"","target":"b",)"
         R"("msg_type":2,"is_lastmsg":false,"group_name":"G"}})",
         nullptr,
         {R"(Send WithdrawIMArg {"msg_type":2,"origin_a":"a","origin_b":"a","target":"b",)"
          R"("msg_id_list":[],"not_last_msg":1,"origin_name":"","group_name":"G"})"},
         {R"({"description":"qal_im_withdraw_msg","rsp":83,"sno":1,"result":0})"}},
        {"withdraw with the last-message flag as a number",
         R"({"cmd":83,"sno":1,"param":{"origin":"a","origin_name":"","target":"b",)"
         R"("msg_type":0,"is_lastmsg":2}})",
         nullptr,
         {R"(Send WithdrawIMArg {"msg_type":0,"origin_a":"a","origin_b":"a","target":"b",)"
          R"("msg_id_list":[],"not_last_msg":0,"origin_name":"","group_name":""})"},
         {R"({"description":"qal_im_withdraw_msg","rsp":83,"sno":1,"result":0})"}},
    });
}

// A chat record, empty apart from its content and server id, as the history writes it.
std::string historyChat(const std::string& content, const std::string& serverId) {
    // The server id is passed as text because it is written twice, first as a bare number and then
    // in quotes as server_chat_id_str. Content goes in without escaping, so it must not contain
    // quotes or backslashes. The member order has to match the real output, since the result
    // becomes part of an exact text comparison.
    return R"({"chat_type":0,"source_flag":0,"content_type":0,"utc_stamp":0,"origin":"",)"
           R"("target":"","group_id":"","content":")" +
           content + R"(","name":"","region_id":0,"client_chat_id":0,"server_chat_id":)" +
           serverId +
           R"(,"group_name":"","media_type":0,"deliver_time":0,"sub_msg_type":0,)"
           R"("server_chat_id_str":")" +
           serverId + R"(","solid_m":""})";
}

// Builds the acknowledgement side of the same record. The remaining members keep the defaults of
// ChatInfo, which historyChat expects to be written as 0 or empty text; content and id must be
// given alike to both helpers.
immessage::ChatInfo chat(const char* content, std::int64_t serverId) {
    immessage::ChatInfo c;
    c.content_ = content;
    c.serverChatID_ = serverId;
    return c;
}

// Both commands wait for an acknowledgement and always write param, filled with zeros, empty texts
// and empty lists when no answer came. The envelope's result alone tells a failed query from one
// that found nothing. Command 91 writes a second result inside param, where 1 means success,
// against 0 in the envelope.
TEST_F(MessagingExchanges, History) {
    using namespace immessage;
    // When both ids are present the text wins: the first row sends 9007199254740993 and not the 5
    // in msg_id. The delete row keeps numbers and number texts, skips true and {}, and does not
    // remove repeats, so [5,"9007199254740993",true,{},"-3",5] is sent as
    // [5,9007199254740993,-3,5].
    expectExchanges({
        {"query by id text; both chat lists merged in order, no short messages",
         R"({"cmd":25,"sno":1,"param":{"sender":"s","operation_type":1,"msg_type":2,)"
         R"("str_msgid":"9007199254740993","msg_id":5,"count":-1}})",
         accepts<QueryHistoryMessageArg, QueryHistoryMessageAck>([](QueryHistoryMessageAck& ack) {
             ack.totalCount_ = 3;
             // The largest unsigned 32-bit value. It must be written as 4294967295; passing it
             // through a signed 32-bit integer would show -1.
             ack.operationType_ = 4294967295u;
             ack.msgType_ = 2;
             ack.sender_ = "s";
             // 4294967297 is 2^32 + 1, so an id cut to 32 bits would show up as 1. The -2 beside
             // it checks that the sign survives in both the number and the text form.
             ack.chatList_ = {chat("one", 4294967297), chat("two", -2)};
             // The response has no second chat list. These records are appended after those of
             // chatList_, so the expected order is one, two, three.
             ack.secondChatList_ = {chat("three", 0)};
         }),
         {R"(SendAndWait QueryHistoryMessageArg {"operation_type":1,"msg_type":2,"sender":"s",)"
          R"("msg_id":9007199254740993,"count":-1})"},
         {R"({"description":"qal_im_queryHistoryMessage","rsp":25,"sno":1,"result":0,)"
          R"("param":{"total_count":3,"operation_type":4294967295,"msg_type":2,"sender":"s",)"
          R"("chat_info_list":[)" +
          historyChat("one", "4294967297") + "," + historyChat("two", "-2") + "," +
          historyChat("three", "0") + R"(],"sms_list":[]}})"}},
        {"query by number with an empty sender; a refusal still writes what came back",
         R"({"cmd":25,"sno":1,"param":{"sender":"","operation_type":0,"msg_type":0,)"
         R"("msg_id":-4294967296,"count":0}})",
         refuses<QueryHistoryMessageArg, QueryHistoryMessageAck>([](QueryHistoryMessageAck& ack) {
             // The fill runs before refuses sets result_ to false, and the response still carries
             // total_count -1 and the short message next to result 1. A caller must therefore look
             // at the result, not at whether param holds data.
             ack.totalCount_ = -1;
             SmsInfo sms;
             sms.content_ = "sms";
             // Well above 2^53, where doubles are 16 apart: going through one would give
             // 81985529216486896. The response must show the exact value as a number and again as
             // server_msg_id_str.
             sms.serverMsgID_ = 81985529216486895;
             ack.smsList_ = {sms};
         }),
         {R"(SendAndWait QueryHistoryMessageArg {"operation_type":0,"msg_type":0,"sender":"",)"
          R"("msg_id":-4294967296,"count":0})"},
         {R"({"description":"qal_im_queryHistoryMessage","rsp":25,"sno":1,"result":1,)"
          R"("param":{"total_count":-1,"operation_type":0,"msg_type":0,"sender":"",)"
          R"("chat_info_list":[],"sms_list":[{"origin":"","target":"",)"
          R"("server_msg_id":81985529216486895,"client_msg_id":"","content":"sms",)"
          R"("send_time":"","sms_type":0,"server_msg_id_str":"81985529216486895"}]}})"}},
        {"query unanswered",
         R"({"cmd":25,"sno":1,"param":{"sender":"s","operation_type":1,"msg_type":1,)"
         R"("str_msgid":"7","count":20}})",
         nullptr,
         {R"(SendAndWait QueryHistoryMessageArg {"operation_type":1,"msg_type":1,"sender":"s",)"
          R"("msg_id":7,"count":20})"},
         {R"({"description":"qal_im_queryHistoryMessage","rsp":25,"sno":1,"result":1,)"
          R"("param":{"total_count":0,"operation_type":0,"msg_type":0,"sender":"",)"
          R"("chat_info_list":[],"sms_list":[]}})"}},
        {"delete the usable ids in order, duplicates kept",
         R"({"cmd":91,"sno":1,"param":{"msg_type":1,"opt_type":2,"sender":"s",)"
         R"("msgid_list":[5,"9007199254740993",true,{},"-3",5]}})",
         accepts<DelHistoryMessageArg, DelHistoryMessageAck>(),
         {R"(SendAndWait DelHistoryMessageArg {"sender":"s","msg_type":1,"opt_type":2,)"
          R"("msg_ids":[5,9007199254740993,-3,5]})"},
         {R"({"description":"qal_im_del_history_message","rsp":91,"sno":1,"result":0,)"
          R"("param":{"result":1}})"}},
        {"delete without an id list, unanswered",
         R"({"cmd":91,"sno":1,"param":{"msg_type":1,"opt_type":2,"sender":"s"}})",
         nullptr,
         {R"(SendAndWait DelHistoryMessageArg {"sender":"s","msg_type":1,"opt_type":2,)"
          R"("msg_ids":[]})"},
         {R"({"description":"qal_im_del_history_message","rsp":91,"sno":1,"result":1,)"
          R"("param":{"result":0}})"}},
    });
}

// All five commands wait for an acknowledgement, and each puts its own members in param even when
// there is no answer. The delete report again uses opposite senses, result 0 in the envelope and 1
// in param for success. The two file records are locals of the test, because the query row
// captures them by reference.
TEST_F(MessagingExchanges, GroupFiles) {
    using namespace immessage;
    // Every member gets its own value, so that two members swapped in the output would be noticed.
    GroupFileInfo first;
    first.fileID_ = "f1";
    first.uploadTime_ = "t1";
    first.uploadUserAccount_ = "ann";
    first.uploadUserName_ = "Ann";
    first.fileUrl_ = "http://files/f1";
    first.fileSize_ = -1;
    first.fileName_ = "a.txt";
    first.preFileID_ = "p1";
    // Only the id and size are set, to show that unset texts are written as empty strings and not
    // left out.
    GroupFileInfo second;
    second.fileID_ = "f2";
    // The largest signed 32-bit value, paired with the -1 of the first file to cover both signs.
    // Sizes in a request go further: the pre-upload row sends 9007199254740993 unchanged.
    second.fileSize_ = 2147483647;
    // The upload result may be a number or a boolean: 0 is sent as false, and true as true. That
    // value describes the upload, not the exchange, so reporting a failed upload still answers
    // result 0 once the service accepts the report. A query_type is cut to its low 8 bits, 300 -
    // 256 = 44, while -1 stays -1.
    expectExchanges({
        {"pre-upload of a size beyond 32 bits",
         R"({"cmd":67,"sno":1,"param":{"group_id":"g","file_name":"a.txt",)"
         R"("file_size":9007199254740993}})",
         accepts<GroupFilePreUploadArg, GroupFilePreUploadAck>(
             [](GroupFilePreUploadAck& ack) { ack.preFileID_ = "p1"; }),
         {R"(SendAndWait GroupFilePreUploadArg {"group_id":"g","file_name":"a.txt",)"
          R"("file_size":9007199254740993})"},
         {R"({"description":"qal_im_groupfile_pre_upload","rsp":67,"sno":1,"result":0,)"
          R"("param":{"pre_file_id":"p1"}})"}},
        {"pre-upload unanswered",
         R"({"cmd":67,"sno":1,"param":{"group_id":"g","file_name":"a.txt","file_size":0}})",
         nullptr,
         {R"(SendAndWait GroupFilePreUploadArg {"group_id":"g","file_name":"a.txt",)"
          R"("file_size":0})"},
         {R"({"description":"qal_im_groupfile_pre_upload","rsp":67,"sno":1,"result":1,)"
          R"("param":{"pre_file_id":""}})"}},
        {"upload result 0 is a failed upload",
         R"({"cmd":68,"sno":1,"param":{"group_id":"g","file_name":"a.txt","prefile_id":"p1",)"
         R"("upload_user_account":"ann","file_size":12,"file_url":"http://files/f1",)"
         R"("result":0}})",
         accepts<GroupFileUploadResultArg, GroupFileUpLoadResultAck>(
             [](GroupFileUpLoadResultAck& ack) {
                 ack.fileID_ = "f1";
                 ack.uploadTime_ = "20261222";
             }),
         {R"(SendAndWait GroupFileUploadResultArg {"prefile_id":"p1","group_id":"g",)"
          R"("upload_user_account":"ann","file_name":"a.txt","file_size":12,)"
          R"("file_url":"http://files/f1","upload_result":false})"},
         {R"({"description":"qal_im_groupfile_report_upload_result","rsp":68,"sno":1,)"
          R"("result":0,"param":{"file_id":"f1","upload_time":"20261222"}})"}},
        {"upload result true, refused",
         R"({"cmd":68,"sno":1,"param":{"group_id":"g","file_name":"a.txt","prefile_id":"p1",)"
         R"("upload_user_account":"ann","file_size":12,"file_url":"u","result":true}})",
         refuses<GroupFileUploadResultArg, GroupFileUpLoadResultAck>(),
         {R"(SendAndWait GroupFileUploadResultArg {"prefile_id":"p1","group_id":"g",)"
          R"("upload_user_account":"ann","file_name":"a.txt","file_size":12,"file_url":"u",)"
          R"("upload_result":true})"},
         {R"({"description":"qal_im_groupfile_report_upload_result","rsp":68,"sno":1,)"
          R"("result":1,"param":{"file_id":"","upload_time":""}})"}},
        {"pre-delete",
         R"({"cmd":69,"sno":1,"param":{"file_id":"f1","group_id":"g"}})",
         accepts<GroupFilePreDeleteArg, GroupFilePreDeleteAck>(
             [](GroupFilePreDeleteAck& ack) { ack.preDeleteFileID_ = "d1"; }),
         {R"(SendAndWait GroupFilePreDeleteArg {"group_id":"g","file_id":"f1"})"},
         {R"({"description":"qal_im_groupfile_pre_delete","rsp":69,"sno":1,"result":0,)"
          R"("param":{"pre_delete_fileid":"d1"}})"}},
        {"delete result accepted: 0 in the envelope, 1 in param",
         R"({"cmd":70,"sno":1,"param":{"file_id":"f1","group_id":"g"}})",
         accepts<GroupFileDeleteResultArg, GroupFileDeleteResultAck>(),
         {R"(SendAndWait GroupFileDeleteResultArg {"file_id":"f1","group_id":"g"})"},
         {R"({"description":"qal_im_groupfile_report_delete_result","rsp":70,"sno":1,)"
          R"("result":0,"param":{"result":1}})"}},
        {"delete result unanswered",
         R"({"cmd":70,"sno":1,"param":{"file_id":"f1","group_id":"g"}})",
         nullptr,
         {R"(SendAndWait GroupFileDeleteResultArg {"file_id":"f1","group_id":"g"})"},
         {R"({"description":"qal_im_groupfile_report_delete_result","rsp":70,"sno":1,)"
          R"("result":1,"param":{"result":0}})"}},
        {"query with an empty key and type 300 stored as 44; two files in order",
         R"({"cmd":71,"sno":1,"param":{"query_key":"","group_id":"g","query_type":300,)"
         R"("offset":-1,"count":20}})",
         accepts<GroupFileQueryArg, GroupFileQueryAck>([&](GroupFileQueryAck& ack) {
             // Set apart from the list on purpose: the response passes the amount on as received
             // and does not count the files. Here it is 4294967295 with two files, and in the next
             // query row 7 with none.
             ack.recordAmount_ = 4294967295u;
             ack.groupFileList_ = {first, second};
         }),
         {R"(SendAndWait GroupFileQueryArg {"group_id":"g","query_key":"","query_type":44,)"
          R"("offset":-1,"count":20})"},
         {R"({"description":"qal_im_groupfile_query","rsp":71,"sno":1,"result":0,)"
          R"("param":{"record_amount":4294967295,"group_file_list":[)"
          R"({"file_id":"f1","upload_time":"t1","upload_user_account":"ann",)"
          R"("upload_user_name":"Ann","file_url":"http://files/f1","file_name":"a.txt",)"
          R"("file_size":-1,"prefile_id":"p1"},)"
          R"({"file_id":"f2","upload_time":"","upload_user_account":"","upload_user_name":"",)"
          R"("file_url":"","file_name":"","file_size":2147483647,"prefile_id":""}]}})"}},
        {"query with an empty listing",
         R"({"cmd":71,"sno":1,"param":{"query_key":"k","group_id":"g","query_type":-1,)"
         R"("offset":0,"count":0}})",
         accepts<GroupFileQueryArg, GroupFileQueryAck>(
             [](GroupFileQueryAck& ack) { ack.recordAmount_ = 7; }),
         {R"(SendAndWait GroupFileQueryArg {"group_id":"g","query_key":"k","query_type":-1,)"
          R"("offset":0,"count":0})"},
         {R"({"description":"qal_im_groupfile_query","rsp":71,"sno":1,"result":0,)"
          R"("param":{"record_amount":7,"group_file_list":[]}})"}},
    });
}

// Covers the waiting commands 59 to 61 and 94 to 96. Those that change something report param
// result 1 for success and 0 for a refusal or no answer, against 0 and 1 in the envelope. Get mute
// writes that result next to the flag, and it works both without param and with an empty one.
TEST_F(MessagingExchanges, ConversationsAndConferences) {
    using namespace immessage;
    // Only two members are set; the row checks that all others still appear with their defaults,
    // including attendees as an empty list.
    ConferenceInfo conference;
    conference.id_ = "c1";
    conference.status_ = 2;
    RecentConversationInfo conversation;
    conversation.id_ = "conv-1";
    // Written to the response as 4294967295, the unsigned 32-bit form of -1, unlike total_count in
    // the conference row, where -2 stays negative.
    conversation.topState_ = -1;
    // Equal to -(2^32 + 1), so both a lost sign and a cut to 32 bits would show. It appears as a
    // number and as server_chat_id_str.
    conversation.chatInfo_.serverChatID_ = -4294967297;
    // The service keeps plain account names, but the response wraps each one in an object: "x"
    // becomes {"account":"x"}.
    conversation.chatInfo_.atUserList_ = {"x"};
    // Narrow numbers are not all treated alike: a page_no of 70000 does not fit in 16 bits and
    // becomes 0, not the 4464 that cutting it would leave. The pin row keeps an element only if it
    // has a conversation_id and a numeric type, so "b" without a type and "c" with the text "2"
    // are dropped, while an empty id with type 3 is sent. A missing list becomes [] and a missing
    // time 0.
    expectExchanges({
        {"conference list",
         R"({"cmd":59,"sno":1,"param":{"count":10,"page_no":-1}})",
         accepts<GetConferenceListArg, GetConferenceListAck>([&](GetConferenceListAck& ack) {
             // Independent of the one conference in the list, and negative to show that the count
             // is passed on as it came.
             ack.totalCount_ = -2;
             ack.conferenceList_ = {conference};
         }),
         {R"(SendAndWait GetConferenceListArg {"count":10,"page_no":-1})"},
         {R"({"description":"qal_im_getconferencelist","rsp":59,"sno":1,"result":0,)"
          R"("param":{"total_count":-2,"meeting_list":[{"id":"c1","status":2,"subject":"",)"
          R"("duration":"","start_time":"","hold_time":0,"convener_account":"",)"
          R"("convener_name":"","is_forward":0,"forward_account":"","forward_name":"",)"
          R"("attendees":[],"agenda":"","access_number":"","security_code":"",)"
          R"("convener_time_zone":"","conf_type":0,"chairman":"","chairman_account":"",)"
          R"("meeting_room":"","translate_access_number":"","media_type":""}]}})"}},
        {"conference list unanswered; a page beyond 16 bits converts to 0",
         R"({"cmd":59,"sno":1,"param":{"count":1,"page_no":70000}})",
         nullptr,
         {R"(SendAndWait GetConferenceListArg {"count":1,"page_no":0})"},
         {R"({"description":"qal_im_getconferencelist","rsp":59,"sno":1,"result":1,)"
          R"("param":{"total_count":0,"meeting_list":[]}})"}},
        {"recent conversations from a time stamp as text",
         R"({"cmd":60,"sno":1,"param":{"time_stamp":"9007199254740993","count":20}})",
         accepts<GetRecentConversationArg, GetRecentConversationAck>(
             [&](GetRecentConversationAck& ack) {
                 // 2^32, the first value that needs more than 32 bits; cut short it would read 0,
                 // the same as in the unanswered row.
                 ack.timeStamp_ = 4294967296;
                 ack.conversationList_ = {conversation};
             }),
         {R"(SendAndWait GetRecentConversationArg {"time_stamp":9007199254740993,"count":20})"},
         {R"({"description":"qal_im_getrecentconversation","rsp":60,"sno":1,"result":0,)"
          R"("param":{"time_stamp":4294967296,"recent_conversation_list":[{"type":0,)"
          R"("id":"conv-1","account":"","name":"","native_name":"","image_id":0,"utc_time":0,)"
          R"("code":0,"is_read":0,"top_time":0,"top_state":4294967295,"chat_info":{)"
          R"("chat_type":0,"source_flag":0,"content_type":0,"utc_stamp":0,"origin":"",)"
          R"("target":"","group_id":"","content":"","name":"","region_id":0,)"
          R"("client_chat_id":0,"server_chat_id":-4294967297,"group_name":"","media_type":0,)"
          R"("deliver_time":0,"sub_msg_type":0,"server_chat_id_str":"-4294967297",)"
          R"("solid_m":"","at_user_list":[{"account":"x"}]},"sms_info":{"origin":"",)"
          R"("target":"","server_msg_id":0,"client_msg_id":"","content":"","send_time":"",)"
          R"("sms_type":0}}]}})"}},
        {"recent conversations without a time stamp, unanswered",
         R"({"cmd":60,"sno":1,"param":{"count":0}})",
         nullptr,
         {R"(SendAndWait GetRecentConversationArg {"time_stamp":0,"count":0})"},
         {R"({"description":"qal_im_getrecentconversation","rsp":60,"sno":1,"result":1,)"
          R"("param":{"time_stamp":0,"recent_conversation_list":[]}})"}},
        {"delete a recent conversation",
         R"({"cmd":61,"sno":1,"param":{"conversation_id":"c","type":2,"is_del_all":1}})",
         accepts<DelRecentConversationArg, DelRecentConversationAck>(),
         {R"(SendAndWait DelRecentConversationArg {"conversation_id":"c","type":2,)"
          R"("is_del_all":1})"},
         {R"({"description":"qal_im_del_recent_conversation","rsp":61,"sno":1,"result":0,)"
          R"("param":{"result":1}})"}},
        {"delete refused",
         R"({"cmd":61,"sno":1,"param":{"conversation_id":"c","type":2,"is_del_all":0}})",
         refuses<DelRecentConversationArg, DelRecentConversationAck>(),
         {R"(SendAndWait DelRecentConversationArg {"conversation_id":"c","type":2,)"
          R"("is_del_all":0})"},
         {R"({"description":"qal_im_del_recent_conversation","rsp":61,"sno":1,"result":1,)"
          R"("param":{"result":0}})"}},
        {"pin the complete conversations only",
         R"({"cmd":94,"sno":1,"param":{"conversation_list":[{"conversation_id":"a","type":1},)"
         R"({"conversation_id":"b"},{"type":2},{"conversation_id":"c","type":"2"},)"
         R"({"conversation_id":"","type":3}],"operate_type":1,)"
         R"("operate_time":"9007199254740993"}})",
         accepts<TopRecentConversationArg, TopRecentConversationAck>(),
         {R"(SendAndWait TopRecentConversationArg {"conversation_list":[)"
          R"({"conversation_id":"a","type":1},{"conversation_id":"","type":3}],)"
          R"("operate_type":1,"operate_time":9007199254740993})"},
         {R"({"description":"qal_im_top_recent_conversation","rsp":94,"sno":1,"result":0,)"
          R"("param":{"result":1}})"}},
        {"pin without a list or time, unanswered",
         R"({"cmd":94,"sno":1,"param":{"operate_type":0}})",
         nullptr,
         {R"(SendAndWait TopRecentConversationArg {"conversation_list":[],"operate_type":0,)"
          R"("operate_time":0})"},
         {R"({"description":"qal_im_top_recent_conversation","rsp":94,"sno":1,"result":1,)"
          R"("param":{"result":0}})"}},
        {"set an empty mute flag",
         R"({"cmd":95,"sno":1,"param":{"mute_flag":""}})",
         accepts<SetMuteForMobileArg, SetMuteForMobileAck>(),
         {R"(SendAndWait SetMuteForMobileArg {"mute_flag":""})"},
         {R"({"description":"qal_im_set_mute_for_mobile","rsp":95,"sno":1,"result":0,)"
          R"("param":{"result":1}})"}},
        {"set mute unanswered",
         R"({"cmd":95,"sno":1,"param":{"mute_flag":"1"}})",
         nullptr,
         {R"(SendAndWait SetMuteForMobileArg {"mute_flag":"1"})"},
         {R"({"description":"qal_im_set_mute_for_mobile","rsp":95,"sno":1,"result":1,)"
          R"("param":{"result":0}})"}},
        {"get mute",
         R"({"cmd":96,"sno":1})",
         accepts<GetMuteForMobileArg, GetMuteForMobileAck>(
             [](GetMuteForMobileAck& ack) { ack.muteFlag_ = "1"; }),
         {R"(SendAndWait GetMuteForMobileArg {})"},
         {R"({"description":"qal_im_get_mute_for_mobile","rsp":96,"sno":1,"result":0,)"
          R"("param":{"mute_flag":"1","result":1}})"}},
        {"get mute refused",
         R"({"cmd":96,"sno":1,"param":{}})",
         refuses<GetMuteForMobileArg, GetMuteForMobileAck>(),
         {R"(SendAndWait GetMuteForMobileArg {})"},
         {R"({"description":"qal_im_get_mute_for_mobile","rsp":96,"sno":1,"result":1,)"
          R"("param":{"mute_flag":"","result":0}})"}},
    });
}

}  // namespace
