// The connection's states and the reconnect against a real imserver, as a
// host sees them through the exports: the server killed and started again,
// stopped (SIGSTOP) and continued, or started again without the session's
// token; each with its states, their timing, the login made again and a chat
// sent afterwards that reaches another user. And no attempt after a logout,
// a kick-out or a refused login. The library's heartbeat runs every 200 ms
// here, so a stopped server is noticed after 600 ms instead of 90 s.
#include <dirent.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "host/ProcessFixture.h"
#include "immessage/Session.h"
#include "imservice/NetworkBackend.h"
#include "imservice/Service.h"
#include "notify/MessageDispatch.h"
#include "passwordLogin.h"
#include "qal_im_json.h"

namespace {

using namespace hosttest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHeartbeatMs = 200;

bool allThreadsStopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks)) {
        const std::string stat = readFile(task.path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return false;
        const char state = stat[close + 2];
        if (state != 'T' && state != 't') return false;
    }
    return true;
}

// imserver in dir on a port of its own, with a database file; it can be
// killed, stopped and continued, and started again on the same port.
class Imserver {
  public:
    explicit Imserver(const fs::path& dir) : dir_(dir) {}
    // port "0": a free one; the one in use is port(). flags: more of them.
    bool start(const std::string& database, const std::string& port = "0",
               const std::vector<std::string>& flags = {}) {
        log_ = dir_ / ("server-" + std::to_string(++runs_) + ".log");
        process_.reset();
        std::vector<std::string> arguments{built("im/server/imserver").string(),
                                           "--port",
                                           port,
                                           "--db",
                                           (dir_ / database).string(),
                                           "--seed",
                                           (kSourceRoot / "data" / "seed.json").string(),
                                           "--pbkdf2-iterations",
                                           "1000"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        process_ = std::make_unique<Process>(arguments, log_);
        port_ = awaitInFile(log_, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
        return !port_.empty();
    }
    void kill() {
        process_->signal(SIGKILL);
        process_->wait(10s);
    }
    // Returns once every thread of the server has stopped.
    void pause() {
        process_->signal(SIGSTOP);
        const auto deadline = Clock::now() + 10s;
        while (!allThreadsStopped(process_->pid()) && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }
    void resume() { process_->signal(SIGCONT); }
    const std::string& port() const { return port_; }
    std::string log() const { return readFile(log_); }

  private:
    fs::path dir_;
    fs::path log_;
    int runs_ = 0;
    std::unique_ptr<Process> process_;
    std::string port_;
};

struct Reported {
    int state;
    std::string detail;
    Clock::time_point at;
};

// The states the callback was given, each with the time it came.
class Reports {
  public:
    static void record(int state, const char* detail, void* context) {
        auto* reports = static_cast<Reports*>(context);
        {
            std::lock_guard lock(reports->mutex_);
            reports->list_.push_back({state, detail, Clock::now()});
        }
        reports->changed_.notify_all();
    }
    // The first report of state from index from on whose detail starts with
    // prefix, waiting up to limit; null when none came.
    std::optional<Reported> first(int state, std::size_t from = 0, const std::string& prefix = "",
                                  std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        std::optional<Reported> found;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < list_.size(); ++i) {
                if (list_[i].state == state && list_[i].detail.rfind(prefix, 0) == 0) {
                    found = list_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return list_.size();
    }
    std::vector<Reported> since(std::size_t from) {
        std::lock_guard lock(mutex_);
        return {list_.begin() + std::ptrdiff_t(std::min(from, list_.size())), list_.end()};
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const Reported& r : list_) out += std::to_string(r.state) + " " + r.detail + "\n";
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reported> list_;
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class ReconnectAgainstImserver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(built("im/server/imserver"))) << "build imserver";
        ASSERT_TRUE(server_.start("im.db")) << server_.log();
        imservice::UseBackend(nullptr);  // the network's, whatever ran before
        messageDispatch().setHeartbeatPeriodForTests(kHeartbeatMs);
        ASSERT_EQ(ImInit(), 0);
        ImSetConnectionCallback(&Reports::record, &reports_);
        ASSERT_EQ(ImSetReconnect(1, 1000), 0);
        ASSERT_EQ(ImConnectToServer("127.0.0.1", std::uint16_t(std::stoi(server_.port())), 0,
                                    nullptr, nullptr, nullptr, 0),
                  0);
        ASSERT_EQ(login("alice-pass-2026"), 0);
        ASSERT_TRUE(reports_.first(QAL_IM_CONNECTION_CONNECTED));
    }
    void TearDown() override {
        ImSetConnectionCallback(nullptr, nullptr);
        ImSetReconnect(0, 0);
        ImLogout();
        ImUnInit();
        messageDispatch().setHeartbeatPeriodForTests(MessageDispatch::kHeartbeatPeriodMs);
    }

    static int login(const char* password) {
        return testsupport::loginWithPassword("alice", password, 5);
    }

    // imjson logged in as account, with script; its output goes to the
    // file output (in dir), one of its own for each run.
    std::unique_ptr<Process> imjson(const std::string& account, const std::string& script,
                                    fs::path& output) {
        const std::string run = account + "-" + std::to_string(++imjsonRuns_);
        writeSecret(dir_.path() / (run + ".password"), account + "-pass-2026");
        std::ofstream(dir_.path() / (run + ".script")) << script;
        output = dir_.path() / (run + ".out");
        return std::make_unique<Process>(
            std::vector<std::string>{
                built("tools/imjson/imjson").string(), "--server", "127.0.0.1:" + server_.port(),
                "--user", account, "--password-file", (dir_.path() / (run + ".password")).string(),
                "--script", (dir_.path() / (run + ".script")).string()},
            output);
    }

    // Alice sends bob a chat, which bob's host (another process) receives.
    void expectAChatReachesBob(const std::string& content) {
        fs::path output;
        auto bob = imjson("bob", "#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 20\n", output);
        ASSERT_FALSE(awaitInFile(output, std::regex("(\"name\":\"login\",\"result\":0)")).empty())
            << readFile(output);
        std::string request =
            R"({"cmd":23,"sno":1,"param":{"chat_type":0,"source_flag":0,"content_type":0,)"
            R"("origin":"alice","target":"bob","group_id":"","content":")" +
            content + R"(","display_name":"Alice","media_type":0}})";
        IMRecvMsgImport(request.data(), int(request.size()));
        EXPECT_EQ(bob->wait(30s), 0) << readFile(output);
        EXPECT_NE(readFile(output).find("\"content\":\"" + content + "\""), std::string::npos)
            << readFile(output);
    }

    TempDir dir_;
    Imserver server_{dir_.path()};
    Reports reports_;
    int imjsonRuns_ = 0;
};

