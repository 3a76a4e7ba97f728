// The host reference names every command and every event, and is what the
// generator writes from the current tables (so it cannot drift silently).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <map>
#include <regex>
#include <set>
#include <vector>

#include "errorReports.h"
#include "exportRows.h"
#include "imService/commandTable.h"
#include "notify/eventTable.h"
#include "qal_im_json.h"
#include "readFile.h"
#include "referenceWriter.h"
#include "responseShapes.h"
#include "sourceRoot.h"

namespace refdoc {
void PrintTo(const ShapeMember& member, std::ostream* out) {
    *out << member.path << ": " << member.type;
}
}  // namespace refdoc

namespace {

using testsupport::kSourceRoot;

using testsupport::readFile;

std::string page(const char* name) {
    return readFile(kSourceRoot / "docs" / "reference" / name);
}

TEST(HostReference, EveryCommandCodeHasItsSection) {
    const std::string commands = page("commands.md");
    ASSERT_FALSE(commands.empty());
    for (std::uint32_t code = 1; code <= 101; ++code) {
        char heading[160];
        std::snprintf(heading, sizeof heading, "### 0x%02X (%u) `%s`", code, code,
                      commandLabel(code));
        EXPECT_NE(commands.find(heading), std::string::npos) << "missing: " << heading;
    }
}

TEST(HostReference, EveryEventNameHasItsSection) {
    const std::string events = page("events.md");
    ASSERT_FALSE(events.empty());
    for (int kind = 0; kind < kEventKindCount; ++kind) {
        const std::string heading = std::string("### ") + eventName(kind) + "\n";
        EXPECT_NE(events.find(heading), std::string::npos) << "missing: " << eventName(kind);
    }
}

TEST(HostReference, PagesMatchWhatTheGeneratorWrites) {
    std::string error;
    const auto files = refdoc::referenceFiles(
        (kSourceRoot / "tools" / "refdoc" / "commandNotes.json").string(), error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(files.size(), 3u);
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        // The committed structure page gives the offsets of the 64-bit build
        // it was written from; a 32-bit build writes its own, narrower ones.
        if (name == "direct-interface.md" && sizeof(void*) != 8) continue;
        EXPECT_TRUE(page(name.c_str()) == text)
            << "docs/reference/" << name << " is stale: run refdoc --reference docs/reference";
    }
}

TEST(HostReference, NotesWithoutACommandAreRefused) {
    const std::filesystem::path notes =
        std::filesystem::temp_directory_path() / "refdoc_notes_without_98.json";
    std::string text = readFile(kSourceRoot / "tools" / "refdoc" / "commandNotes.json");
    const std::size_t at = text.find("\"98\":");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 5, "\"980\":");
    std::ofstream(notes, std::ios::binary) << text;
    std::string error;
    EXPECT_TRUE(refdoc::referenceFiles(notes.string(), error).empty());
    EXPECT_NE(error.find("no entry for command 98"), std::string::npos) << error;
    std::filesystem::remove(notes);
}

// What the command page documents of one command: its sample request, the
// response's "result" and members, and the wait of the summary table.
struct DocumentedCommand {
    std::string request;
    std::string result;
    std::vector<refdoc::ShapeMember> shape;
    std::string waits;
};

std::map<std::uint32_t, DocumentedCommand> documentedCommands(const std::string& page) {
    std::map<std::uint32_t, DocumentedCommand> commands;
    const std::regex summary(R"(\| \[0x[0-9A-F]+ \((\d+)\)\]\(#\d+\) \| `[^`]+` \| ([^|]+) \|)");
    for (std::sregex_iterator it(page.begin(), page.end(), summary), end; it != end; ++it) {
        commands[std::stoul((*it)[1])].waits = (*it)[2];
    }
    const std::regex section(R"(\n### 0x[0-9A-F]+ \((\d+)\) )");
    std::vector<std::pair<std::uint32_t, std::size_t>> starts;
    for (std::sregex_iterator it(page.begin(), page.end(), section), end; it != end; ++it) {
        starts.emplace_back(std::stoul((*it)[1]), it->position());
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t stop = i + 1 < starts.size() ? starts[i + 1].second : page.size();
        const std::string text = page.substr(starts[i].second, stop - starts[i].second);
        DocumentedCommand& command = commands[starts[i].first];
        std::smatch match;
        if (std::regex_search(text, match, std::regex("Sample request: `([^`]+)`"))) {
            command.request = match[1];
        }
        if (std::regex_search(text, match, std::regex(R"("result" (\d+))"))) {
            command.result = match[1];
        }
        // A shape row ends after its type; rows of the request's members
        // table have a third column.
        const std::regex row(R"(\n\| ("[^|\n]*) \| (\w+) \|(?=\n))");
        for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
            command.shape.push_back({(*it)[1], (*it)[2]});
        }
    }
    return commands;
}

// Every command's documented response is what the engine answers to the
// documented sample request now: the same "result", the same members with
// the same JSON types, and the same wait for the server.
TEST(HostReference, DocumentedResponsesAreWhatTheEngineAnswers) {
    const auto commands = documentedCommands(page("commands.md"));
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        SCOPED_TRACE("command " + std::to_string(code));
        const auto it = commands.find(code);
        ASSERT_NE(it, commands.end());
        const DocumentedCommand& documented = it->second;
        ASSERT_FALSE(documented.request.empty());
        const refdoc::CommandRun run =
            refdoc::runWithSampleAcknowledgements(code, documented.request);
        ASSERT_EQ(run.error, "");
        EXPECT_EQ(refdoc::responseResult(run.response), documented.result) << run.response;
        EXPECT_EQ(refdoc::responseShape(run.response), documented.shape) << run.response;
        EXPECT_EQ(documented.waits, run.waitSeconds > 0
                                        ? "yes, up to " + std::to_string(run.waitSeconds) + " s"
                                        : "no");
    }
}

