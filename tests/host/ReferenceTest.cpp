// The host reference names every command and every event, and is what the
// generator writes from the current tables (so it cannot drift silently).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "errorReports.h"
#include "exportRows.h"
#include "host/ProcessFixture.h"
#include "imService/commandTable.h"
#include "immessage/Registry.h"
#include "imservice/Service.h"
#include "imservice/TestBackend.h"
#include "notify/eventTable.h"
#include "qal_im_json.h"
#include "queuedTexts.h"
#include "readFile.h"
#include "referenceWriter.h"
#include "responseShapes.h"
#include "sourceRoot.h"

namespace refdoc {
void PrintTo(const ShapeMember& member, std::ostream* out) {
    *out << member.path << ": " << member.type << (member.whenNotEmpty ? " (when not empty)" : "");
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
// response's "result" and members, the messages, and the wait of the
// summary table.
struct DocumentedCommand {
    std::string request;
    std::string result;
    std::vector<refdoc::ShapeMember> shape;
    std::vector<std::string> messages;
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
        // The response's table follows "Response to it"; the request's
        // members stand before it.
        const std::size_t response = text.find("Response to it");
        const std::string answer = response == std::string::npos ? "" : text.substr(response);
        const std::regex row(R"(\n\| ("[^|\n]*) \| (\w+) \| ([^|\n]*?) ?\|(?=\n))");
        for (std::sregex_iterator it(answer.begin(), answer.end(), row), end; it != end; ++it) {
            command.shape.push_back({(*it)[1], (*it)[2], (*it)[3] == "only when not empty"});
        }
        if (std::regex_search(answer, match, std::regex(R"(\nMessages: ([^\n]*) \(members)"))) {
            const std::string list = match[1];
            const std::regex name("`(\\w+)`");
            for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) {
                command.messages.push_back((*it)[1]);
            }
        }
    }
    return commands;
}

// Every command's documented response is what the engine answers to the
// documented sample request now: the same "result", the same members with
// the same JSON types, present in the same cases, the same messages, and the
// same wait for the server.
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
        const refdoc::CommandRun empty = refdoc::runWithSampleAcknowledgements(
            code, documented.request, refdoc::Acknowledgements::Empty);
        ASSERT_EQ(run.error, "");
        ASSERT_EQ(empty.error, "");
        EXPECT_EQ(refdoc::responseResult(run.response), documented.result) << run.response;
        EXPECT_EQ(refdoc::markedShape(run.response, empty.response), documented.shape)
            << run.response;
        std::vector<std::string> messages;
        for (const std::string& message : run.messages) {
            if (std::find(messages.begin(), messages.end(), message) == messages.end()) {
                messages.push_back(message);
            }
        }
        EXPECT_EQ(messages, documented.messages);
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
        const refdoc::CommandRun refusedPlain = refdoc::runWithSampleAcknowledgements(
            code, request, refdoc::Acknowledgements::Sample, refused);
        ASSERT_EQ(ImSetResponseDetail(1), 0);
        const refdoc::CommandRun detailed = refdoc::runWithSampleAcknowledgements(
            code, request, refdoc::Acknowledgements::Sample, accepted);
        const refdoc::CommandRun refusedDetailed = refdoc::runWithSampleAcknowledgements(
            code, request, refdoc::Acknowledgements::Sample, refused);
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

// The path of the object or list a response member stands in ("" for the
// envelope's own members).
std::string parentOf(const std::string& path) {
    if (path.size() > 2 && path.compare(path.size() - 2, 2, "[]") == 0) {
        return path.substr(0, path.size() - 2);
    }
    const std::size_t dot = path.rfind(".\"");
    return dot == std::string::npos ? "" : path.substr(0, dot);
}

