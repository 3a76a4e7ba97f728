// The service's own log: what it tells, what it never tells, and rotation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "immessage/Session.h"
#include "imservice/NetworkBackend.h"
#include "imservice/Service.h"
#include "imservice/TestBackend.h"
#include "imtestpeer/TestPeer.h"
#include "service/AnswerWait.h"
#include "service/TestCertificates.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

using servicetest::kWaitSeconds;

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the service on the network backend with its log in a fresh directory.
class ServiceLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep test programs running side by side out of each other's
        // files.
        dir_ = fs::temp_directory_path() /
               ("qal_service_log_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an earlier run with the same id would upset the checks on which files
        // exist.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        imservice::UseBackend(std::make_unique<imservice::NetworkBackend>());
    }
    // The order matters: the service stops while its log is still set, then the log file is
    // closed, and only then is the directory removed. The service is shared by the whole program,
    // so a TestBackend is put in place of this fixture's network backend.
    void TearDown() override {
        imservice::Shutdown();
        imservice::SetLogParams("", immessage::LogLevel::Off, 0, 0);
        imservice::UseBackend(std::make_unique<imservice::TestBackend>());
        fs::remove_all(dir_);
    }

    fs::path dir_;
};

// Runs one whole session, from start through login, a pushed message and a refused frame to the
// stop, then reads the log once. Each secret is a distinctive string, so a plain substring search
// reveals it wherever it was written.
TEST_F(ServiceLogTest, TellsTheConnectionsStoryWithoutSecrets) {
    const servicetest::TestCertificates& certs = servicetest::testCertificates();
    if (!certs.opensslFound) GTEST_SKIP() << certs.error;
    ASSERT_TRUE(certs.ok) << certs.error;
    const fs::path log = dir_ / "service.log";
    // Set before Startup so that the start itself is logged. 1024 KB leaves room for the whole
    // session in one file, which matters because only service.log is read back.
    imservice::SetLogParams(log.string(), immessage::LogLevel::Trace, 1024, 2);
    ASSERT_TRUE(imservice::Startup());

    imtestpeer::TestPeer peer(servicetest::clientVerifyingServer(certs));
    immessage::LoginAck loginAck;
    loginAck.result_ = true;
    // Secrets also arrive from the server, so the answer's body has to be withheld just like the
    // request's.
    loginAck.ackTextA_ = "session-ticket-withheld";
    loginAck.ackTextE_ = "session-token-withheld";
    peer.answer(immessage::LoginArg::kType, loginAck);

    immessage::ConnectArg connect;
    connect.serverIp_ = "127.0.0.1";
    connect.serverPort_ = peer.port();
    connect.netAccessMode_ = 1;
    connect.tlsVerifyMode_ = 1;
    connect.rootCertPath_ = certs.caCert;
    connect.clientCertPath_ = certs.clientCert;
    connect.clientKeyPath_ = certs.clientKey;
    connect.clientPrivkeyPwd_ = servicetest::TestCertificates::kClientKeyPassword;
    // No proxy address is set, so this password is never used, yet it must stay out of the log all
    // the same.
    connect.proxyPwd_ = "unused-proxy-secret";
    immessage::ConnectAck connectAck;
    ASSERT_TRUE(imservice::SendAndWait(connect, connectAck, kWaitSeconds));

    immessage::LoginArg login;
    login.account_ = "alice";
    login.password_ = "login-secret-1";
    login.token_ = "token-secret-2";
    immessage::LoginAck ack;
    ASSERT_TRUE(imservice::SendAndWait(login, ack, kWaitSeconds));
    immessage::DispatchMessageNotify dispatch;
    // The counterpart to the login: a body without secrets is expected in the log in full.
    dispatch.isDispatch_ = true;
    ASSERT_TRUE(imservice::Send(dispatch));
    ASSERT_TRUE(peer.waitForFrames(2));
    ASSERT_TRUE(peer.push(immessage::KickoutNotify{}));
    // Comes after the kickout because the backend refuses this header and drops the connection, so
    // nothing could be delivered behind it.
    ASSERT_TRUE(peer.sendOversizeHeader());
    ASSERT_TRUE(peer.waitForClosed(1));
    // Must come before the log is read, or the "service stopped" line would be missing.
    imservice::Shutdown();

    const std::string text = readFile(log);
    // Each entry is looked for on its own, so their order in the log is not checked. Entries break
    // off where a value the test does not know follows, such as the sequence number.
    const std::vector<std::string> told = {
        "service started",
        "connecting to 127.0.0.1:" + std::to_string(peer.port()) +
            " (access mode 1, TLS version 0, verify mode 1)",
        "TLS state 0: handshake done",
        "connected to 127.0.0.1:",
        "sending LoginArg (type " + std::to_string(immessage::LoginArg::kType) + ", sequence ",
        "(body withheld: carries secrets)",
        "answer LoginAck: (body withheld: carries secrets)",
        "sending DispatchMessageNotify (type ",
        R"({"is_dispatch":true})",
        "received KickoutNotify",
        "frame refused from 127.0.0.1:",
        "disconnected from 127.0.0.1:",
        "service stopped",
    };
    for (const std::string& line : told) EXPECT_THAT(text, HasSubstr(line));
    for (const char* secret :
         {"login-secret-1", "token-secret-2", servicetest::TestCertificates::kClientKeyPassword,
          "unused-proxy-secret", "session-ticket-withheld", "session-token-withheld"}) {
        EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
    }
}

