// imjson's command line: what it accepts and the errors it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Options.h"

namespace {

// Checks the command-line parser by handing it argument lists and looking at what comes back. Each
// test goes through one helper, which turns a list of strings into the argc and argv form of main
// and returns the parsed options, or nothing with the reason in error. The refusal table compares
// whole error texts, while the other tests read the chosen action and the parsed fields. The help
// texts are fetched directly and searched for key phrases.
std::optional<imjson::Options> parse(std::vector<std::string> args, std::string& error) {
    // The program name goes in before any pointer is taken, since inserting into the vector can
    // move its strings. Callers therefore list only the flags.
    args.insert(args.begin(), "imjson");
    std::vector<char*> argv;
    // The pointers lead into this function's own copy of args and die with it. Unlike main's argv,
    // the array has no closing null, so argc alone marks its end.
    for (std::string& arg : args) argv.push_back(arg.data());
    return imjson::parseOptions(static_cast<int>(argv.size()), argv.data(), error);
}

// Several rows leave out --server and --user on purpose: {"--output", "xml"} must report the bad
// form, so an error in a flag wins over the missing account and server.
TEST(ImjsonOptions, RefusesWhatCannotRun) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    } rows[] = {
        {"password on the command line",
         {"--server", "h:1", "--user", "u", "--password", "secret"},
         "passwords are not taken on the command line: use --password-file FILE or answer the "
         "prompt"},
        {"no server",
         {"--user", "u"},
         "--server HOST:PORT and --user ACCOUNT are needed (imjson --help)"},
        {"no port",
         {"--server", "localhost", "--user", "u"},
         "--server: \"localhost\" is not HOST:PORT"},
        {"port out of range",
         {"--server", "h:70000", "--user", "u"},
         "--server: \"h:70000\" is not HOST:PORT"},
        {"missing value", {"--server"}, "--server needs a value"},
        {"bad number",
         {"--server", "h:1", "--user", "u", "--tls-verify", "two"},
         "--tls-verify: \"two\" is not a number"},
        {"bad output form", {"--output", "xml"}, "--output takes pretty or lines"},
        {"negative end wait",
         {"--server", "h:1", "--user", "u", "--end-wait", "-1"},
         "--end-wait takes 0 or more seconds"},
        {"unknown wait name",
         {"--wait-for", "IM_E_EVENT_NOPE:3"},
         "--wait-for: \"IM_E_EVENT_NOPE\" is neither an event name nor a command"},
        {"unknown flag", {"--verbose"}, "unknown flag --verbose (imjson --help-all lists them)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, so a message left by the row before cannot satisfy the comparison.
        std::string error;
        EXPECT_FALSE(parse(row.args, error).has_value());
        EXPECT_EQ(error, row.error);
    }
}

TEST(ImjsonOptions, ReadsASession) {
    std::string error;
    const auto options = parse({"--server",        "127.0.0.1:7300",
                                "--user",          "alice",
                                "--password-file", "/tmp/pw",
                                "--script",        "s.txt",
                                "--wait-for",      "IM_E_EVENT_IM_KICKOUT_NOTIFY:4",
                                "--wait-for",      "sendim",
                                "--output",        "lines",
                                "--tag",           "alice",
                                "--tls-root",      "ca.pem",
                                "--client-type",   "3",
                                "--end-wait",      "5"},
                               error);
    // Stops the test here on failure, because the lines below dereference the optional.
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->action, imjson::Options::Action::Session);
    EXPECT_EQ(options->server, "127.0.0.1:7300");
    EXPECT_EQ(options->user, "alice");
    EXPECT_EQ(options->passwordFile, "/tmp/pw");
    EXPECT_EQ(options->script, "s.txt");
    // The size is asserted before the elements are indexed.
    ASSERT_EQ(options->waitFor.size(), 2u);
    EXPECT_EQ(options->waitFor[0].name, "IM_E_EVENT_IM_KICKOUT_NOTIFY");
    // The number after the colon in "IM_E_EVENT_IM_KICKOUT_NOTIFY:4" becomes the timeout, and the
    // name keeps only what precedes it.
    EXPECT_EQ(options->waitFor[0].timeoutSeconds, 4);
    // A command may be given in short form: "sendim" is stored under its full name.
    EXPECT_EQ(options->waitFor[1].name, "qal_im_sendim");
    EXPECT_EQ(options->output, imjson::OutputForm::Lines);
    EXPECT_EQ(options->tag, "alice");
    // No flag above asks for TLS by itself; giving --tls-root is enough to turn it on.
    EXPECT_TRUE(options->tls.enabled);
    EXPECT_EQ(options->tls.rootCertPath, "ca.pem");
    EXPECT_EQ(options->clientType, 3);
    EXPECT_EQ(options->endWaitSeconds, 5);
}

TEST(ImjsonOptions, RenderNeedsNoServerAndTakesColourEitherSide) {
    std::string error;
    auto options = parse({"--render", "--color"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->action, imjson::Options::Action::Render);
    // The file after --render is optional: a following flag such as --color is not taken as its
    // name, and the field stays empty.
    EXPECT_EQ(options->renderFile, "");
    EXPECT_EQ(options->colour, true);
    options = parse({"--no-color", "--render", "t.jsonl"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(options->renderFile, "t.jsonl");
    EXPECT_EQ(options->colour, false);
}

// --help is one screen; --help-all has the rest, the commands and events.
TEST(ImjsonOptions, HelpIsOneScreenAndHelpAllTheRest) {
    std::string error;
    EXPECT_EQ(parse({"--help"}, error)->action, imjson::Options::Action::Help);
    EXPECT_EQ(parse({"--help-all"}, error)->action, imjson::Options::Action::HelpAll);
    const std::string help = imjson::helpText();
    // Counts newlines, so 24 ended lines pass and a 25th fails.
    EXPECT_LE(std::count(help.begin(), help.end(), '\n'), 24);
    EXPECT_NE(help.find("--help-all"), std::string::npos);
    EXPECT_NE(help.find("2 bad flags"), std::string::npos);
    const std::string all = imjson::helpAllText();
    for (const char* part : {"--end-wait", "#wait NAME", "Output records", "qal_im_getuserinfo",
                             "IM_E_EVENT_IM_LOGOUT_NOTIFY", "2 bad flags"}) {
        EXPECT_NE(all.find(part), std::string::npos) << part;
    }
}

TEST(ImjsonOptions, VersionNeedsNothingElse) {
    std::string error;
    auto options = parse({"--version"}, error);
    ASSERT_TRUE(options.has_value()) << error;
    // Reached with neither --server nor --user, which a session would demand.
    EXPECT_EQ(options->action, imjson::Options::Action::Version);
}

}  // namespace
