// imjson's request lines: shorthand expansion, directives and ${...} values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Script.h"
#include "Shorthand.h"

namespace {

// One request line and what expanding it must give. A row fills either text or error and leaves
// the other "", and the test compares both, so an accepted line must also leave no error and a
// refused one no text.
struct ShorthandCase {
    // Shown by SCOPED_TRACE when a row fails, so it should tell the rows apart.
    const char* name;
    const char* line;
    const char* text;   // expected request text, "" when refused
    const char* error;  // expected error, "" when accepted
};

// The rows pin down the expansion byte by byte. Numbers are copied as typed: 12.50 keeps its last
// zero, and -9007199254740993, which a double would round to -9007199254740992, keeps every digit.
// Text that is not a JSON number, such as 007 or 1e, becomes a string, as does anything quoted.
// Adjacent quoted pieces join, so 'it''s' gives its. Only the first equals sign splits key from
// value. The refused JSON row has 15 characters, so an error at its end is reported at character
// 16, counted from one.
const ShorthandCase kShorthandCases[] = {
    {"label without prefix", "getuserinfo account=bob",
     R"({"cmd":10,"sno":7,"param":{"account":"bob"}})", ""},
    {"full label in any case", "QAL_IM_GetUserInfo account=bob",
     R"({"cmd":10,"sno":7,"param":{"account":"bob"}})", ""},
    {"mixed-case label", "queryhistorymessage count=10",
     R"({"cmd":25,"sno":7,"param":{"count":10}})", ""},
    {"code instead of label", "0x0A account=bob", R"({"cmd":10,"sno":7,"param":{"account":"bob"}})",
     ""},
    {"numbers stay numbers as typed",
     "addusergroup name=Team index=2 ratio=12.50 big=-9007199254740993",
     R"({"cmd":11,"sno":7,"param":{"name":"Team","index":2,"ratio":12.50,"big":-9007199254740993}})",
     ""},
    {"not quite numbers are strings", "getuserinfo a=007 b=1. c=+1 d=0x10 e=1e",
     R"({"cmd":10,"sno":7,"param":{"a":"007","b":"1.","c":"+1","d":"0x10","e":"1e"}})", ""},
    {"quoted values are strings", R"(sendim content="hello bob" id="42" empty="" bare=)",
     R"({"cmd":23,"sno":7,"param":{"content":"hello bob","id":"42","empty":"","bare":""}})", ""},
    {"escapes and single quotes", R"(sendim a="say \"hi\" \\ ok" b='it''s' c='x "y"')",
     R"({"cmd":23,"sno":7,"param":{"a":"say \"hi\" \\ ok","b":"its","c":"x \"y\""}})", ""},
    {"equals sign inside a value", "sendim content=a=b",
     R"({"cmd":23,"sno":7,"param":{"content":"a=b"}})", ""},
    {"raw JSON values keep member order and numbers",
     R"(setmessageread message_list:='[{"str_msgid":"1","msg_type":0,"r":1.50}]' flag:=true n:=null)",
     R"({"cmd":24,"sno":7,"param":{"message_list":[{"str_msgid":"1","msg_type":0,"r":1.50}],"flag":true,"n":null}})",
     ""},
    {"near miss of a label", "getservice_utc_time", "",
     "unknown command \"getservice_utc_time\" (imjson --list-commands lists them)"},
    {"command without param members", "get_service_utc_time", R"({"cmd":89,"sno":7,"param":{}})",
     ""},
    {"JSON request passes unchanged", R"(  {"cmd":5,"sno":99})", R"(  {"cmd":5,"sno":99})", ""},
    {"JSON request that does not parse", R"({"cmd":5,"sno":)", "",
     "not valid JSON: Invalid value. (at character 16)"},
    {"unknown command", "getfriends", "",
     "unknown command \"getfriends\" (imjson --list-commands lists them)"},
    {"code outside the table", "102", "",
     "unknown command \"102\" (imjson --list-commands lists them)"},
    {"word without equals", "getuserinfo bob", "", "\"bob\" is not key=value or key:=JSON"},
    {"empty key", "getuserinfo =bob", "", "\"=bob\" is not key=value or key:=JSON"},
    {"empty key before :=", "getuserinfo :=1", "", "\":=1\" has no key"},
    {"duplicate member", "getuserinfo account=bob account=carol", "",
     "member \"account\" given twice"},
    {"bad raw JSON", "getuserinfo list:=[1,", "", "the value of \"list\" is not JSON: [1,"},
    {"raw JSON with trailing text", "getuserinfo list:=[1]x", "",
     "the value of \"list\" is not JSON: [1]x"},
    {"unterminated quote", R"(sendim content="hello)", "", "unterminated double quote"},
};

