// What imjson prints: names of texts, the pretty form and line records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "JsonText.h"
#include "Transcript.h"

namespace {

TEST(ImjsonTranscript, NamesTextsByEventOrLabel) {
    const struct {
        const char* name;
        const char* text;
        const char* kind;
        const char* shown;
    } rows[] = {
        {"notification", R"({"description":"IM_E_EVENT_IM_KICKOUT_NOTIFY","notify":163843})",
         "notify", "IM_E_EVENT_IM_KICKOUT_NOTIFY"},
        {"response with its own description", R"({"description":"mine","rsp":10,"result":0})",
         "response", "qal_im_getuserinfo"},
        {"rsp above 16 bits", R"({"description":"qal_im_logout","rsp":65541,"result":0})",
         "response", "qal_im_logout"},
        {"rsp outside the table", R"({"rsp":102,"result":0})", "response", "code 102"},
        {"neither", R"({"description":"x"})", "text", "x"},
        {"not JSON", "nope", "text", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const imjson::TextName name = imjson::nameOf(row.text);
        EXPECT_EQ(name.kind, row.kind);
        EXPECT_EQ(name.name, row.shown);
    }
}

TEST(ImjsonTranscript, PrettyFormKeepsOrderAndNumbers) {
    EXPECT_EQ(
        imjson::prettyJson(R"({"b":12.50,"a":[1,{"x":null}],"e":{},"f":[],"s":"q\"t"})", false),
        "{\n"
        "    \"b\": 12.50,\n"
        "    \"a\": [\n"
        "        1,\n"
        "        {\n"
        "            \"x\": null\n"
        "        }\n"
        "    ],\n"
        "    \"e\": {},\n"
        "    \"f\": [],\n"
        "    \"s\": \"q\\\"t\"\n"
        "}");
    EXPECT_EQ(imjson::prettyJson(R"({"k":true})", true),
              "{\n    \x1b[36m\"k\"\x1b[0m: \x1b[35mtrue\x1b[0m\n}");
    EXPECT_EQ(imjson::prettyJson("{broken", false), "{broken");
}

TEST(ImjsonTranscript, LineRecordsRenderBackToThePrettyForm) {
    std::FILE* lines = std::tmpfile();
    ASSERT_NE(lines, nullptr);
    {
        imjson::Transcript transcript(lines, imjson::OutputForm::Lines, false, "bob");
        transcript.session("login", 0);
        EXPECT_EQ(transcript.received(R"({"description":"qal_im_sendim","rsp":23,"result":0})"),
                  "qal_im_sendim");
        transcript.wait("IM_E_EVENT_IM_CODECHAT_NOTIFY", false);
        transcript.note("bob waits");
    }
    std::rewind(lines);
    std::string records;
    for (int c; (c = std::fgetc(lines)) != EOF;) records += static_cast<char>(c);
    // Each record is one line of JSON with its members in a fixed order.
    EXPECT_NE(records.find(R"(,"host":"bob","kind":"session","name":"login","result":0})"
                           "\n"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find(R"(,"host":"bob","kind":"response","name":"qal_im_sendim",)"
                           R"("text":{"description":"qal_im_sendim","rsp":23,"result":0}})"
                           "\n"),
              std::string::npos)
        << records;
    std::rewind(lines);
    std::FILE* pretty = std::tmpfile();
    imjson::renderLines(lines, pretty, false);
    std::rewind(pretty);
    std::string shown;
    for (int c; (c = std::fgetc(pretty)) != EOF;) shown += static_cast<char>(c);
    EXPECT_EQ(shown,
              "[bob] == session login 0\n"
              "[bob] <- response qal_im_sendim\n"
              "{\n    \"description\": \"qal_im_sendim\",\n    \"rsp\": 23,\n    \"result\": 0\n}\n"
              "[bob] == wait IM_E_EVENT_IM_CODECHAT_NOTIFY timeout\n"
              "[bob] == note bob waits\n");
    std::fclose(lines);
    std::fclose(pretty);
}

}  // namespace
