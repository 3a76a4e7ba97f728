// Settings and reporting commands that talk to the service (0x09, 0x51, 0x52,
// 0x55) through the test backend: their checks, what they send or configure,
// and their responses.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "imService/commandTable.h"
#include "imService/connectionSettings.h"
#include "imService/engineState.h"
#include "immessage/Settings.h"

namespace {

using commandtexts::CheckedMember;
using commandtexts::CheckRow;
using commandtexts::memberObject;
using commandtexts::plainResponse;
using commandtexts::refusal;
using commandtexts::request;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The rows stand in the order in which the command checks its members, which the loop over
// shrinking objects in the first test relies on. The empty log_path is a valid value: the check
// asks for a text, not for a filled one.
constexpr CheckedMember kLogMembers[] = {
    {"max_size_kb", "12.9", "max_size_kb is null"},
    {"file_count", "-1", "file_count is null"},
    {"log_level", "4", "log_level is null"},
    {"log_path", R"("")", "log_path is null"},
};

// The values exercise the conversions: 258, 70000 and -1 keep their low 8
// bits of an unsigned 32-bit read (2, 112, 255), 300 those of a signed
// 16-bit read (44); the 64-bit members come as number or text.
constexpr CheckedMember kPushMembers[] = {
    {"user", R"("u")", "user_ is null"},
    {"device_token", R"("dt")", "deviceToken_ is null"},
    {"push_type", "258", "pushType_ is null"},
    {"opt", "70000", "flag_ is null"},
    {"push_by_time_switch", "300", "pushByTimeSwitch_ is null"},
    {"client_ip", R"("1.2.3.4")", "maaIp_ is null"},
    {"language", R"("en")", "language_ is null"},
    {"no_push_start_time", R"("22:00")", "noPushStartTime_ is null"},
    {"no_push_end_time", R"("07:00")", "noPushEndTime_ is null"},
    {"apns_server", R"("12")", "apns_server is null"},
    {"apns_cert", "9007199254740993", "apns_cer is null"},
    {"heart_beat_time", R"("-5x")", "heart_beat_time  is null"},
    {"android_token", R"("at")", "zrMobileTmid_   is null"},
    {"app_id", R"("id")", "appId_          is null"},
    {"push_class_name", R"("pc")", "pushClassName_  is null"},
    {"voip_token", R"("vt")", "voipToken_      is null"},
    {"app_mode", "-1", "appMode_        is null"},
    {"im_push_mode", "1", "imPushMode_     is null"},
    {"call_push_mode", "2", "callPushMode_   is null"},
    {"push_im_active", R"("ia")", "pushImActive_   is null"},
    {"push_call_active", R"("")", "pushCallActive_ is null"},
};
constexpr std::size_t kPushMemberCount = std::size(kPushMembers);

// kPushMembers as the service receives them.
constexpr const char* kSentPush =
    R"({"user":"u","device_token":"dt","push_type":2,"flag":112,"maa_ip":"1.2.3.4",)"
    R"("language":"en","no_push_start_time":"22:00","no_push_end_time":"07:00",)"
    R"("apns_server":"12","apns_cert":"9007199254740993","push_by_time_switch":44,)"
    R"("heart_beat_time":"-5","zr_mobile_tmid":"at","app_id":"id","push_class_name":"pc",)"
    R"("voip_token":"vt","app_mode":255,"im_push_mode":1,"call_push_mode":2,)"
    R"("push_im_active":"ia","push_call_active":""})";

class SettingsCommands : public EngineFixture {};

// Each row must end in exactly its refusal and leave the backend without a call, which proves that
// the checks come before anything is sent or configured.
TEST_F(SettingsCommands, ChecksFailInOrderWithTheirMessages) {
    const std::string logParam = "qal_im_set_log_param";
    const std::string report = "qal_im_client_performance_report";
    const std::string push = "qal_im_register_push";
    // The complete, valid request from which the push rows are made. A row that spoils one value
    // of it can be refused for that value alone.
    const std::string allPush = memberObject(kPushMembers, kPushMemberCount);
    // Works on a copy, so the rows don't affect each other. The name must be a member of
    // kPushMembers, because the result of the search is used without a check.
    auto pushWith = [&allPush](const std::string& name, const std::string& value) {
        // Replaces one member's value in the full request.
        std::string text = allPush;
        // The 3 covers the two quotes and the colon around the name. For user the match is at
        // index 1, right after the brace, and 1 + 4 + 3 = 8 is the opening quote of "u". This
        // needs an object written without a blank after the colon.
        const std::size_t start = text.find("\"" + name + "\":") + name.size() + 3;
        // The old value ends before the next comma or, for the last member, before the closing
        // brace. That holds while no value in kPushMembers contains either character; a new row
        // with one would be cut in the middle.
        const std::size_t end = text.find_first_of(",}", start);
        return text.replace(start, end - start, value);
    };
    // These rows cover members that are present but of the wrong type or content. An empty sender
    // counts as missing, while an empty log_path passes. The numeric members differ too: log_level
    // refuses "1" as a text, whereas apns_server takes digits in a text and refuses a word or a
    // boolean.
    std::vector<CheckRow> rows = {
        {"log path as a number", 81, logParam,
         R"({"max_size_kb":1,"file_count":1,"log_level":1,"log_path":5})", "log_path is null"},
        {"log level as a text", 81, logParam,
         R"({"max_size_kb":1,"file_count":1,"log_level":"1","log_path":""})", "log_level is null"},
        {"report without sender", 82, report, R"({"datareport_list":[]})", "sender is null"},
        {"report with an empty sender", 82, report, R"({"sender":""})", "sender is null"},
        {"report with a numeric sender", 82, report, R"({"sender":1})", "sender is null"},
        {"push type as a text", 85, push, pushWith("push_type", R"("1")"), "pushType_ is null"},
        {"push user as a number", 85, push, pushWith("user", "1"), "user_ is null"},
        {"apns server as a word", 85, push, pushWith("apns_server", R"("abc")"),
         "apns_server is null"},
        {"apns server as a boolean", 85, push, pushWith("apns_server", "true"),
         "apns_server is null"},
        {"heart beat time empty", 85, push, pushWith("heart_beat_time", R"("")"),
         "heart_beat_time  is null"},
        {"android token as a number", 85, push, pushWith("android_token", "1"),
         "zrMobileTmid_   is null"},
    };
    // With member i and every later one missing, member i's message comes,
    // so each message and the order of the checks show.
    for (std::size_t i = 0; i < std::size(kLogMembers); ++i) {
        // For i = 0 the object is empty and the first message comes; for i = 3 it holds three
        // valid members and lacks just log_path, so "log_path is null" is due.
        rows.push_back({std::string("log param up to ") + kLogMembers[i].name, 81, logParam,
                        memberObject(kLogMembers, i), kLogMembers[i].message});
    }
    for (std::size_t i = 0; i < kPushMemberCount; ++i) {
        // The order checked here is not the order of sending. With i = 4 the first four members
        // are present and pushByTimeSwitch_ is reported, although kSentPush has that member only
        // after apns_cert.
        rows.push_back({std::string("register push up to ") + kPushMembers[i].name, 85, push,
                        memberObject(kPushMembers, i), kPushMembers[i].message});
    }
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the calls recorded for the previous row, so that the check for no calls speaks of
        // this row alone.
        backend().clear();
        EXPECT_EQ(run(request(row.cmd, row.param)), refusal(row.label, row.cmd, row.reason));
        EXPECT_THAT(backend().callNames(), IsEmpty());
    }
}

