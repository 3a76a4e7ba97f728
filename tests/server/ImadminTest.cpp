// imadmin, the program, against a real imserver: each command's output and
// exit status, its defaults from the server's configuration file, and what
// a client of the account sees.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "EngineProcesses.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "readFile.h"

namespace imserver::test {
namespace {

using namespace immessage;

// A status of -1 means there was no exit status to report: the pipe could not be opened, or the
// command did not end by exiting. A real exit status lies between 0 and 255, so the two cannot be
// confused.
struct Outcome {
    int status = -1;
    std::string output;  // standard output and error
};

// Climbs three levels from the server's own path and goes down again, so a server at /b/x/y/prog
// gives /b/tools/imadmin/imadmin. Both programs must come from the same build tree.
std::string imadminProgram() {
    return (serverProgram().parent_path().parent_path().parent_path() / "tools" / "imadmin" /
            "imadmin")
        .string();
}

// Runs imadmin with args, input on its standard input, the defaults read
// from config.
Outcome imadmin(const std::string& config, const std::vector<std::string>& args,
            const std::string& input = "") {
    // The shell runs this line, with each value in single quotes, so neither input nor an argument
    // may itself hold a single quote. printf '%s' adds no newline, which is why callers end a
    // password with one. The pipeline's status is that of its last command, imadmin, not of
    // printf.
    std::string command =
        "printf '%s' '" + input + "' | IMADMIN_CONFIG='" + config + "' '" + imadminProgram() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    // popen hands back standard output only, so errors are merged into it here; the redirection
    // applies to imadmin, the last command of the pipeline.
    command += " 2>&1";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    // The output is read to its end before this call, so a long answer cannot fill the pipe and
    // block the program while it is being waited for.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each test gets its own server and directory, so accounts changed by one test do not show in
// another.
class ImadminTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tokenFile_ = (dir_.path() / "admin.token").string();
        server_ = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--admin", "0", "--admin-token-file", tokenFile_});
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
        // admin port.
        ASSERT_NE(server_->adminPort(), 0);
        config_ = (dir_.path() / "imserver.conf").string();
        // The file can be written only now, because the port is known once the server runs. The
        // stream is a temporary, closed at the end of the statement, so the text is on file before
        // the first imadmin starts.
        std::ofstream(config_) << "# as the server reads it\nadmin = " << server_->adminPort()
                               << "\nadmin-token-file = " << tokenFile_ << "\n";
    }

    // Declared first and so destroyed last: the directory object outlives the server that was
    // given a path inside it.
    TempDir dir_;
    std::string tokenFile_;
    std::string config_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ImadminTest, CommandsPrintTheirOutcomeAndExitWithTheirStatus) {
    std::string copy = (dir_.path() / "copy.db").string();
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string says;
    };
    // The rows share one server and run in order: zed is added, added again, reset, disabled,
    // enabled and deleted, and the second backup fails because the first made the file. Moving a
    // row can break those after it. Statuses expected are 0 for success, 1 for a refused request,
    // 2 for wrong use and 3 when the server is unreachable or refuses the token.
    const Row rows[] = {
        {"list", {"user", "list"}, "", 0, "alice"},
        {"list with a search", {"user", "list", "--search", "Wang"}, "", 0, "1 user\n"},
        {"show", {"user", "show", "bob"}, "", 0, "name: Bob Li\n"},
        {"add",
         {"user", "add", "zed", "--name", "Zed Q", "--dept", "10"},
         "zed-password\n",
         0,
         "created zed"},
        {"add without a password",
         {"user", "add", "yan", "--name", "Yan"},
         "",
         2,
         "no password on standard input"},
        {"add again", {"user", "add", "zed", "--name", "Zed"}, "zed-password\n", 1, "exists"},
        {"passwd", {"user", "passwd", "zed"}, "zed-password-2\n", 0, "was reset"},
        {"disable", {"user", "disable", "zed"}, "", 0, "zed disabled"},
        {"enable", {"user", "enable", "zed"}, "", 0, "zed enabled"},
        {"sessions", {"sessions"}, "", 0, "0 sessions"},
        {"kick", {"kick", "zed"}, "", 0, "were ended"},
        {"backup", {"backup", copy}, "", 0, "backup written to " + copy},
        {"backup over a file", {"backup", copy}, "", 1, "exists"},
        {"delete", {"user", "delete", "zed"}, "", 0, "zed deleted"},
        {"show the deleted", {"user", "show", "zed"}, "", 1, "no account zed"},
        {"version", {"version"}, "", 0, "imserver "},
        {"json", {"--json", "user", "show", "bob"}, "", 0, "\"account\":\"bob\""},
        {"unknown command", {"user", "frob"}, "", 2, "unknown command"},
        {"missing name", {"user", "show"}, "", 2, "takes one name"},
        {"unknown option", {"--colour", "version"}, "", 2, "unknown option --colour"},
        {"wrong token file", {"--token-file", config_, "version"}, "", 3, "refused the token"},
        {"unreachable", {"--url", "http://127.0.0.1:1", "version"}, "", 3, "cannot reach"},
        {"bad url", {"--url", "https://x:1", "version"}, "", 2, "http://HOST:PORT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome run = imadmin(config_, row.args, row.input);
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        // Passwords are never echoed.
        EXPECT_EQ(run.output.find("zed-password"), std::string::npos) << run.output;
    }
}

TEST_F(ImadminTest, APasswordFromStandardInputIsTheNewOneAndSessionsEnd) {
    // Bob is logged in before the reset, so that there is a live session for it to end.
    Client bob(server_->port());
    bob.loginOk("bob", "bob-pw");
    Outcome run = imadmin(config_, {"user", "passwd", "bob"}, "bob-second-pw\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(bob.waitFor<KickoutNotify>().reason_, 3);
    Client again(server_->port());
    EXPECT_FALSE(again.login("bob", "bob-pw").result_);
    EXPECT_TRUE(again.login("bob", "bob-second-pw").result_);
    // Exactly one session is left: the first was ended by the reset, the login with the old
    // password opened none, and the client named again is still connected.
    Outcome sessions = imadmin(config_, {"sessions", "bob"});
    EXPECT_NE(sessions.output.find("1 session\n"), std::string::npos) << sessions.output;
    EXPECT_NE(sessions.output.find("127.0.0.1"), std::string::npos) << sessions.output;
}

TEST_F(ImadminTest, WithoutAConfigurationTheUrlIsNeeded) {
    std::string none = (dir_.path() / "missing.conf").string();
    Outcome run = imadmin(none, {"version"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("no --url"), std::string::npos) << run.output;
    // The two options stand in for the two settings that the configuration file would have given.
    Outcome given = imadmin(none, {"--url", "http://127.0.0.1:" + std::to_string(server_->adminPort()),
                               "--token-file", tokenFile_, "version"});
    EXPECT_EQ(given.status, 0) << given.output;
    Outcome help = imadmin(none, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("user passwd ACCOUNT"), std::string::npos);
    Outcome version = imadmin(none, {"--version"});
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // output begins.
    EXPECT_EQ(version.output.rfind("imadmin ", 0), 0u) << version.output;
}

}  // namespace
}  // namespace imserver::test
