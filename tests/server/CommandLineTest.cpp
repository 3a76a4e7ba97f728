// Flags, the configuration file, and the time-stamp texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ServerFixture.h"
#include "imserver/ServerConfig.h"
#include "imserver/TimeText.h"
#include "readFile.h"
#include "sourceRoot.h"

namespace imserver {
namespace {

// Checks how command-line flags and configuration text become a ServerConfig, and how time stamps
// convert between text and milliseconds. The flag tests mostly go through parse, which puts a
// program name ahead of the arguments and hands parseCommandLine pointers into args; those stay
// valid because args is a by-value parameter that outlives the call. Settings land in the caller's
// config, while the returned result carries the action and, on refusal, the error text. Tests
// therefore use a new config wherever values from an earlier parse would blur the outcome.
CommandLineResult parse(std::vector<std::string> args, ServerConfig& config) {
    std::vector<const char*> argv{"imserver"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return parseCommandLine(int(argv.size()), argv.data(), config);
}

TEST(CommandLine, DefaultsAreLoopbackAndTheFixedPort) {
    ServerConfig config;
    EXPECT_EQ(parse({}, config).action, CommandLineAction::Run);
    EXPECT_EQ(config.listenAddress, "127.0.0.1");
    EXPECT_EQ(config.port, 7300);
    EXPECT_EQ(config.database, "imserver.db");
    EXPECT_EQ(config.heartbeatPeriodMs, 30000);
    EXPECT_FALSE(config.tlsEnabled());
}

TEST(CommandLine, FlagsSetTheirSettings) {
    ServerConfig config;
    // Mixes both spellings, a value as the next argument and a value after an equals sign as in
    // --port=7400. --sys-url appears twice because repeats add to a list in the order given rather
    // than replacing the earlier value.
    CommandLineResult result =
        parse({"--listen", "0.0.0.0", "--port=7400", "--db", ":memory:", "--tls-cert", "c.pem",
               "--tls-key", "k.pem", "--heartbeat-ms", "500", "--sys-url", "https://a", "--sys-url",
               "https://b", "--profile", "theme=dark", "--seed", "s.json"},
              config);
    ASSERT_EQ(result.action, CommandLineAction::Run) << result.error;
    EXPECT_EQ(config.listenAddress, "0.0.0.0");
    EXPECT_EQ(config.port, 7400);
    EXPECT_EQ(config.database, ":memory:");
    EXPECT_TRUE(config.tlsEnabled());
    EXPECT_EQ(config.heartbeatPeriodMs, 500);
    EXPECT_EQ(config.sysUrls, (std::vector<std::string>{"https://a", "https://b"}));
    // Stops the test if the list has another size, since the next two lines index element 0. The
    // item is split at the equals sign: theme=dark gives the name theme and the value dark.
    ASSERT_EQ(config.profileItems.size(), 1u);
    EXPECT_EQ(config.profileItems[0].name, "theme");
    EXPECT_EQ(config.profileItems[0].value, "dark");
    EXPECT_EQ(config.seedFile, "s.json");
}

TEST(CommandLine, BadArgumentsAreRefusedWithAReason) {
    // One refused command line: name labels a failure, args is passed to parse, and error must
    // equal the whole message, so rewording a message in the parser means changing it here too.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    };
    const char* connections = "db-connections must be a number from 1 to 1000";
    const char* scheme = "the bus must be a redis://HOST:PORT address";
    const char* port = "bad port in the bus address";
    const char* host = "bad host in the bus address";
    const char* name = "node must be 1-64 letters, digits, '-', '_' or '.'";
    // Numeric rows sit just outside the limits where they can: 0 and 1001 for a range of 1 to
    // 1000, 65536 for a bus port. The rows with a bad bus address also pass a good --node, so the
    // rule that the two flags go together cannot be what refuses them. An empty --node counts as
    // given and gets the name error, not the "--bus needs --node" one. Port 0 is within range for
    // --port but refused in a bus address.
    const Row rows[] = {
        {"unknown flag", {"--colour"}, "unknown flag --colour"},
        {"missing value", {"--port"}, "--port needs PORT"},
        {"port too large", {"--port", "70000"}, "port must be a number from 0 to 65535"},
        {"port not a number", {"--port", "80a"}, "port must be a number from 0 to 65535"},
        {"switch with a value", {"--help=yes"}, "--help takes no value"},
        {"stray argument", {"serve"}, "unexpected argument serve"},
        {"profile without value", {"--profile", "theme"}, "profile must be NAME=VALUE"},
        {"heartbeat too short",
         {"--heartbeat-ms", "1"},
         "heartbeat-ms must be a number from 10 to 3600000"},
        {"missing config file",
         {"--config", "/nonexistent/im.conf"},
         "cannot read configuration file /nonexistent/im.conf"},
        {"no connections", {"--db-connections", "0"}, connections},
        {"too many connections", {"--db-connections", "1001"}, connections},
        {"connections not a number", {"--db-connections", "4x"}, connections},
        {"other scheme", {"--bus", "http://127.0.0.1:6379", "--node", "a"}, scheme},
        {"no scheme", {"--bus", "127.0.0.1:6379", "--node", "a"}, scheme},
        {"bus port zero", {"--bus", "redis://127.0.0.1:0", "--node", "a"}, port},
        {"bus port too large", {"--bus", "redis://:secret@127.0.0.1:65536", "--node", "a"}, port},
        {"empty bus port", {"--bus", "redis://127.0.0.1:", "--node", "a"}, port},
        {"bus port not a number", {"--bus", "redis://127.0.0.1:63x", "--node", "a"}, port},
        {"no bus host", {"--bus", "redis://:secret@:6379", "--node", "a"}, host},
        {"bus path", {"--bus", "redis://127.0.0.1/0", "--node", "a"}, host},
        {"empty node", {"--bus", "redis://127.0.0.1", "--node", ""}, name},
        {"node with a space", {"--bus", "redis://127.0.0.1", "--node", "a b"}, name},
        {"node with a colon", {"--bus", "redis://127.0.0.1", "--node", "a:1"}, name},
        {"node too long", {"--bus", "redis://127.0.0.1", "--node", std::string(65, 'n')}, name},
        {"bus alone", {"--bus", "redis://127.0.0.1"}, "--bus needs --node, the name of this node"},
        {"node alone", {"--node", "a"}, "--node needs --bus, the cluster's Redis server"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new config for each row keeps a setting stored before one refusal from affecting the
        // next row.
        ServerConfig config;
        CommandLineResult result = parse(row.args, config);
        EXPECT_EQ(result.action, CommandLineAction::Error);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(result.error.find("secret"), std::string::npos);  // the bus's password
    }
}

TEST(CommandLine, ClusterFlagsTakeGoodValuesAndDefaultToARunAlone) {
    ServerConfig config;
    ASSERT_EQ(parse({}, config).action, CommandLineAction::Run);
    EXPECT_EQ(config.dbConnections, 4);
    // An empty bus and an empty node together mean the server runs without a cluster.
    EXPECT_EQ(config.bus, "");
    EXPECT_EQ(config.node, "");

    // Accepted forms: with and without a port, with a password alone or a user and password, with
    // one trailing slash, and with an IPv6 host in brackets. The slash passes only with nothing
    // after it; the refusal table has /0 failing as a bad host.
    const std::vector<std::string> buses = {"redis://127.0.0.1:6379", "redis://bus.example",
                                            "redis://:secret@10.0.0.1:7000/",
                                            "redis://im:secret@[::1]:6380"};
    // Exactly the 64-character limit; the refusal table uses 65 to test the other side.
    const std::string longestName(64, 'n');
    for (const std::string& bus : buses) {
        SCOPED_TRACE(bus);
        ServerConfig cluster;
        CommandLineResult result =
            parse({"--db-connections", "16", "--bus", bus, "--node", "node-1.b_c"}, cluster);
        ServerConfig longest;
        EXPECT_EQ(parse({"--bus", bus, "--node", longestName}, longest).action,
                  CommandLineAction::Run);
        ASSERT_EQ(result.action, CommandLineAction::Run) << result.error;
        EXPECT_EQ(cluster.dbConnections, 16);
        EXPECT_EQ(cluster.bus, bus);
        EXPECT_EQ(cluster.node, "node-1.b_c");
    }

    test::TempDir dir;
    std::string path = (dir.path() / "im.conf").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // parse opens the file.
    std::ofstream(path) << "bus = redis://:secret@127.0.0.1:6379\nnode = a\ndb-connections = 1\n";
    ServerConfig fromFile;
    // The bus comes from the file and the node from both places, where the flag's b replaces the
    // file's a. db-connections = 1 also covers the lowest accepted count.
    CommandLineResult result = parse({"--config", path, "--node", "b"}, fromFile);
    ASSERT_EQ(result.action, CommandLineAction::Run) << result.error;
    EXPECT_EQ(fromFile.bus, "redis://:secret@127.0.0.1:6379");
    EXPECT_EQ(fromFile.node, "b");
    EXPECT_EQ(fromFile.dbConnections, 1);
}

TEST(CommandLine, HelpExplainsEveryFlag) {
    ServerConfig config;
    // Help is the outcome even though a valid setting comes before it.
    EXPECT_EQ(parse({"--port", "1", "--help"}, config).action, CommandLineAction::Help);
    std::string usage = usageText();
    for (const char* flag : {"--listen",
                             "--port",
                             "--db",
                             "--db-connections",
                             "--bus",
                             "--node",
                             "--tls-cert",
                             "--tls-key",
                             "--heartbeat-ms",
                             "--seed",
                             "--pbkdf2-iterations",
                             "--sys-url",
                             "--sip-server",
                             "--sip-domain",
                             "--data-conf",
                             "--profile",
                             "--log-file",
                             "--log-level",
                             "--config",
                             "--hash-password",
                             "--help"}) {
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
    }
}

// The manual page names every flag --help lists (as roff writes a dash).
TEST(CommandLine, TheManualPageNamesEveryFlag) {
    std::string page =
        testsupport::readFile(testsupport::kSourceRoot / "packaging" / "man" / "imserver.1");
    // Without text every lookup below would fail, so one failure here stands in for a long run of
    // them.
    ASSERT_FALSE(page.empty());
    std::istringstream usage(usageText());
    int flags = 0;
    for (std::string line; std::getline(usage, line);) {
        // rfind with position 0 tests only the start of the line, so this keeps lines that open
        // with two spaces and a flag and skips headings and other text.
        if (line.rfind("  --", 0) != 0) continue;
        // Takes the text from column 2 up to the next space: "  --port PORT" has that space at
        // index 8, giving six characters, --port. With no space the length is huge and substr
        // stops at the end of the line.
        std::string flag = line.substr(2, line.find(' ', 2) - 2);
        std::string roff;
        // Puts a backslash before each dash, so --log-file is looked up as \-\-log\-file.
        for (char c : flag) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(roff), std::string::npos) << flag;
        ++flags;
    }
    // Guards against a loop that matched few or no lines, which would otherwise pass without
    // checking anything.
    EXPECT_GT(flags, 30);
}

TEST(CommandLine, ConfigurationFileComesFirstAndFlagsOverrideIt) {
    test::TempDir dir;
    std::string path = (dir.path() / "im.conf").string();
    std::ofstream(path)
        << "# test\nport = 7500\n  db = /tmp/x.db   # trailing\n\nsys-url = https://f\n";
    ServerConfig config;
    // --port stands before --config on purpose: 7600 still beats the file's 7500, so precedence
    // does not depend on argument order. The database has no flag and keeps the file's value,
    // without its indentation and trailing comment.
    CommandLineResult result = parse({"--port", "7600", "--config", path}, config);
    ASSERT_EQ(result.action, CommandLineAction::Run) << result.error;
    EXPECT_EQ(config.port, 7600);
    EXPECT_EQ(config.database, "/tmp/x.db");
    EXPECT_EQ(config.sysUrls, std::vector<std::string>{"https://f"});

    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"port 7500\n", "line 1: expected a setting as name = value"},
        {"\nport = x\n", "line 2: port must be a number from 0 to 65535"},
        {"prot = 7858\n", "line 1: unknown setting 'prot'"},
        {"port = 1\n# x\nhelp = yes\n", "line 3: 'help' is not a setting of the file"},
        {"config = other.conf\n", "line 1: 'config' is not a setting of the file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        EXPECT_FALSE(applyConfigText(row.text, config, error));
        EXPECT_EQ(error, row.error);
    }
}

TEST(TimeText, StampsRoundTripToTheSecond) {
    struct Row {
        const char* name;
        const char* text;
        std::int64_t ms;
    };
    // Text that is not a real date and time gives 0, the same value as the epoch itself, so a
    // caller cannot tell the two apart by the result. The full-sync stamp has month 00 and day 00
    // and gives 0 as well. Times are read as UTC: 16:30 on 22 December 2026 is 1797957000 seconds.
    const Row rows[] = {
        {"epoch", "19700101000000", 0},
        {"a day in 2026", "20261222163000", 1797957000000},
        {"full-sync stamp", "19000000000000", 0},
        {"empty", "", 0},
        {"too short", "2026122216300", 0},
        {"letters", "2026122216300x", 0},
        {"month 13", "20261322163000", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseTimeStamp(row.text), row.ms);
    }
    // Milliseconds are cut off, not rounded: 999 leaves the seconds at 00. The round trip below
    // likewise turns 1797957001234 into 1797957001000.
    EXPECT_EQ(formatTimeStamp(1797957000999), "20261222163000");
    EXPECT_EQ(parseTimeStamp(formatTimeStamp(1797957001234)), 1797957001000);
}

}  // namespace
}  // namespace imserver