// The command needs no param at all. It answers 0 although no server reply is scripted, since the
// request goes out with Send and not with SendAndWait.
TEST_F(SettingsCommands, GetSysUrlSendsAnEmptyRequest) {
    EXPECT_THAT(run(R"({"cmd":9,"sno":1})"), ElementsAre(plainResponse("qal_im_getsysurl", 9, 0)));
    const auto sent = backend().sent();
    // An assertion that ends the test, because the lines below index the first element and must
    // not run on an empty list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name(), "Send GetSysUrlArg");
    EXPECT_EQ(sent[0].json, "{}");
}

// This command configures the service directly: SetLogParams is the one call expected, with no
// request to the server beside it.
TEST_F(SettingsCommands, SetLogParamConfiguresTheServiceLog) {
    struct Row {
        const char* name;
        std::string param;
        std::string path;
        immessage::LogLevel level;
        int maxSizeKb;
        int fileCount;
    };
    // The path is pasted into the JSON text below without escaping, so it must not contain quotes
    // or backslashes.
    const std::string path = ::testing::TempDir() + "settings_commands_service.log";
    // The sizes are read as signed integers: 12.9 loses its fraction and becomes 12, and a file
    // count of -1 arrives as -1 without being refused. The levels map by number, 0 to Trace and 4
    // to Error.
    const Row rows[] = {
        {"every member", R"({"max_size_kb":12.9,"file_count":-1,"log_level":4,"log_path":""})", "",
         immessage::LogLevel::Error, 12, -1},
        {"a path", R"({"max_size_kb":64,"file_count":2,"log_level":0,"log_path":")" + path + "\"}",
         path, immessage::LogLevel::Trace, 64, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        EXPECT_THAT(run(request(81, row.param)),
                    ElementsAre(plainResponse("qal_im_set_log_param", 81, 0)));
        EXPECT_THAT(backend().callNames(), ElementsAre("SetLogParams"));
        const auto call = backend().lastLogParams();
        // The recorded parameters are optional, so their presence is settled before the fields are
        // read.
        ASSERT_TRUE(call.has_value());
        EXPECT_EQ(call->logPath, row.path);
        EXPECT_EQ(call->logLevel, row.level);
        EXPECT_EQ(call->logMaxSizeKb, row.maxSizeKb);
        EXPECT_EQ(call->logFileCount, row.fileCount);
    }
    // The last row pointed the service log at a file with level Trace. Switching it off here keeps
    // that setup from reaching the tests that run afterwards.
    imservice::SetLogParams("", immessage::LogLevel::Off, 0, 0);
}

