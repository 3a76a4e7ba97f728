// Connects through a real HTTP proxy (tinyproxy, started by the test), and
// the CONNECT exchange's request text and reply parsing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../im/service/src/ProxyTunnel.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imservice/NetworkBackend.h"
#include "imtestpeer/TestPeer.h"
#include "service/AnswerWait.h"
#include "service/RecordingReceiver.h"
#include "service/TestCertificates.h"
#include "service/TinyProxy.h"

namespace {

using imservice::ConnectError;
using imservice::NetworkBackend;
using imtestpeer::TestPeer;
using servicetest::RecordingReceiver;
using servicetest::TinyProxy;
using servicetest::TinyProxyConfig;
using ::testing::ElementsAre;

using servicetest::kWaitSeconds;

TEST(ProxyTunnel, ConnectRequestCarriesTheTargetAndBasicCredentials) {
    EXPECT_EQ(imservice::proxyConnectRequest("10.0.0.5", 8443, false, "", ""),
              "CONNECT 10.0.0.5:8443 HTTP/1.1\r\nHost: 10.0.0.5:8443\r\n\r\n");
    // "Aladdin:open sesame" in Base64.
    EXPECT_EQ(imservice::proxyConnectRequest("10.0.0.5", 443, true, "Aladdin", "open sesame"),
              "CONNECT 10.0.0.5:443 HTTP/1.1\r\nHost: 10.0.0.5:443\r\n"
              "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    EXPECT_EQ(imservice::proxyConnectRequest("::1", 80, false, "", ""),
              "CONNECT [::1]:80 HTTP/1.1\r\nHost: [::1]:80\r\n\r\n");
}

TEST(ProxyTunnel, ReadsTheStatusOfTheReply) {
    struct Row {
        const char* header;
        int status;
    };
    const Row rows[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", 200},
        {"HTTP/1.0 200 OK\r\nProxy-agent: x\r\n\r\n", 200},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 407},
        {"HTTP/1.1 502 Bad Gateway\r\n\r\n", 502},
        {"HTTP/1.1 204\r\n\r\n", 204},
        {"HTTP/1.1 2000 Too long\r\n\r\n", 0},
        {"HTTP/1.1 20\r\n\r\n", 0},
        {"HTTP/1.1 2x0 Bad\r\n\r\n", 0},
        {"SSH-2.0-OpenSSH\r\n\r\n", 0},
        {"", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        EXPECT_EQ(imservice::proxyReplyStatus(row.header), row.status);
    }
}

class NetworkProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TinyProxy::available()) {
            GTEST_SKIP() << servicetest::kTinyproxyPath << " is not installed";
        }
        ASSERT_TRUE(backend_.startup());
        backend_.setReceiver(&receiver_);
    }
    void TearDown() override { backend_.shutdown(); }

    RecordingReceiver receiver_;
    NetworkBackend backend_;
};

TEST_F(NetworkProxyTest, TunnelsThroughAnAuthenticatingProxy) {
    TestPeer peer;
    immessage::GetCurrentUtcTimeAck utc;
    utc.result_ = true;
    utc.utcTime_ = 99;
    peer.answer(immessage::GetCurrentUtcTimeArg::kType, utc);
    TinyProxy proxy({"qal", "pr0xy-pass", {peer.port()}});
    ASSERT_TRUE(proxy.running()) << proxy.error();
    TinyProxy otherPortsOnly({"qal", "pr0xy-pass", {std::uint16_t(peer.port() == 1 ? 2 : 1)}});
    ASSERT_TRUE(otherPortsOnly.running()) << otherPortsOnly.error();

    struct Row {
        const char* name;
        const TinyProxy* proxy;
        bool auth;
        std::string user;
        std::string password;
        bool connected;
    };
    const Row rows[] = {
        {"right password", &proxy, true, "qal", "pr0xy-pass", true},
        {"wrong password", &proxy, true, "qal", "wrong", false},
        {"wrong user", &proxy, true, "someone", "pr0xy-pass", false},
        {"no credentials", &proxy, false, "", "", false},
        {"port not allowed by the proxy", &otherPortsOnly, true, "qal", "pr0xy-pass", false},
    };
    int tunnels = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::ConnectArg arg;
        arg.serverIp_ = "127.0.0.1";
        arg.serverPort_ = peer.port();
        arg.proxyIp_ = "127.0.0.1";
        arg.proxyPort_ = row.proxy->port();
        arg.proxyAuth_ = row.auth;
        arg.proxyUsername_ = row.user;
        arg.proxyPwd_ = row.password;
        immessage::ConnectAck ack;
        EXPECT_EQ(backend_.sendAndWait(arg, ack, kWaitSeconds), row.connected);
        EXPECT_EQ(ack.result_, row.connected);
        EXPECT_EQ(ack.errorCode_,
                  std::int32_t(row.connected ? ConnectError::None : ConnectError::ProxyRefused));
        if (row.connected) {
            ++tunnels;
            immessage::GetCurrentUtcTimeAck answer;
            EXPECT_TRUE(
                backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, answer, kWaitSeconds));
            EXPECT_EQ(answer.utcTime_, 99);
        } else {
            EXPECT_FALSE(backend_.send(immessage::Heartbeat{}));
        }
    }
    EXPECT_EQ(peer.connectionsAccepted(), tunnels);
}

TEST_F(NetworkProxyTest, TlsRunsInsideTheTunnel) {
    const servicetest::TestCertificates& certs = servicetest::testCertificates();
    if (!certs.opensslFound) GTEST_SKIP() << certs.error;
    ASSERT_TRUE(certs.ok) << certs.error;
    imtestpeer::TlsServerOptions options;
    options.certPath = certs.serverCert;
    options.keyPath = certs.serverKey;
    TestPeer peer(options);
    TinyProxy proxy({"", "", {peer.port()}});
    ASSERT_TRUE(proxy.running()) << proxy.error();

    immessage::ConnectArg arg;
    arg.serverIp_ = "127.0.0.1";
    arg.serverPort_ = peer.port();
    arg.netAccessMode_ = 1;
    arg.rootCertPath_ = certs.caCert;
    arg.proxyIp_ = "127.0.0.1";
    arg.proxyPort_ = proxy.port();
    immessage::ConnectAck ack;
    ASSERT_TRUE(backend_.sendAndWait(arg, ack, kWaitSeconds));
    EXPECT_TRUE(backend_.send(immessage::Heartbeat{}));
    ASSERT_TRUE(peer.waitForFrames(1));
    EXPECT_THAT(peer.receivedTypes(), ElementsAre(immessage::Heartbeat::kType));
    backend_.waitIdle();
    const auto states = receiver_.messagesOf<immessage::TlsStateNotify>();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state_, 0);
}

}  // namespace