// The documented shapes hold for what the real server answers, not only for
// the test backend's sample acknowledgements: imjson runs commands whose
// answers carry user records against imserver with the seed accounts, and
// every member of each answer is documented for its command, with its type,
// while every member documented as always present is there wherever its
// object is.
TEST(HostReference, DocumentedShapesHoldForTheServersAnswers) {
    using namespace hosttest;
    const fs::path imjson = built("tools/imjson/imjson");
    ASSERT_TRUE(fs::exists(built("im/server/imserver"))) << "build imserver";
    ASSERT_TRUE(fs::exists(imjson)) << "build imjson";
    TempDir dir;
    ImServer server(dir.path());
    ASSERT_FALSE(server.port().empty()) << server.log();
    writeSecret(dir.path() / "alice.password", "alice-pass-2026");
    std::ofstream(dir.path() / "script")
        << "getcontactlist is_sync_all:=true time_stamp=\"\"\n"
           "getuserinfo account=bob\n"
           "queryentaddressbook is_need_amount:=true order_type=0 order_model=0 off_set=0 "
           "count=10 query_key=\"\"\n"
           "queryuserinfo type=0 key=bob\n";
    Process host({imjson.string(), "--server", "127.0.0.1:" + server.port(), "--user", "alice",
                  "--password-file", (dir.path() / "alice.password").string(), "--script",
                  (dir.path() / "script").string(), "--output", "lines"},
                 dir.path() / "out");
    ASSERT_EQ(host.wait(std::chrono::seconds(60)), 0) << readFile(dir.path() / "out");

    const auto documented = documentedCommands(page("commands.md"));
    std::istringstream lines(readFile(dir.path() / "out"));
    std::string line;
    int answers = 0;
    while (std::getline(lines, line)) {
        rapidjson::Document record;
        record.Parse(line.c_str());
        if (!record.IsObject() || std::string(record["kind"].GetString()) != "response") continue;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        record["text"].Accept(writer);
        const std::string response = buffer.GetString();
        const std::uint32_t code = record["text"]["rsp"].GetUint() & 0xFFFFu;
        SCOPED_TRACE("command " + std::to_string(code) + ": " + response);
        ASSERT_EQ(refdoc::responseResult(response), "0");
        const std::vector<refdoc::ShapeMember>& shape = documented.at(code).shape;
        const std::vector<refdoc::ShapeMember> answered = refdoc::responseShape(response);
        auto answeredHas = [&answered](const std::string& path) {
            return path.empty() || std::any_of(answered.begin(), answered.end(),
                                               [&path](const refdoc::ShapeMember& seen) {
                                                   return seen.path == path;
                                               });
        };
        for (const refdoc::ShapeMember& member : answered) {
            const auto it = std::find_if(shape.begin(), shape.end(), [&member](const auto& known) {
                return known.path == member.path;
            });
            ASSERT_NE(it, shape.end()) << member.path << " is not documented";
            EXPECT_EQ(it->type, member.type) << member.path;
        }
        for (const refdoc::ShapeMember& member : shape) {
            // A list's element is there only when the list holds one.
            const bool element =
                member.path.size() > 2 && member.path.compare(member.path.size() - 2, 2, "[]") == 0;
            if (!element && !member.whenNotEmpty && answeredHas(parentOf(member.path))) {
                EXPECT_TRUE(answeredHas(member.path))
                    << member.path << " is documented as always there";
            }
        }
        ++answers;
    }
    EXPECT_EQ(answers, 4);
}