// An entry is kept when json_type is a number and json_body a text; any other is dropped without
// failing the command. The list is also renamed, from datareport_list to report_list.
TEST_F(SettingsCommands, PerformanceReportKeepsWellFormedEntriesInOrder) {
    struct Row {
        const char* name;
        std::string param;
        std::string sentJson;
    };
    // Of the seven entries in the first row two remain: the first, and the last with -6.5 cut to
    // -6. The others have a text as type, lack a member, have a number as body, or are no object.
    // Unlike the sender, a missing or malformed list is not refused but sent as an empty array.
    const Row rows[] = {
        {"entries",
         R"({"sender":"s","datareport_list":[{"json_type":1,"json_body":"a"},)"
         R"({"json_type":"2","json_body":"b"},{"json_type":3},{"json_body":"c"},)"
         R"({"json_type":4,"json_body":5},7,{"json_type":-6.5,"json_body":"{\"k\":[1]}"}]})",
         R"({"sender":"s","report_list":[{"json_type":1,"json_body":"a"},)"
         R"({"json_type":-6,"json_body":"{\"k\":[1]}"}]})"},
        {"no list", R"({"sender":"s"})", R"({"sender":"s","report_list":[]})"},
        {"a list that is no array", R"({"sender":"s","datareport_list":{"json_type":1}})",
         R"({"sender":"s","report_list":[]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        EXPECT_THAT(run(request(82, row.param)),
                    ElementsAre(plainResponse("qal_im_client_performance_report", 82, 0)));
        const auto sent = backend().sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name(), "Send ClientPerformanceDataReport");
        // Comparing the whole text also fixes the order of the members and the escaping of the
        // quotes inside json_body.
        EXPECT_EQ(sent[0].json, row.sentJson);
    }
}

TEST_F(SettingsCommands, RegisterPushSendsEveryMemberAndAnswersTheServersCode) {
    struct Row {
        const char* name;
        bool answered;  // a script fills the acknowledgement
        bool waitResult;
        // Goes into result_ of the acknowledgement. It has no influence on the answer: the row
        // with false and code 0 still expects 0.
        bool accepted;
        std::int16_t retCode;
        int result;
    };
    // When the wait succeeds, the answer is retCode_ with its sign, down to -32768, the lowest
    // 16-bit value. When it fails, the answer is 1 whatever the acknowledgement holds: the row
    // with code 7 filled in expects 1, not 7.
    const Row rows[] = {
        {"code 5", true, true, true, 5, 5},
        {"negative code", true, true, true, -3, -3},
        {"lowest code", true, true, true, -32768, -32768},
        {"code 0 with result_ false", true, true, false, 0, 0},
        {"wait failed after the fill", true, false, true, 7, 1},
        {"unanswered", false, false, false, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        if (row.answered) {
            // The row is captured by value, so the script stored in the backend owns its data and
            // doesn't depend on the loop variable.
            backend().answer<immessage::RegisterPushArg>([row](immessage::RegisterPushAck& ack) {
                ack.result_ = row.accepted;
                ack.retCode_ = row.retCode;
                return row.waitResult;
            });
        } else {
            backend().leaveUnanswered<immessage::RegisterPushArg>();
        }
        EXPECT_THAT(run(request(85, memberObject(kPushMembers, kPushMemberCount))),
                    ElementsAre(plainResponse("qal_im_register_push", 85, row.result)));
        const auto sent = backend().sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name(), "SendAndWait RegisterPushArg");
        EXPECT_EQ(sent[0].timeoutSeconds, 30);
        // The request is the same in each row, because it is built before the outcome is known.
        EXPECT_EQ(sent[0].json, kSentPush);
    }
}

}  // namespace
