// Settings that cannot run as given stop the real imserver at its start,
// saying why, rather than letting it serve something the operator did not
// mean (clear text instead of TLS, a misspelled limit at its default, two
// servers on one database).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "EngineProcesses.h"
#include "ServerFixture.h"
#include "ServerProcess.h"

namespace imserver::test {
namespace {

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error
};

// Runs imserver with args until it ends (at most 10 s).
Outcome runServer(const std::vector<std::string>& args) {
    std::string command = "timeout 10 '" + serverProgram().string() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        outcome.output.append(buffer, n);
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(FailClosed, SettingsThatCannotRunStopTheStartAndSayWhy) {
    TempDir dir;
    std::string conf = (dir.path() / "im.conf").string();
    std::string tlsConf = (dir.path() / "tls.conf").string();
    std::ofstream(conf) << "prot = 7858\n";
    std::ofstream(tlsConf) << "port = 0\ntls-cert = /etc/imserver/server.pem\n";
    std::string db = (dir.path() / "im.db").string();
    ServerProcess first({"--db", db});
    ASSERT_NE(first.port(), 0);

    struct Row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Row rows[] = {
        {"certificate without key",
         {"--port", "0", "--db", ":memory:", "--tls-cert", "cert.pem"},
         2,
         "--tls-cert needs --tls-key"},
        {"key without certificate",
         {"--port", "0", "--db", ":memory:", "--tls-key", "key.pem"},
         2,
         "--tls-key needs --tls-cert"},
        {"certificate without key in the file",
         {"--config", tlsConf, "--db", ":memory:"},
         2,
         "--tls-cert needs --tls-key"},
        {"unknown setting in the file",
         {"--config", conf},
         2,
         conf + ": line 1: unknown setting 'prot'"},
        {"unknown flag", {"--prot", "7858"}, 2, "unknown flag --prot"},
        {"bad log level",
         {"--log-level", "loud"},
         2,
         "log-level must be error, warn, info or debug"},
        {"second server on one SQLite file",
         {"--port", "0", "--db", db},
         1,
         "database " + db + " is in use by another imserver process"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = runServer(row.args);
        EXPECT_EQ(outcome.status, row.status) << outcome.output;
        EXPECT_NE(outcome.output.find(row.says), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("listening"), std::string::npos) << outcome.output;
    }
}

TEST(FailClosed, VersionIsPrinted) {
    Outcome outcome = runServer({"--version"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output.rfind("imserver ", 0), 0u) << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '.'), 2) << outcome.output;
}

// The lock is the file's, not the process's: a second server in the same
// process is refused too, and the file is free again once the first is gone.
TEST(FailClosed, OneServerPerSqliteFile) {
    TempDir dir;
    ServerConfig config = testConfig((dir.path() / "im.db").string());
    config.database = (dir.path() / "im.db").string();
    auto first = std::make_unique<Server>(config);
    EXPECT_THROW(Server second(config), std::runtime_error);
    first.reset();
    EXPECT_NO_THROW(Server again(config));
}

}  // namespace
}  // namespace imserver::test