TEST(ImjsonShorthand, ExpandsLinesIntoRequests) {
    for (const ShorthandCase& row : kShorthandCases) {
        SCOPED_TRACE(row.name);
        // The 7 is the "sno" that goes into each request built from shorthand. A line that is
        // already JSON keeps its own, as the row with "sno" 99 shows, along with its leading
        // blanks.
        const imjson::RequestLine request = imjson::expandRequest(row.line, 7);
        EXPECT_EQ(request.text, row.text);
        EXPECT_EQ(request.error, row.error);
    }
}

// One directive line and the fields parsing must fill. Rows with an error are compared by that
// error alone, so their kind, target, seconds and variable are placeholders.
struct DirectiveCase {
    const char* name;
    const char* line;
    imjson::Directive::Kind kind;
    // The name after lookup, not as typed: a short command label gains its prefix, so
    // addfixedgroup becomes qal_im_addfixedgroup, while an event name stays as it is. For a note
    // this is its text without the blanks around it.
    const char* target;
    // Rows whose line gives no seconds hold 10, the default wait; comments, notes and logouts
    // carry it too.
    int seconds;
    const char* variable;
    const char* error;
    // Rows that leave this out expect result 0, the result a wait demands unless told otherwise.
    // std::nullopt stands for "expect any". It must stay the last field, since the rows are filled
    // by position and most of them omit it.
    std::optional<long long> expected = 0;
};

using Kind = imjson::Directive::Kind;

// The optional parts of a wait come in a fixed order: seconds, then expect, then as. In "#wait
// login 5 expect 1 as refused" they give 5 seconds, result 1 and the variable refused. A word
// where the seconds belong is refused as a bad number, while an expect or as with nothing after it
// has its own message.
const DirectiveCase kDirectiveCases[] = {
    {"comment", "# alice waits", Kind::Comment, "", 10, "", ""},
    {"bare hash", "#", Kind::Comment, "", 10, "", ""},
    {"event with seconds", "#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 5", Kind::Wait,
     "IM_E_EVENT_IM_CODECHAT_NOTIFY", 5, "", ""},
    {"event kept as a variable", "  #wait IM_E_EVENT_IM_CODECHAT_NOTIFY as hello", Kind::Wait,
     "IM_E_EVENT_IM_CODECHAT_NOTIFY", 10, "hello", ""},
    {"response by short label", "#wait addfixedgroup 20 as group", Kind::Wait,
     "qal_im_addfixedgroup", 20, "group", ""},
    {"note", "#note alice writes to bob ", Kind::Note, "alice writes to bob", 10, "", ""},
    {"logout", "#logout", Kind::Logout, "", 10, "", ""},
    {"unknown event", "#wait IM_E_EVENT_NOPE", Kind::Comment, "", 10, "",
     "#wait: \"IM_E_EVENT_NOPE\" is neither an event name nor a command"},
    {"bad seconds", "#wait sendim soon", Kind::Comment, "", 10, "",
     "#wait: \"soon\" is not a number of seconds"},
    {"as without a name", "#wait sendim 3 as", Kind::Comment, "", 10, "",
     "#wait: expected NAME [SECONDS] [expect RESULT] [as VARIABLE]"},
    {"expected failure", "#wait login 5 expect 1 as refused", Kind::Wait, "qal_im_login", 5,
     "refused", "", 1},
    {"any result, default seconds", "#wait getuserinfo expect any", Kind::Wait,
     "qal_im_getuserinfo", 10, "", "", std::nullopt},
    {"expect without a result", "#wait sendim expect", Kind::Comment, "", 10, "",
     "#wait: expect takes a result number or any"},
    {"expect with a word", "#wait sendim 2 expect failure", Kind::Comment, "", 10, "",
     "#wait: expect takes a result number or any"},
    {"nothing to wait for", "#wait", Kind::Comment, "", 10, "",
     "#wait needs an event name or a command label"},
    {"unknown directive", "#sleep 5", Kind::Comment, "", 10, "",
     "unknown directive #sleep (known: #wait, #note, #logout)"},
};

