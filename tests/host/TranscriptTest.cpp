// What imjson prints: names of texts, the pretty form and line records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "JsonText.h"
#include "Prompt.h"
#include "Transcript.h"

namespace {

// Writes through the transcript, the prompt and the formatting functions, then compares the
// printed bytes exactly or searches them for whole records. The naming and pretty-form tests work
// on strings alone, while the others print to a temporary file and read it back through contents.
// That helper rewinds before reading and leaves the stream at its end, so a caller that wants to
// read the same file again has to rewind it first. Records start with a value that differs between
// runs, so the tests search from the first fixed member onwards.
std::string contents(std::FILE* file) {
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from a 0xFF byte, which a char could confuse with it.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// The rows fix which source wins. A known rsp beats the text's own description (10 gives
// qal_im_getuserinfo, not "mine"), and a code with no label and no description is shown as a
// number. 65541 is 65536 + 5, so cutting it to 16 bits would wrongly look up code 5; the
// description is expected instead.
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
    // 12.50 must keep its trailing zero, so numbers are carried as written and not through a
    // double. "b" stays ahead of "a", which rules out sorting, and empty containers stay on one
    // line.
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
    // With colour on, the escape codes wrap only the name and the value, and each is reset before
    // the colon or line break, so punctuation keeps the terminal's own colour.
    EXPECT_EQ(imjson::prettyJson(R"({"k":true})", true),
              "{\n    \x1b[36m\"k\"\x1b[0m: \x1b[35mtrue\x1b[0m\n}");
    // Text that does not parse comes back unchanged, so nothing received is lost from the output.
    EXPECT_EQ(imjson::prettyJson("{broken", false), "{broken");
}

TEST(ImjsonTranscript, LineRecordsRenderBackToThePrettyForm) {
    std::FILE* lines = std::tmpfile();
    ASSERT_NE(lines, nullptr);
    {
        imjson::Transcript transcript(lines, imjson::OutputForm::Lines, false, "bob");
        transcript.session("login", 0);
        // received both prints the record and returns the text's name, the same one nameOf gives
        // for it.
        EXPECT_EQ(transcript.received(R"({"description":"qal_im_sendim","rsp":23,"result":0})"),
                  "qal_im_sendim");
        transcript.wait("IM_E_EVENT_IM_CODECHAT_NOTIFY", "timeout");
        transcript.wait("qal_im_sendim", "unexpected result 1");
        transcript.note("bob waits");
    }
    std::rewind(lines);
    const std::string records = contents(lines);
    // Each record is one line of JSON with its members in a fixed order.
    EXPECT_NE(records.find(R"(,"host":"bob","kind":"session","name":"login","result":0})"
                           "\n"),
              std::string::npos)
        << records;
    // The received text is embedded as a JSON object, not as a quoted string, so its quotes are
    // not escaped.
    EXPECT_NE(records.find(R"(,"host":"bob","kind":"response","name":"qal_im_sendim",)"
                           R"("text":{"description":"qal_im_sendim","rsp":23,"result":0}})"
                           "\n"),
              std::string::npos)
        << records;
    // contents left the stream at its end; without this rewind renderLines would find no records.
    std::rewind(lines);
    std::FILE* pretty = std::tmpfile();
    imjson::renderLines(lines, pretty, false);
    std::rewind(pretty);
    // The whole output can be compared because the rendered form leaves out the varying start of
    // each record. Only the response has a JSON body below its heading line.
    EXPECT_EQ(contents(pretty),
              "[bob] == session login 0\n"
              "[bob] <- response qal_im_sendim\n"
              "{\n    \"description\": \"qal_im_sendim\",\n    \"rsp\": 23,\n    \"result\": 0\n}\n"
              "[bob] == wait IM_E_EVENT_IM_CODECHAT_NOTIFY timeout\n"
              "[bob] == wait qal_im_sendim unexpected result 1\n"
              "[bob] == note bob waits\n");
    std::fclose(lines);
    std::fclose(pretty);
}

// A text arriving while the prompt waits for a line clears the prompt's
// line first and shows the prompt again below itself; once the line is read
// texts are printed as they are.
TEST(ImjsonTranscript, TextsNeverLandOnThePromptLine) {
    std::FILE* screen = std::tmpfile();
    ASSERT_NE(screen, nullptr);
    // Prompt and transcript share one stream, so the file shows the order in which their bytes
    // would reach a terminal.
    imjson::Prompt prompt(screen, "imjson> ");
    imjson::Transcript transcript(screen, imjson::OutputForm::Lines, false, "");
    transcript.setPrompt(&prompt);
    transcript.note("before");
    prompt.show();
    transcript.note("while waiting");
    prompt.answered();
    transcript.note("after");
    const std::string shown = contents(screen);
    const std::size_t before = shown.find(R"("name":"before"})");
    // The carriage return goes back to the first column and the escape code erases to the end of
    // the line, so the record's brace lands where the prompt stood.
    const std::size_t waiting = shown.find("imjson> \r\x1b[K{");
    // The prompt is followed directly by the next record's brace: after answered, no erasing codes
    // are printed.
    const std::size_t again = shown.find(R"("name":"while waiting"})"
                                         "\nimjson> {");
    const std::size_t after = shown.find(R"("name":"after"})");
    // These checks must come with the order checks below, since npos is the largest size_t and
    // would pass as the right-hand side of a "less than".
    EXPECT_NE(before, std::string::npos) << shown;
    EXPECT_NE(waiting, std::string::npos) << shown;
    EXPECT_NE(again, std::string::npos) << shown;
    EXPECT_NE(after, std::string::npos) << shown;
    EXPECT_LT(before, waiting);
    EXPECT_LT(waiting, again);
    EXPECT_LT(again, after);
    // The prompt was shown twice: once by show, once again below the text.
    std::size_t prompts = 0;
    for (std::size_t at = shown.find("imjson> "); at != std::string::npos;
         at = shown.find("imjson> ", at + 1)) {
        ++prompts;
    }
    EXPECT_EQ(prompts, 2u) << shown;
    std::fclose(screen);
}

}  // namespace