TEST_F(ServiceLogTest, KeepsTheGivenNumberOfFiles) {
    const fs::path log = dir_ / "service.log";
    // 1 KB per file and three files in all: service.log plus the numbered 1 and 2. The connects
    // below must write enough to fill past two files, or service.2.log would not appear.
    imservice::SetLogParams(log.string(), immessage::LogLevel::Trace, 1, 3);
    ASSERT_TRUE(imservice::Startup());
    // Each failed connect writes a few lines.
    for (int i = 0; i < 60; ++i) {
        immessage::ConnectArg connect;
        // Not a valid host name, so each connect fails without a peer.
        connect.serverIp_ = "no such host";
        immessage::ConnectAck ack;
        EXPECT_FALSE(imservice::SendAndWait(connect, ack, kWaitSeconds));
    }
    EXPECT_TRUE(fs::exists(log));
    EXPECT_TRUE(fs::exists(dir_ / "service.1.log"));
    EXPECT_TRUE(fs::exists(dir_ / "service.2.log"));
    // A fourth file would mean that the oldest one is not dropped on rotation.
    EXPECT_FALSE(fs::exists(dir_ / "service.3.log"));
    EXPECT_LE(fs::file_size(log), 1024u);
}

TEST_F(ServiceLogTest, LevelsAndUnusableSettingsNeverStopTheService) {
    struct Row {
        const char* name;
        std::string file;  // relative to the test's directory; "" for no path
        immessage::LogLevel level;
        int sizeKb;
        int fileCount;
        bool written;
    };
    // Row order matters: the first row creates a.log as a regular file, so the last row's path has
    // a file where a directory would be needed. Sizes and counts below zero must still lead to a
    // written log.
    const Row rows[] = {
        {"info level", "a.log", immessage::LogLevel::Info, 64, 1, true},
        {"error level hides info lines", "b.log", immessage::LogLevel::Error, 64, 1, false},
        {"off", "c.log", immessage::LogLevel::Off, 64, 1, false},
        {"no path", "", immessage::LogLevel::Trace, 64, 1, false},
        {"size and count out of range", "d.log", immessage::LogLevel::Info, -5, -1, true},
        {"directory is a file", "a.log/e.log", immessage::LogLevel::Info, 64, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The empty case is kept apart because dir_ / "" would name the directory itself instead
        // of giving no path.
        const fs::path path = row.file.empty() ? fs::path() : dir_ / row.file;
        imservice::SetLogParams(path.string(), row.level, row.sizeKb, row.fileCount);
        // Must succeed in every row, including those whose log file cannot be opened.
        ASSERT_TRUE(imservice::Startup());
        imservice::Shutdown();
        imservice::SetLogParams("", immessage::LogLevel::Off, 0, 0);  // closes the file
        // Looks for the info line and not just the file, so a file that exists without that line
        // counts as not written.
        const bool written = !path.empty() && fs::exists(path) &&
                             readFile(path).find("service started") != std::string::npos;
        EXPECT_EQ(written, row.written);
    }
}

}  // namespace
