// Secrets stay out of every log and every text the host receives: a session
// through an authenticating proxy and TLS with an encrypted client key, two
// logins (password, token), TLS settings by command and a logout, with the
// service log at its most verbose, the "CTK" log captured and the host's log
// callback taking every line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostFields.h"
#include "NetworkHost.h"
#include "ctk/logger.h"
#include "immessage/Session.h"
#include "imservice/Service.h"
#include "imtestpeer/TestPeer.h"
#include "qal_im_json.h"
#include "readFile.h"
#include "service/TestCertificates.h"
#include "service/TinyProxy.h"

namespace reliabilitytest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "login-password-8C1F";
constexpr const char* kToken = "login-token-5D2E";
constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "proxy-password-7A3B";
// A key password too long for its field: the settings command logs that the
// copy failed, and must not log the password with it.
const std::string kLongKeyPassword = "long-key-password-9E4A-" + std::string(600, 'x');

// The lines handed to the host's log callback.
struct CallbackLines {
    std::mutex mutex;
    std::string text;
};

void takeLogLine(void* context, int, const char* line) {
    auto* lines = static_cast<CallbackLines*>(context);
    std::lock_guard lock(lines->mutex);
    lines->text.append(line).append("\n");
}

using testsupport::readFile;

class Secrets : public NetworkHost {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qal_secrets_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ImSetLogParams((dir_ / "service.log").c_str(), int(immessage::LogLevel::Trace), 1024, 4);
        ctk::Logger* ctkLogger = ctk::logger_factory::instance("CTK");
        ctkLogger->setLevel(ctk::LogLevel::Trace);
        ctkLog_ = ctkLogger->addCaptureSink();
        ASSERT_EQ(ImSetLogCallback(takeLogLine, &callbackLines_, QAL_IM_LOG_TRACE,
                                   QAL_IM_LOG_CALLBACK_AND_FILE),
                  0);
        NetworkHost::SetUp();
    }
    void TearDown() override {
        NetworkHost::TearDown();
        ImSetLogCallback(nullptr, nullptr, QAL_IM_LOG_OFF, QAL_IM_LOG_CALLBACK_ONLY);
        ImSetLogParams("", int(immessage::LogLevel::Off), 0, 0);
        ctk::logger_factory::instance("CTK")->removeCaptureSink(ctkLog_);
        fs::remove_all(dir_);
    }

    // Everything a secret must not appear in: each log file, the "CTK" lines
    // and the texts the host took.
    std::vector<std::pair<std::string, std::string>> everythingTold() const {
        std::vector<std::pair<std::string, std::string>> told;
        for (const auto& entry : fs::directory_iterator(dir_))
            told.emplace_back(entry.path().filename().string(), readFile(entry.path()));
        std::string ctkLines;
        for (const std::string& line : ctkLog_->lines()) ctkLines += line + "\n";
        told.emplace_back("CTK log", ctkLines);
        told.emplace_back("log callback", callbackText());
        std::string texts;
        for (const std::string& text : hostTexts_) texts += text + "\n";
        told.emplace_back("texts to the host", texts);
        return told;
    }

    std::string callbackText() const {
        std::lock_guard lock(callbackLines_.mutex);
        return callbackLines_.text;
    }

    void takeTexts() {
        for (std::string& text : collect()) hostTexts_.push_back(std::move(text));
    }

    fs::path dir_;
    std::shared_ptr<ctk::LogCapture> ctkLog_;
    mutable CallbackLines callbackLines_;
    std::vector<std::string> hostTexts_;
};

TEST_F(Secrets, NoSecretReachesALogOrTheHost) {
    const servicetest::TestCertificates& certs = servicetest::testCertificates();
    if (!certs.opensslFound) GTEST_SKIP() << certs.error;
    ASSERT_TRUE(certs.ok) << certs.error;
    if (!servicetest::TinyProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";

    imtestpeer::TestPeer peer(servicetest::clientVerifyingServer(certs));
    immessage::LoginAck welcome;
    welcome.result_ = true;
    peer.answer(immessage::LoginArg::kType, welcome);
    servicetest::TinyProxy proxy({kProxyUser, kProxyPassword, {peer.port()}});
    ASSERT_TRUE(proxy.running()) << proxy.error();

    // Connect through the proxy, with a client certificate whose key is encrypted.
    ImProxyConfig proxyConfig = localProxy(proxy.port(), kProxyUser, kProxyPassword);
    ImTlsConfig tls =
        clientCertificateTls(certs, servicetest::TestCertificates::kClientKeyPassword);
    ASSERT_EQ(ImConnectToServer("127.0.0.1", peer.port(), 1, &proxyConfig, &tls, nullptr, 0), 0);
    takeTexts();

    // Log in with a password, then with a token.
    ImLoginParam param{};
    copyField(param.account, "alice");
    copyField(param.password, kPassword);
    copyField(param.version, "1.0");
    param.authType = 1;
    ImLoginAckInfo ack{};
    EXPECT_EQ(ImLogin(&param, &ack), 0);
    ImFreeAck(&ack);
    param = ImLoginParam{};
    copyField(param.account, "alice");
    copyField(param.version, "1.0");
    copyField(param.token, base64(kToken));
    param.authType = 4;
    EXPECT_EQ(ImLogin(&param, &ack), 0);
    ImFreeAck(&ack);
    takeTexts();

    // TLS settings by command: one key password that fits, one that does not.
    for (const std::string& password :
         {std::string(servicetest::TestCertificates::kClientKeyPassword), kLongKeyPassword}) {
        IMSendCmd((R"({"cmd":92,"sno":1,"param":{"tls_verision":0,"tls_verify_mode":1,)"
                   R"("client_privkey_pwd":")" +
                   password + R"("}})")
                      .c_str());
    }
    takeTexts();
    ImLogout();
    ASSERT_TRUE(peer.waitForFrames(3));  // two logins and the logout
    takeTexts();
    ImUnInit();
    takeTexts();

    // The session did write logs, at every level, and the failed copy was told.
    ASSERT_TRUE(fs::exists(dir_ / "service.log"));
    EXPECT_THAT(readFile(dir_ / "service.log"), HasSubstr("sending LoginArg"));
    EXPECT_THAT(ctkLog_->lines(),
                ::testing::Contains(HasSubstr("Failed to execute the strcpy_s function.")));
    // The callback got the same lines as the file and the "CTK" log.
    EXPECT_THAT(callbackText(), HasSubstr("sending LoginArg"));
    EXPECT_THAT(callbackText(), HasSubstr("Failed to execute the strcpy_s function."));

    const std::vector<std::string> secrets = {
        kPassword,
        kToken,
        base64(kToken),
        kProxyPassword,
        base64(std::string(kProxyUser) + ":" + kProxyPassword),
        servicetest::TestCertificates::kClientKeyPassword,
        kLongKeyPassword.substr(0, 23),
    };
    for (const auto& [where, text] : everythingTold()) {
        SCOPED_TRACE(where);
        for (const std::string& secret : secrets) EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
}

}  // namespace
}  // namespace reliabilitytest