// The response detail changes nothing but the responses to refused waits:
// accepted, every documented response is the same with it on; refused, the
// server's code and wait come after "result" (and "reason"), before "param",
// in every command that waited for the server's acknowledgement. The connect
// (0x03) waits for the library's own exchange, which the server never
// refuses.
TEST(HostReference, ResponseDetailOnlyAddsTheServersCodeToRefusedWaits) {
    const auto commands = documentedCommands(page("commands.md"));
    const refdoc::SampleVerdict accepted;
    refdoc::SampleVerdict refused;
    refused.accepted = false;
    refused.errorCode = 6;
    refused.retryAfter = 9;
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        SCOPED_TRACE("command " + std::to_string(code));
        const std::string& request = commands.at(code).request;
        const refdoc::CommandRun plain = refdoc::runWithSampleAcknowledgements(code, request);
        const refdoc::CommandRun refusedPlain =
            refdoc::runWithSampleAcknowledgements(code, request, refused);
        ASSERT_EQ(ImSetResponseDetail(1), 0);
        const refdoc::CommandRun detailed =
            refdoc::runWithSampleAcknowledgements(code, request, accepted);
        const refdoc::CommandRun refusedDetailed =
            refdoc::runWithSampleAcknowledgements(code, request, refused);
        ASSERT_EQ(ImSetResponseDetail(0), 0);
        EXPECT_EQ(detailed.response, plain.response);
        std::string expected = refusedPlain.response;
        if (refusedPlain.waitSeconds > 0 && code != 0x03 && !expected.empty()) {
            const std::size_t param = expected.find(",\"param\":");
            expected.insert(param != std::string::npos ? param : expected.size() - 1,
                            R"(,"error_code":6,"retry_after":9)");
        }
        EXPECT_EQ(refusedDetailed.response, expected);
    }
}

// The server's error codes the event reference explains are the ones the
// server's own documentation lists, each with its name and meaning.
TEST(HostReference, ErrorCodesAreTheServersOwn) {
    const std::string server = readFile(kSourceRoot / "docs" / "server.md");
    const std::size_t from = server.find("### Error codes");
    ASSERT_NE(from, std::string::npos);
    const std::string table = server.substr(from, server.find("\n## ", from) - from);
    const std::regex row(R"(\n\| (\d+) \| (\w+) \| ([^|\n]+) \|)");
    std::vector<std::string> documented;
    for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
        documented.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    }
    std::vector<std::string> explained;
    for (const refdoc::ServerCodeRow& code : refdoc::serverCodeRows()) {
        explained.push_back(std::to_string(code.code) + " " + code.name + " " + code.meaning);
    }
    EXPECT_EQ(explained, documented);
    EXPECT_NE(page("events.md").find("| 12 | TooManyAttempts | "), std::string::npos);
}

// The shape reader names every member with its path and JSON type, lists
// stand for their first element, and the envelope's own members are left out.
TEST(HostReference, ResponseShapesNameEveryMemberAndType) {
    using Shape = std::vector<refdoc::ShapeMember>;
    EXPECT_EQ(refdoc::responseShape(
                  R"({"description":"d","rsp":10,"sno":1,"result":0,"param":{"id":"42","n":1,)"
                  R"("ok":true,"none":null,"list":[{"a":[]},{"b":2}],"empty":[]}})"),
              (Shape{{R"("param")", "object"},
                     {R"("param"."id")", "string"},
                     {R"("param"."n")", "number"},
                     {R"("param"."ok")", "boolean"},
                     {R"("param"."none")", "null"},
                     {R"("param"."list")", "array"},
                     {R"("param"."list"[])", "object"},
                     {R"("param"."list"[]."a")", "array"},
                     {R"("param"."empty")", "array"}}));
    EXPECT_EQ(refdoc::responseShape(R"({"rsp":4,"sno":1,"result":1,"reason":"no"})"),
              (Shape{{R"("reason")", "string"}}));
    EXPECT_EQ(refdoc::responseShape("not JSON"), Shape{});
}

// Every function the public header exports has its row (and thread rule)
// in the direct-interface reference.
TEST(HostReference, EveryExportHasItsRowWithThreads) {
    const std::string header = readFile(kSourceRoot / "im" / "json" / "include" / "qal_im_json.h");
    std::set<std::string> documented;
    for (const refdoc::ExportRow& row : refdoc::exportRows()) {
        EXPECT_NE(std::string(row.threads), "");
        documented.insert(row.names.begin(), row.names.end());
    }
    const std::regex exported(R"(\nQAL_IM_API\s+[\w\s\*]*?\b(\w+)\s*\()");
    std::size_t count = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), exported), end; it != end; ++it) {
        ++count;
        EXPECT_EQ(documented.count((*it)[1]), 1u)
            << (*it)[1] << " has no row in tools/refdoc/src/exportRows.cpp";
    }
    EXPECT_GE(count, 30u);
    const std::string directInterface = page("direct-interface.md");
    EXPECT_NE(directInterface.find("| Function | Use | Threads |"), std::string::npos);
}

}  // namespace