// The code the library takes from "cmd": low 16 bits of an unsigned 32-bit
// reading of the number as written; nothing for a missing or non-number one.
TEST(ImjsonShorthand, RequestCodeIsTheLibrarysCommandCode) {
    // Worked through: 65541 is 65536 + 5, so its low 16 bits give 5. Reading stops at the first
    // character that is no digit, so 5.7 gives 5 and 1e3 gives 1, not 1000. -1 wraps to
    // 4294967295, whose low 16 bits are 65535, and 4294967296 is 2 to the 32nd, which leaves 0.
    const struct {
        const char* text;
        std::optional<std::uint32_t> code;
    } rows[] = {
        {R"({"cmd":10})", 10u},           {R"({"cmd":65541})", 5u},
        {R"({"cmd":5.7})", 5u},           {R"({"cmd":1e3})", 1u},
        {R"({"cmd":-1})", 65535u},        {R"({"cmd":4294967296})", 0u},
        {R"({"cmd":"5"})", std::nullopt}, {R"({"sno":1})", std::nullopt},
        {R"([5])", std::nullopt},
    };
    for (const auto& row : rows) {
        // Comparing optionals keeps a code of 0 apart from no code at all.
        EXPECT_EQ(imjson::requestCode(row.text), row.code) << row.text;
    }
}

TEST(ImjsonScript, ParsesDirectives) {
    for (const DirectiveCase& row : kDirectiveCases) {
        SCOPED_TRACE(row.name);
        // Malformed directives must be recognised here too, so that the refusal and its message
        // come from parseDirective. A failed ASSERT ends the whole test, not just this row.
        ASSERT_TRUE(imjson::isDirectiveLine(row.line));
        std::string error;
        const auto directive = imjson::parseDirective(row.line, error);
        EXPECT_EQ(error, row.error);
        // A refused line yields no directive, so the loop must move on before the checks below,
        // which dereference it.
        if (*row.error != '\0') {
            EXPECT_FALSE(directive.has_value());
            continue;
        }
        // Has to be an ASSERT: reading through an empty optional in the lines below would be
        // undefined behaviour.
        ASSERT_TRUE(directive.has_value());
        EXPECT_EQ(directive->kind, row.kind);
        EXPECT_EQ(directive->name, row.target);
        EXPECT_EQ(directive->timeoutSeconds, row.seconds);
        EXPECT_EQ(directive->variable, row.variable);
        EXPECT_EQ(directive->expectedResult, row.expected);
    }
}

// A response's "result" must be the expected one; texts without a
// top-level "result" (notifications) always satisfy the wait.
TEST(ImjsonScript, WaitsCheckTheResult) {
    const char* failed = R"({"rsp":4,"sno":1,"result":1,"reason":"no"})";
    const char* done = R"({"rsp":4,"sno":1,"result":0})";
    // The "result" here sits inside "param", not at the top level, so it must not be taken for a
    // response's result even though it is 1.
    const char* notify = R"({"notify":163875,"param":{"result":1}})";
    // expectedResult is left at its default on purpose: the first three checks show that a fresh
    // wait accepts 0 and refuses 1.
    imjson::Directive wait;
    wait.kind = Kind::Wait;
    EXPECT_EQ(imjson::resultMismatch(wait, failed), "unexpected result 1");
    EXPECT_EQ(imjson::resultMismatch(wait, done), "");
    EXPECT_EQ(imjson::resultMismatch(wait, notify), "");
    // Expecting a failure turns the check round: result 1 now satisfies the wait and a success is
    // the mismatch.
    wait.expectedResult = 1;
    EXPECT_EQ(imjson::resultMismatch(wait, failed), "");
    EXPECT_EQ(imjson::resultMismatch(wait, done), "unexpected result 0");
    // An empty expectedResult is what "any" parses to, and then both responses pass.
    wait.expectedResult.reset();
    EXPECT_EQ(imjson::resultMismatch(wait, failed), "");
    EXPECT_EQ(imjson::resultMismatch(wait, done), "");
}

