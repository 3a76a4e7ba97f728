// imjson sessions against a real imserver: the end of the input waits for
// the responses still to come, waits check the result, the script is read
// before anything else and a failed connect names its cause.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ConnectProbe.h"
#include "Outstanding.h"
#include "host/ProcessFixture.h"

namespace {

using namespace hosttest;

// A loopback TCP socket bound to a free port; listening or not.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (listening) listen(fd_, 4);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

struct Finished {
    int status;
    std::string output;
};

class ImjsonSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(imjson_)) << imjson_ << " is missing: build imjson";
        writeSecret(dir_.path() / "alice.password", "alice-pass-2026");
    }

    // imjson as alice with extra arguments, standard input from stdinText.
    Finished run(std::vector<std::string> extra, const std::string& stdinText = "") {
        std::vector<std::string> argv{imjson_.string(), "--user", "alice", "--password-file",
                                      (dir_.path() / "alice.password").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const fs::path input = dir_.path() / ("stdin" + std::to_string(++runs_));
        std::ofstream(input) << stdinText;
        const fs::path output = dir_.path() / ("out" + std::to_string(runs_));
        Process process(argv, output, input);
        const int status = process.wait(std::chrono::seconds(60));
        return {status, readFile(output)};
    }

    fs::path script(const std::string& text) {
        const fs::path path = dir_.path() / ("script" + std::to_string(++scripts_));
        std::ofstream(path) << text;
        return path;
    }

    TempDir dir_;
    const fs::path imjson_ = built("tools/imjson/imjson");
    int runs_ = 0;
    int scripts_ = 0;
};

// The end of standard input no longer logs out over a request in flight:
// the response comes (result 0) before the logout.
TEST_F(ImjsonSession, EndOfInputWaitsForTheResponses) {
    ImServer server(dir_.path());
    ASSERT_FALSE(server.port().empty()) << server.log();
    const Finished run = this->run({"--server", "127.0.0.1:" + server.port()},
                                   "getuserinfo account=bob\ngetuserinfo account=alice\n");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::size_t bob = run.output.find(
        R"("kind":"response","name":"qal_im_getuserinfo","text":{"description":"qal_im_getuserinfo","rsp":10,"sno":1,"result":0,)");
    const std::size_t alice = run.output.find(R"("rsp":10,"sno":2,"result":0,)");
    const std::size_t logout = run.output.find(R"("kind":"session","name":"logout")");
    EXPECT_NE(bob, std::string::npos) << run.output;
    EXPECT_NE(alice, std::string::npos) << run.output;
    EXPECT_LT(bob, logout);
    EXPECT_LT(alice, logout);
}

// A wait on a response checks its "result": a failure fails the wait (exit
// status 4, the reason on standard error) unless the script expects it.
TEST_F(ImjsonSession, WaitsFailOnAnUnexpectedResult) {
    ImServer server(dir_.path());
    ASSERT_FALSE(server.port().empty()) << server.log();
    const struct {
        const char* name;
        const char* script;
        int status;
        const char* record;
        const char* message;
    } rows[] = {
        {"failure not expected", "login\n#wait login\n#note not reached\n", 4,
         R"("kind":"wait","name":"qal_im_login","result":"unexpected result 1")",
         "qal_im_login: unexpected result 1 (reason: no more support json interface to login), "
         "expected 0"},
        {"failure expected", "login\n#wait login expect 1\n#note reached\n", 0,
         R"("kind":"wait","name":"qal_im_login","result":"ok")", ""},
        {"success expected", "getuserinfo account=bob\n#wait getuserinfo\n", 0,
         R"("kind":"wait","name":"qal_im_getuserinfo","result":"ok")", ""},
        {"success, failure expected", "getuserinfo account=bob\n#wait getuserinfo 10 expect 1\n", 4,
         R"("kind":"wait","name":"qal_im_getuserinfo","result":"unexpected result 0")", ""},
        {"any result", "login\n#wait login expect any\n", 0,
         R"("kind":"wait","name":"qal_im_login","result":"ok")", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Finished run = this->run(
            {"--server", "127.0.0.1:" + server.port(), "--script", script(row.script).string()});
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.record), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
        // A failed wait stops the script.
        EXPECT_EQ(run.output.find("not reached"), std::string::npos) << run.output;
    }
    // --wait-for checks the result the same way.
    const Finished flagged =
        run({"--server", "127.0.0.1:" + server.port(), "--wait-for", "login:10"}, "login\n");
    EXPECT_EQ(flagged.status, 4) << flagged.output;
}

