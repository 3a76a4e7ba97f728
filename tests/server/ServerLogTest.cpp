// The server log: the form of its lines, where they go, and what a whole run
// of a real imserver writes (and never writes: passwords, tokens, texts).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "RawClient.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "imserver/ServerLog.h"
#include "readFile.h"

namespace imserver::test {
namespace {

using namespace immessage;
using testsupport::readFile;

// A last line without a newline still counts and empty text gives no lines, so the size is the
// exact number of lines written.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of a log file whose "event" is event.
std::vector<rapidjson::Document> eventsIn(const std::string& text, const std::string& event) {
    // Lines that are not JSON objects with an event are passed over, so a count of 0 does not
    // prove that the log is well formed. Matches keep the order of the file.
    std::vector<rapidjson::Document> found;
    for (const std::string& line : linesOf(text)) {
        rapidjson::Document document;
        document.Parse(line.c_str(), line.size());
        // The order of the checks matters: rapidjson asserts when operator[] is asked for a member
        // that is not there.
        if (!document.HasParseError() && document.IsObject() && document.HasMember("event") &&
            event == document["event"].GetString()) {
            found.push_back(std::move(document));
        }
    }
    return found;
}

TEST(ServerLog, LinesAreJsonWithEveryTextEscaped) {
    struct Row {
        const char* name;
        std::string value;
        const char* written;  // as it stands between the quotes
    };
    const Row rows[] = {
        {"plain", "alice", "alice"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"end of line", "one\ntwo", "one\\ntwo"},
        {"control characters", std::string("a\x01\x1f\x7f", 4), "a\\u0001\\u001f\\u007f"},
        {"UTF-8 kept", "Zoë 李", "Zoë 李"},
        {"broken UTF-8 replaced",
         "a\xff"
         "b\xc3",
         "a\\ufffdb\\ufffd"},
        {"overlong form replaced", "\xc0\xaf", "\\ufffd\\ufffd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string line =
            logLine(LogLevel::Warn, "test", {{"text", row.value}, {"n", -42}, {"ok", true}});
        // The raw line is searched before it is parsed, since a parser would decode the escapes
        // and hide which form was written.
        EXPECT_NE(line.find(std::string("\"text\":\"") + row.written + "\""), std::string::npos)
            << line;
        rapidjson::Document document;
        document.Parse(line.c_str(), line.size());
        ASSERT_FALSE(document.HasParseError()) << line;
        EXPECT_STREQ(document["level"].GetString(), "warn");
        EXPECT_STREQ(document["event"].GetString(), "test");
        EXPECT_EQ(document["n"].GetInt(), -42);
        EXPECT_TRUE(document["ok"].GetBool());
        // 2027-01-04T22:58:34.123Z
        std::string time = document["time"].GetString();
        // The form has 10 characters of date, the T, 12 of time with milliseconds, and the Z: 24.
        EXPECT_EQ(time.size(), 24u) << time;
        EXPECT_EQ(time.back(), 'Z');
    }
}

// Follows one file through a rotation: an event goes to whichever file was open when it was
// logged, and a rename alone does not change that.
TEST(ServerLog, LevelsFilterAndTheFileIsReopenedAfterARotation) {
    TempDir dir;
    std::filesystem::path path = dir.path() / "server.log";
    serverLog::toFile(path.string());
    serverLog::setLevel(LogLevel::Warn);
    EXPECT_TRUE(logs(LogLevel::Error));
    EXPECT_FALSE(logs(LogLevel::Info));
    logEvent(LogLevel::Info, "not-written");
    logEvent(LogLevel::Warn, "first");
    // A rename moves the name and not the open file, so the log keeps writing to server.log.1
    // until reopen() opens the old path anew.
    std::filesystem::rename(path, dir.path() / "server.log.1");
    logEvent(LogLevel::Error, "second");  // still into the moved file
    EXPECT_TRUE(serverLog::reopen());
    logEvent(LogLevel::Warn, "third");
    // Destination and level are shared by the whole process. They are set back here so that later
    // tests do not log into a directory that is about to be removed.
    serverLog::toStandardError();
    serverLog::setLevel(LogLevel::Info);

    std::string rotated = readFile(dir.path() / "server.log.1");
    std::string current = readFile(path);
    EXPECT_EQ(eventsIn(rotated, "not-written").size(), 0u);
    EXPECT_EQ(eventsIn(rotated, "first").size(), 1u);
    EXPECT_EQ(eventsIn(rotated, "second").size(), 1u);
    // The exact count shows that the reopened file holds "third" and nothing carried over from
    // before.
    EXPECT_EQ(linesOf(current).size(), 1u);
    EXPECT_EQ(eventsIn(current, "third").size(), 1u);
    // Masked to the permission bits, the mode must be exactly 0600: the new file is readable and
    // writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The parent directory does not exist, so the file cannot be opened, and toFile reports that
    // by throwing.
    EXPECT_THROW(serverLog::toFile((dir.path() / "missing" / "x.log").string()),
                 std::runtime_error);
}

// A whole run of a real server at the debug level: logins that succeed and
// fail, a lockout, a token login, a chat, a kick-out, a connection closed
// for a limit, and the stop. Every line is a JSON object; none holds a
// password, a token or a message text.
TEST(ServerLog, AWholeRunLogsItsEventsAndNoSecret) {
    TempDir dir;
    std::string log = (dir.path() / "imserver.log").string();
    // The wrong password and the chat text are unusual strings, so finding one in the log later
    // cannot be a coincidence.
    const std::string wrongPassword = "guessed-password-5F7A";
    const std::string chatText = "chat-text-that-stays-private-9B2C";
    // Declared outside the block because the log is searched for it after the server has stopped.
    std::string token;
    {
        // One failure is free, the second locks the account, and no delay slows the answers. The
        // server is declared before the clients, so they are destroyed first; its destructor then
        // waits for the process to end, and the log is complete when it is read.
        ServerProcess server({"--log-file", log, "--log-level", "debug", "--login-free-failures",
                              "1", "--login-lockout-failures", "2", "--login-delay-ms", "0",
                              "--login-deadline-ms", "300"});
        ASSERT_NE(server.port(), 0);
        Client alice(server.port());
        LoginAck ack = alice.login("alice", "alice-pw");
        ASSERT_TRUE(ack.result_);
        token = ack.ackTextE_;
        ASSERT_FALSE(token.empty());
        Client bob(server.port());
        bob.loginOk("bob", "bob-pw");
        SendIMArg chat;
        chat.target_ = "bob";
        chat.content_ = chatText;
        chat.localMsgID_ = "m1";
        alice.send(chat);
        EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, chatText);

        Client guesser(server.port());
        EXPECT_FALSE(guesser.login("carol", wrongPassword).result_);
        EXPECT_FALSE(guesser.login("carol", wrongPassword).result_);   // the lockout
        // Even the right password is turned away during the lockout, which separates "throttled"
        // from "refused" in the counts below.
        EXPECT_EQ(guesser.login("carol", "carol-pw").errorCode_, 12);  // throttled

        // A login of the same client type elsewhere kicks alice's session.
        Client again(server.port());
        again.loginOk("alice", "alice-pw");
        EXPECT_TRUE(alice.waitDisconnected());
        // Connects and sends no login. The wait of 600 ms is twice the 300 ms deadline.
        RawClient silent(server.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // its login deadline
    }
    std::string text = readFile(log);
    for (const std::string& line : linesOf(text)) {
        rapidjson::Document document;
        document.Parse(line.c_str(), line.size());
        ASSERT_FALSE(document.HasParseError()) << line;
        EXPECT_TRUE(document.HasMember("time") && document.HasMember("level") &&
                    document.HasMember("event"))
            << line;
    }
    // The token is checked along with the passwords, since it would log its holder in just as they
    // do.
    for (const std::string& secret : {std::string("alice-pw"), std::string("bob-pw"),
                                      std::string("carol-pw"), wrongPassword, chatText, token}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " is in the log";
    }

    auto started = eventsIn(text, "start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_STREQ(started[0]["log-level"].GetString(), "debug");
    EXPECT_EQ(started[0]["login-lockout-failures"].GetInt(), 2);
    EXPECT_TRUE(started[0].HasMember("version"));
    EXPECT_EQ(eventsIn(text, "stop").size(), 1u);

    // Keyed by account and outcome, such as "carol refused". A pair that was not logged reads as 0
    // and fails its check.
    std::map<std::string, int> outcomes;
    for (const auto& login : eventsIn(text, "login")) {
        ++outcomes[std::string(login["account"].GetString()) + " " + login["outcome"].GetString()];
        EXPECT_STREQ(login["address"].GetString(), "127.0.0.1");
    }
    // Alice's first login and the one that kicked it out.
    EXPECT_EQ(outcomes["alice accepted"], 2);
    EXPECT_EQ(outcomes["bob accepted"], 1);
    EXPECT_EQ(outcomes["carol refused"], 2);
    EXPECT_EQ(outcomes["carol throttled"], 1);

    auto lockouts = eventsIn(text, "lockout");
    ASSERT_EQ(lockouts.size(), 1u);
    EXPECT_STREQ(lockouts[0]["account"].GetString(), "carol");
    auto kicks = eventsIn(text, "kick");
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_STREQ(kicks[0]["account"].GetString(), "alice");
    // Other limits may close connections too; one closed for the login deadline is enough.
    bool deadline = false;
    for (const auto& closed : eventsIn(text, "closed")) {
        deadline = deadline || std::string(closed["limit"].GetString()) == "login-deadline-ms";
    }
    EXPECT_TRUE(deadline);
}

TEST(ServerLog, HangUpReopensTheLogFile) {
    TempDir dir;
    std::filesystem::path log = dir.path() / "imserver.log";
    ServerProcess server({"--log-file", log.string()});
    // Must stay ahead of the kill below: a port shows that the child is running, while a pid of -1
    // would send the signal to every process this user may signal.
    ASSERT_NE(server.port(), 0);
    std::filesystem::rename(log, dir.path() / "imserver.log.1");
    kill(server.pid(), SIGHUP);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The server handles the signal some time after kill returns, so the new file is polled until
    // the event shows up or kPatience runs out.
    while (eventsIn(readFile(log), "log-reopened").empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Logging in after the reopening puts the login event in the new file, while "start" stays in
    // the renamed one.
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    EXPECT_EQ(eventsIn(readFile(dir.path() / "imserver.log.1"), "start").size(), 1u);
    EXPECT_EQ(eventsIn(readFile(log), "log-reopened").size(), 1u);
    EXPECT_EQ(eventsIn(readFile(log), "login").size(), 1u);
}

}  // namespace
}  // namespace imserver::test