// The flag takes NAME, NAME:SECONDS or NAME:SECONDS:RESULT, with the same name lookup and the same
// defaults, 10 seconds and result 0, as the #wait directive.
TEST(ImjsonScript, WaitForFlagTakesNameAndOptionalSeconds) {
    // Shared by all the calls below; its text is compared only after the calls that must fail.
    std::string error;
    auto directive = imjson::parseWaitFor("IM_E_EVENT_IM_KICKOUT_NOTIFY:3", error);
    ASSERT_TRUE(directive.has_value()) << error;
    EXPECT_EQ(directive->name, "IM_E_EVENT_IM_KICKOUT_NOTIFY");
    EXPECT_EQ(directive->timeoutSeconds, 3);
    directive = imjson::parseWaitFor("sendim", error);
    ASSERT_TRUE(directive.has_value()) << error;
    EXPECT_EQ(directive->name, "qal_im_sendim");
    EXPECT_EQ(directive->timeoutSeconds, 10);
    EXPECT_EQ(directive->expectedResult, 0);
    directive = imjson::parseWaitFor("login:4:1", error);
    ASSERT_TRUE(directive.has_value()) << error;
    EXPECT_EQ(directive->name, "qal_im_login");
    EXPECT_EQ(directive->timeoutSeconds, 4);
    EXPECT_EQ(directive->expectedResult, 1);
    directive = imjson::parseWaitFor("login:4:any", error);
    ASSERT_TRUE(directive.has_value()) << error;
    // An empty optional, not 0: "any" has to differ from the default checked above.
    EXPECT_FALSE(directive->expectedResult.has_value());
    EXPECT_FALSE(imjson::parseWaitFor("IM_E_EVENT_IM_KICKOUT_NOTIFY:-1", error).has_value());
    EXPECT_EQ(error, "--wait-for: \"-1\" is not a number of seconds");
    EXPECT_FALSE(imjson::parseWaitFor("login:4:never", error).has_value());
    EXPECT_EQ(error, "--wait-for: \"never\" is neither a result number nor any");
}

TEST(ImjsonScript, SubstitutesKeptTexts) {
    imjson::Variables variables;
    // The adjacent literals join into one JSON text. Its server_chat_id is 2 to the 53rd plus 1,
    // which a double cannot hold, so the first row fails if the number is ever read as one.
    variables.set("hello",
                  R"({"description":"IM_E_EVENT_IM_CODECHAT_NOTIFY","notify":163875,)"
                  R"("param":{"chat_info":{"server_chat_id":9007199254740993,"content":"hi"},)"
                  R"("list":[{"id":"a"},{"id":"b"}]}})");
    // In a reference the first part names the variable and the others walk down the kept JSON, a
    // number picking a list element counted from 0. So list.1.id is "b", and list.2 is past the
    // end of the two elements. Strings are inserted without their quotes, objects as JSON text.
    struct Row {
        const char* name;
        const char* line;
        const char* result;  // "" when refused
        const char* error;
    } rows[] = {
        {"number member", R"(x str_msgid="${hello.param.chat_info.server_chat_id}")",
         R"(x str_msgid="9007199254740993")", ""},
        {"string member twice", "${hello.param.chat_info.content}-${hello.param.chat_info.content}",
         "hi-hi", ""},
        {"array element", "${hello.param.list.1.id}", "b", ""},
        {"object member as JSON", "${hello.param.list.0}", R"({"id":"a"})", ""},
        {"unknown variable", "${bye.param}", "", "${bye.param}: no text was kept as bye"},
        {"unknown member", "${hello.param.nope}", "",
         "${hello.param.nope}: the text kept as hello has no such member"},
        {"index past the end", "${hello.param.list.2}", "",
         "${hello.param.list.2}: the text kept as hello has no such member"},
        {"unterminated", "x ${hello", "", "unterminated ${"},
        {"no references", "plain line", "plain line", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        const auto line = variables.substitute(row.line, error);
        EXPECT_EQ(error, row.error);
        // A refused line has no value and counts as "" here, so the error compared above is what
        // tells a refusal from an empty result.
        EXPECT_EQ(line.value_or(""), row.result);
    }
}

}  // namespace