// Every member the command page calls required gets the documented reason
// from the engine when the sample request leaves it out (and one that must
// not be empty, when it is empty): the request members are the handlers'
// own declarations, and this holds each reason to what the handler answers.
TEST(HostReference, DocumentedRequiredMembersGiveTheirReasons) {
    const std::string commands = page("commands.md");
    const std::regex section(R"(\n### 0x[0-9A-F]+ \((\d+)\) )");
    std::vector<std::pair<std::uint32_t, std::size_t>> starts;
    for (std::sregex_iterator it(commands.begin(), commands.end(), section), end; it != end; ++it) {
        starts.emplace_back(std::stoul((*it)[1]), it->position());
    }
    // A member row: its indent, name, type and requirement.
    const std::regex row(R"re(\n\| ((?:&nbsp;)*)"([^"]+)" \| ([^|]+) \| ([^|\n]*) \|)re");
    const std::regex required(
        R"re(^required(, not empty)?: "([^"]+)"(?:, unless "([^"]+)" stands in)?)re");
    int checked = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t code = starts[i].first;
        const std::size_t stop = i + 1 < starts.size() ? starts[i + 1].second : commands.size();
        std::string text = commands.substr(starts[i].second, stop - starts[i].second);
        text = text.substr(0, text.find("Response to it"));
        std::smatch match;
        if (!std::regex_search(text, match, std::regex("Sample request: `([^`]+)`"))) continue;
        const std::string sample = match[1];
        std::string object;  // the member of "param" the indented rows belong to
        for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
            const bool nested = !(*it)[1].str().empty();
            const std::string name = (*it)[2];
            if (!nested) object = (*it)[3] == "object" ? name : "";
            const std::string requirement = (*it)[4];
            std::smatch need;
            if (!std::regex_search(requirement, need, required) || (nested && object.empty())) {
                continue;
            }
            SCOPED_TRACE("command " + std::to_string(code) + ", \"" + name + "\"");
            rapidjson::Document request;
            request.Parse(sample.c_str());
            rapidjson::Value& param = nested ? request["param"][object.c_str()] : request["param"];
            if (need[1].matched) {
                param[name.c_str()].SetString("", request.GetAllocator());
            } else {
                param.RemoveMember(name.c_str());
                if (need[3].matched) param.RemoveMember(need[3].str().c_str());
            }
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            request.Accept(writer);
            const refdoc::CommandRun run =
                refdoc::runWithSampleAcknowledgements(code, buffer.GetString());
            EXPECT_EQ(refdoc::responseResult(run.response), "1") << run.response;
            EXPECT_EQ(refdoc::responseReason(run.response), need[2].str()) << run.response;
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}

// What the pages say by hand, held to what the library does.

TEST(HostReference, NotesReadAsSentences) {
    rapidjson::Document notes;
    notes.Parse(readFile(kSourceRoot / "tools" / "refdoc" / "commandNotes.json").c_str());
    ASSERT_TRUE(notes.IsObject());
    for (const auto& command : notes["commands"].GetObject()) {
        const std::string note = command.value["note"].GetString();
        EXPECT_TRUE(note.empty() || std::isalpha(static_cast<unsigned char>(note[0])) ||
                    note[0] == '"')
            << "command " << command.name.GetString() << ": " << note;
    }
}

// commands.md: a request without a handler gets nothing at all, one that is
// no JSON only an error report with the text as its source.
TEST(HostReference, UnansweredRequestsAreAsThePageSays) {
    const std::string commands = page("commands.md");
    ASSERT_NE(commands.find("is dropped: no response and no error report"), std::string::npos);
    imservice::UseBackend(std::make_unique<imservice::TestBackend>());
    ASSERT_EQ(ImInit(), 0);
    using testsupport::takeQueuedTexts;
    takeQueuedTexts();
    for (const char* request : {R"({"cmd":0,"sno":9})", R"({"cmd":102,"sno":9})",
                                R"({"cmd":98,"sno":9})", R"({"sno":9})", R"({"cmd":"5"})"}) {
        IMSendCmd(request);
        EXPECT_EQ(takeQueuedTexts(), std::vector<std::string>{}) << request;
    }
    IMSendCmd("{bad");
    const std::vector<std::string> report = takeQueuedTexts();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find(R"("description":"IM_E_EVENT_IM_ERROR_NOTIFY")"), std::string::npos);
    EXPECT_NE(report[0].find(R"("source":"{bad")"), std::string::npos) << report[0];
    ImUnInit();
}

// commands.md and the values: "at_user_list" is a list of objects in the
// send request and the recent conversations, of plain texts in the pushes.
TEST(HostReference, AtUserListHasTheTwoShapesTheValuesName) {
    const std::string commands = page("commands.md");
    EXPECT_NE(commands.find(R"(| &nbsp;&nbsp;each: "account" | string | element member |)"),
              std::string::npos);
    EXPECT_NE(commands.find(R"("chat_info"."at_user_list"[]."account" | string |)"),
              std::string::npos);
    EXPECT_NE(
        commands.find(R"(- "at_user_list": The accounts a chat message mentions, in two shapes)"),
        std::string::npos);
    bool pushedAsTexts = false;
    for (const auto& record : immessage::allRecords()) {
        if (std::string(record.className) != "ChatInfo") continue;
        for (const auto& field : record.fields) {
            if (field.jsonName == "at_user_list") pushedAsTexts = field.typeName == "list<string>";
        }
    }
    EXPECT_TRUE(pushedAsTexts);
}

// direct-interface.md: a plain connect to a server that speaks only TLS
// answers 0, and the login then fails at once with the error report the
// page names.
TEST(HostReference, PlainConnectToATlsServerIsAsThePageSays) {
    using namespace hosttest;
    const std::string direct = page("direct-interface.md");
    ASSERT_NE(direct.find("errorCode_:0, loginResult:0 "), std::string::npos);
    TempDir dir;
    const std::string key = (dir.path() / "key.pem").string();
    const std::string cert = (dir.path() / "cert.pem").string();
    Process openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                     key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"},
                    dir.path() / "openssl.out");
    ASSERT_EQ(openssl.wait(std::chrono::seconds(60)), 0) << readFile(dir.path() / "openssl.out");
    ImServer server(dir.path(), {"--tls-cert", cert, "--tls-key", key});
    ASSERT_FALSE(server.port().empty()) << server.log();
    writeSecret(dir.path() / "alice.password", "alice-pass-2026");
    std::ofstream(dir.path() / "script") << "getuserinfo account=bob\n";
    Process host({built("tools/imjson/imjson").string(), "--server", "127.0.0.1:" + server.port(),
                  "--user", "alice", "--password-file", (dir.path() / "alice.password").string(),
                  "--script", (dir.path() / "script").string(), "--output", "lines"},
                 dir.path() / "out");
    EXPECT_EQ(host.wait(std::chrono::seconds(60)), 1);
    const std::string out = readFile(dir.path() / "out");
    EXPECT_NE(out.find(R"("kind":"session","name":"connect","result":0)"), std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("kind":"session","name":"login","result":1)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("message":"errorCode_:0, loginResult:0 ")"), std::string::npos) << out;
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
    // A member the response to empty acknowledgements lacks is present only
    // when not empty.
    EXPECT_EQ(refdoc::markedShape(R"({"result":0,"param":{"a":"x","b":"y"}})",
                                  R"({"result":0,"param":{"a":""}})"),
              (Shape{{R"("param")", "object", false},
                     {R"("param"."a")", "string", false},
                     {R"("param"."b")", "string", true}}));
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