// The exit status says what went wrong. A bad line (not JSON, an unknown
// command, a request the library would drop) is reported and skipped, the
// good lines still run (their responses come), and the status is 2; from a
// script and through a pipe alike. A failed wait or login says so instead.
TEST_F(ImjsonSession, ExitStatusSaysWhatWentWrong) {
    ImServer server(dir_.path());
    ASSERT_FALSE(server.port().empty()) << server.log();
    writeSecret(dir_.path() / "wrong.password", "not-the-password");
    const std::string answered = R"("kind":"response","name":"qal_im_getuserinfo")";
    const struct {
        const char* name;
        const char* script;  // null: the lines come through standard input
        const char* input;
        int status;
        const char* message;  // on standard error ("" : none expected)
        bool goodLineAnswered;
    } rows[] = {
        {"good lines", "getuserinfo account=bob\n", "", 0, "", true},
        {"not JSON, in a script", "{\"cmd\":10,\"sno\":\ngetuserinfo account=bob\n", "", 2,
         ":1: not valid JSON: ", true},
        {"unknown command, through a pipe", nullptr, "getfriends\ngetuserinfo account=bob\n", 2,
         "imjson: unknown command \"getfriends\"", true},
        {"a code outside the table", "{\"cmd\":200,\"sno\":1}\ngetuserinfo account=bob\n", "", 2,
         "no command with code 200 in the library's table", true},
        {"no numeric cmd", nullptr, "{\"cmd\":\"10\"}\ngetuserinfo account=bob\n", 2,
         "the request has no numeric \"cmd\"", true},
        {"a bad directive", "#wait\ngetuserinfo account=bob\n", "", 2, ":1: ", true},
        {"a wait that times out", "#wait IM_E_EVENT_IM_KICKOUT_NOTIFY 1\n", "", 3,
         "no IM_E_EVENT_IM_KICKOUT_NOTIFY within 1 s", false},
        {"a bad line, then a wait that times out",
         "getfriends\n#wait IM_E_EVENT_IM_KICKOUT_NOTIFY 1\n", "", 3, "unknown command", false},
        {"an unexpected result", "login\n#wait login\n", "", 4, "unexpected result 1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"--server", "127.0.0.1:" + server.port(), "--output",
                                      "lines"};
        if (row.script != nullptr) {
            args.push_back("--script");
            args.push_back(script(row.script).string());
        }
        const Finished run = this->run(args, row.input);
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(answered) != std::string::npos, row.goodLineAnswered)
            << run.output;
    }
    // Bad flags, and a refused login.
    EXPECT_EQ(run({"--server", "127.0.0.1:" + server.port(), "--verbose"}).status, 2);
    const Finished refused = run({"--server", "127.0.0.1:" + server.port(), "--password-file",
                                  (dir_.path() / "wrong.password").string()},
                                 "getuserinfo account=bob\n");
    EXPECT_EQ(refused.status, 1) << refused.output;
}

// The script is read first: an unreadable one is refused before the
// password file is read or anything connects.
TEST_F(ImjsonSession, UnreadableScriptFailsAtOnce) {
    const LoopbackSocket listener(true);
    const auto started = std::chrono::steady_clock::now();
    const Finished run = this->run({"--server", "127.0.0.1:" + std::to_string(listener.port()),
                                    "--password-file", (dir_.path() / "missing").string(),
                                    "--script", (dir_.path() / "no-such-script").string()});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(
        run.output.find("imjson: cannot read the script " +
                        (dir_.path() / "no-such-script").string() + ": No such file or directory"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("connect"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("password"), std::string::npos) << run.output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A refused connection names the address, the step and the system error.
TEST_F(ImjsonSession, RefusedConnectNamesItsCause) {
    const LoopbackSocket closed(false);  // bound, not listening: refused
    const std::string address = "127.0.0.1:" + std::to_string(closed.port());
    const Finished run = this->run({"--server", address}, "getuserinfo account=bob\n");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(R"("kind":"session","name":"connect","result":1)"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("imjson: connect to " + address +
                              " failed at the TCP connect: " + address + ": Connection refused"),
              std::string::npos)
        << run.output;
}

// Where the TCP connection opens, the failure is put on the exchange after
// it, with the address that answered.
TEST(ImjsonConnectProbe, NamesTheStepAfterAnOpenTcpConnection) {
    const LoopbackSocket listener(true);
    const imjson::ServerAddress server{"localhost", listener.port()};
    const std::string text = imjson::explainConnectFailure(server, true);
    EXPECT_NE(text.find("connect to localhost:" + std::to_string(listener.port()) +
                        " failed after the TCP connection to "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the TLS handshake or the server's connect answer failed"),
              std::string::npos)
        << text;
}

// The end-of-input wait: every request counted off by its response; what is
// left once nothing has come for the quiet time is returned, and a response
// arriving meanwhile ends the wait at once.
TEST(ImjsonOutstandingConcurrency, WaitsUntilAnsweredOrQuiet) {
    const std::atomic<bool> never{false};
    imjson::Outstanding outstanding;
    outstanding.handedIn(1);
    outstanding.handedIn(2);
    outstanding.handedIn(2);
    outstanding.answered(2);
    outstanding.answered(7);  // not handed in: ignored
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outstanding.awaitAll(std::chrono::milliseconds(200), never),
              (std::vector<std::uint64_t>{1, 2}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));

    std::thread responder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outstanding.answered(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outstanding.answered(2);
    });
    const auto waiting = std::chrono::steady_clock::now();
    EXPECT_TRUE(outstanding.awaitAll(std::chrono::seconds(20), never).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - waiting, std::chrono::seconds(10));
    responder.join();

    // Ctrl-C ends the wait too.
    const std::atomic<bool> stop{true};
    outstanding.handedIn(3);
    EXPECT_EQ(outstanding.awaitAll(std::chrono::seconds(20), stop),
              (std::vector<std::uint64_t>{3}));
}

}  // namespace