// Each fault, then what brings the server back: the states in order and in
// time, the session logged in again, and a chat that arrives.
TEST_F(ReconnectAgainstImserver, LostAndRestoredWhenTheServerComesBack) {
    struct Row {
        const char* name;
        std::function<void()> fault;
        std::regex lost;     // the LOST detail
        double lostWithinS;  // after the fault
        double lostAfterS;   // at the earliest
        std::function<void()> back;
    };
    const Row rows[] = {
        {"killed, started again", [this] { server_.kill(); },
         std::regex("closed by the server|read failed: .*"), 1.0, 0.0,
         [this] {
             std::this_thread::sleep_for(1500ms);  // attempts meet a closed port
             ASSERT_TRUE(server_.start("im.db", server_.port())) << server_.log();
         }},
        // Silent for three heartbeat periods, at least two of them after the
        // stop (the last reply came at most one period before it).
        {"stopped, continued", [this] { server_.pause(); }, std::regex("no frame for 600 ms"),
         3 * kHeartbeatMs / 1000.0 + 0.4, 2 * kHeartbeatMs / 1000.0 - 0.05,
         [this] {
             std::this_thread::sleep_for(300ms);
             server_.resume();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = reports_.size();
        const auto faultAt = Clock::now();
        row.fault();
        const auto lost = reports_.first(QAL_IM_CONNECTION_LOST, before);
        ASSERT_TRUE(lost) << reports_.text();
        EXPECT_TRUE(std::regex_match(lost->detail, row.lost)) << lost->detail;
        EXPECT_LT(secondsBetween(faultAt, lost->at), row.lostWithinS);
        EXPECT_GE(secondsBetween(faultAt, lost->at), row.lostAfterS);
        // The first attempt is due within a second.
        const auto reconnecting = reports_.first(QAL_IM_CONNECTION_RECONNECTING, before);
        ASSERT_TRUE(reconnecting) << reports_.text();
        std::smatch due;
        ASSERT_TRUE(
            std::regex_match(reconnecting->detail, due, std::regex("attempt 1 in (\\d+) ms")))
            << reconnecting->detail;
        EXPECT_LE(std::stoi(due[1]), 1000);
        row.back();
        const auto backAt = Clock::now();
        const auto restored = reports_.first(QAL_IM_CONNECTION_RESTORED, before);
        ASSERT_TRUE(restored) << reports_.text();
        EXPECT_EQ(restored->detail, "logged in again as alice on 127.0.0.1:" + server_.port());
        // The longest delay (1 s) and the login.
        EXPECT_LT(secondsBetween(backAt, restored->at), 3.0) << reports_.text();
        // Nothing but attempts between the loss and the restore.
        const auto states = reports_.since(before);
        ASSERT_GE(states.size(), 3u);
        EXPECT_EQ(states.front().state, QAL_IM_CONNECTION_LOST);
        EXPECT_EQ(states.back().state, QAL_IM_CONNECTION_RESTORED) << reports_.text();
        for (std::size_t i = 1; i + 1 < states.size(); ++i) {
            EXPECT_EQ(states[i].state, QAL_IM_CONNECTION_RECONNECTING) << states[i].detail;
        }
        expectAChatReachesBob(std::string("after ") + row.name);
    }
}

// Started again without the session's token (a fresh database): the login
// made again is refused, and the attempts end with the server's reason.
TEST_F(ReconnectAgainstImserver, ARefusedTokenEndsTheAttempts) {
    const std::size_t before = reports_.size();
    server_.kill();
    ASSERT_TRUE(reports_.first(QAL_IM_CONNECTION_LOST, before));
    ASSERT_TRUE(server_.start("fresh.db", server_.port())) << server_.log();
    const auto refused = reports_.first(QAL_IM_CONNECTION_LOST, before, "the server refused");
    ASSERT_TRUE(refused) << reports_.text();
    EXPECT_EQ(refused->detail,
              "the server refused to log in again: wrong account or password (error 2)");
    const std::size_t ended = reports_.size();
    std::this_thread::sleep_for(300ms);  // a next attempt would have been due at once
    EXPECT_EQ(reports_.size(), ended) << reports_.text();
}

// A login made again that the server asks to wait (the account's logins from
// this address wait after failed ones, the server is busy) is tried again
// after the wait: the token was not judged, and the devices of an office
// coming back together after a restart must not be left out.
TEST_F(ReconnectAgainstImserver, AWaitTheServerAsksForIsWaitedOut) {
    const std::size_t before = reports_.size();
    server_.kill();
    // The first attempt met the closed port: the next is 1 to 2 s away.
    ASSERT_TRUE(reports_.first(QAL_IM_CONNECTION_RECONNECTING, before, "cannot connect"))
        << reports_.text();
    ASSERT_TRUE(server_.start("im.db", server_.port(), {"--login-delay-ms", "1500"}))
        << server_.log();
    // Someone at this address guesses alice's password: her logins from
    // here now wait 1.5 s, and the next attempt comes within 1 s.
    imservice::NetworkBackend guesser;
    ASSERT_TRUE(guesser.startup());
    immessage::ConnectArg hello;
    hello.serverIp_ = "127.0.0.1";
    hello.serverPort_ = std::uint16_t(std::stoi(server_.port()));
    immessage::ConnectAck connected;
    ASSERT_TRUE(guesser.sendAndWait(hello, connected, 5));
    for (int n = 0; n < 5; ++n) {
        immessage::LoginArg guess;
        guess.account_ = "alice";
        guess.password_ = "guess " + std::to_string(n);
        guess.authType_ = 1;
        immessage::LoginAck refused;
        ASSERT_TRUE(guesser.sendAndWait(guess, refused, 5));
        ASSERT_FALSE(refused.result_);
    }
    guesser.shutdown();

    const auto told = reports_.first(QAL_IM_CONNECTION_RECONNECTING, before, "the server refused");
    ASSERT_TRUE(told) << reports_.text();
    std::smatch wait;
    ASSERT_TRUE(std::regex_match(told->detail, wait,
                                 std::regex("the server refused to log in again: too many failed "
                                            "logins, try again in (\\d) s \\(error 12\\); "
                                            "attempt \\d+ in (\\d+) ms")))
        << told->detail;
    EXPECT_GE(std::stoi(wait[2]), 1000 * std::stoi(wait[1]));
    const auto restored = reports_.first(QAL_IM_CONNECTION_RESTORED, before, "", 10s);
    ASSERT_TRUE(restored) << reports_.text();
    for (const Reported& r : reports_.since(before + 1)) {
        EXPECT_NE(r.state, QAL_IM_CONNECTION_LOST) << reports_.text();
    }
}

// A session ended on purpose, or a login refused, is not made again when the
// connection goes.
TEST_F(ReconnectAgainstImserver, NoAttemptAfterALogoutAKickOutOrARefusedLogin) {
    struct Row {
        const char* name;
        std::function<void()> end;
        bool serverCloses;  // else the test kills the server
    };
    const Row rows[] = {
        {"logout", [] { ImLogout(); }, false},
        {"kick-out: a login elsewhere",
         [this] {
             fs::path output;
             auto elsewhere = imjson("alice", "", output);
             EXPECT_EQ(elsewhere->wait(30s), 0) << readFile(output);
         },
         true},
        {"refused login", [] { EXPECT_EQ(login("wrong"), 1); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (&row != &rows[0]) {
            // Each row on a server of its own, logged in afresh.
            ASSERT_TRUE(server_.start("im.db")) << server_.log();
            ASSERT_EQ(ImConnectToServer("127.0.0.1", std::uint16_t(std::stoi(server_.port())), 0,
                                        nullptr, nullptr, nullptr, 0),
                      0);
            ASSERT_EQ(login("alice-pass-2026"), 0);
        }
        const std::size_t before = reports_.size();
        row.end();
        if (!row.serverCloses) server_.kill();
        const auto lost = reports_.first(QAL_IM_CONNECTION_LOST, before);
        ASSERT_TRUE(lost) << reports_.text();
        // A reconnect would have been due at once, with the loss.
        std::this_thread::sleep_for(300ms);
        const auto after = reports_.since(before);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back().state, QAL_IM_CONNECTION_LOST) << reports_.text();
        for (const Reported& r : after) {
            EXPECT_NE(r.state, QAL_IM_CONNECTION_RECONNECTING) << r.detail;
        }
    }
}

// imjson prints the connection's states as they happen and, with
// --reconnect, logs in again after the server came back: a chat then reaches
// it.
TEST(ImjsonReconnect, PrintsTheStatesAndLogsInAgain) {
    TempDir dir;
    Imserver server(dir.path());
    ASSERT_TRUE(server.start("im.db")) << server.log();
    writeSecret(dir.path() / "alice.password", "alice-pass-2026");
    std::ofstream(dir.path() / "alice.script") << "#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 30\n";
    const fs::path output = dir.path() / "alice.out";
    Process alice(
        {built("tools/imjson/imjson").string(), "--server", "127.0.0.1:" + server.port(), "--user",
         "alice", "--password-file", (dir.path() / "alice.password").string(), "--script",
         (dir.path() / "alice.script").string(), "--output", "lines", "--reconnect"},
        output);
    const auto record = [&](const char* name) {
        return awaitInFile(
            output, std::regex(std::string("(\\{[^\\n]*\"kind\":\"connection\",\"name\":\"") +
                               name + "\"[^\\n]*\\})"));
    };
    EXPECT_NE(record("connected"), "") << readFile(output);
    ASSERT_FALSE(awaitInFile(output, std::regex("(\"name\":\"login\",\"result\":0)")).empty())
        << readFile(output);
    server.kill();
    EXPECT_NE(record("lost").find("\"detail\":\""), std::string::npos) << readFile(output);
    EXPECT_NE(record("reconnecting"), "") << readFile(output);
    ASSERT_TRUE(server.start("im.db", server.port())) << server.log();
    EXPECT_NE(record("restored").find("logged in again as alice"), std::string::npos)
        << readFile(output);

    // Bob, in this process, sends the chat alice's script waits for.
    imservice::UseBackend(nullptr);
    ASSERT_EQ(ImInit(), 0);
    ASSERT_EQ(ImConnectToServer("127.0.0.1", std::uint16_t(std::stoi(server.port())), 0, nullptr,
                                nullptr, nullptr, 0),
              0);
    ASSERT_EQ(testsupport::loginWithPassword("bob", "bob-pass-2026", 5), 0);
    std::string request =
        R"({"cmd":23,"sno":1,"param":{"chat_type":0,"source_flag":0,"content_type":0,)"
        R"("origin":"bob","target":"alice","group_id":"","content":"welcome back",)"
        R"("display_name":"Bob","media_type":0}})";
    IMRecvMsgImport(request.data(), int(request.size()));
    EXPECT_EQ(alice.wait(30s), 0) << readFile(output);
    EXPECT_NE(readFile(output).find("\"content\":\"welcome back\""), std::string::npos);
    ImLogout();
    ImUnInit();
}

}  // namespace
