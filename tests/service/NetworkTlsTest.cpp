// TLS connects against the test peer with certificates made for the run:
// verification of chain and name, the explicit opt-out, client certificates
// with encrypted keys, versions and the TLS 1.2 cipher list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imservice/NetworkBackend.h"
#include "imtestpeer/TestPeer.h"
#include "service/AnswerWait.h"
#include "service/RecordingReceiver.h"
#include "service/TestCertificates.h"

namespace {

using imservice::ConnectError;
using imservice::NetworkBackend;
using imservice::TlsState;
using imtestpeer::TestPeer;
using imtestpeer::TlsServerOptions;
using servicetest::RecordingReceiver;
using servicetest::TestCertificates;
using servicetest::testCertificates;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using servicetest::kWaitSeconds;

// Fixture that starts one backend per test and records what it notifies. Each test builds its own
// TestPeer from serverOptions(), connects to it with tlsConnect(), and then judges the outcome
// twice: by the ConnectAck, and by the TLS states that tlsStates() reads back from receiver_.
class NetworkTlsTest : public ::testing::Test {
  protected:
    // A skip or a failed assertion here keeps the test body from running, but gtest still calls
    // TearDown, so shutdown() can also be reached without a startup(). A machine without openssl
    // skips the tests, whereas an openssl that failed to make the certificates fails them.
    void SetUp() override {
        const TestCertificates& certs = testCertificates();
        if (!certs.opensslFound) GTEST_SKIP() << certs.error;
        ASSERT_TRUE(certs.ok) << certs.error;
        ASSERT_TRUE(backend_.startup());
        backend_.setReceiver(&receiver_);
    }
    void TearDown() override { backend_.shutdown(); }

    static TlsServerOptions serverOptions() {
        const TestCertificates& certs = testCertificates();
        TlsServerOptions options;
        options.certPath = certs.serverCert;
        options.keyPath = certs.serverKey;
        return options;
    }

    // Verify mode and TLS version keep their defaults, which the rows named for default behaviour
    // depend on. The test CA is set because the system store would not accept the peer's
    // certificate.
    static immessage::ConnectArg tlsConnect(const TestPeer& peer) {
        immessage::ConnectArg arg;
        arg.serverIp_ = "127.0.0.1";
        arg.serverPort_ = peer.port();
        arg.netAccessMode_ = 1;
        arg.rootCertPath_ = testCertificates().caCert;
        return arg;
    }

    // The states of the TLS-state messages delivered so far.
    std::vector<int> tlsStates() {
        // Without this wait, a state still on its way to the receiver could be missed. The
        // receiver is never cleared, so the result covers every connect made so far in the test;
        // callers compare counts or look at the last entry.
        backend_.waitIdle();
        std::vector<int> states;
        for (const auto& m : receiver_.messagesOf<immessage::TlsStateNotify>()) {
            states.push_back(m.state_);
        }
        return states;
    }

    // Declared before backend_, so it is destroyed after it: the backend was given a pointer to
    // this object.
    RecordingReceiver receiver_;
    NetworkBackend backend_;
};

TEST_F(NetworkTlsTest, VerifiesTheServerAsTheSettingsAsk) {
    const TestCertificates& certs = testCertificates();
    struct Row {
        const char* name;
        bool otherHostCert;  // the peer's certificate is for otherhost.example
        bool peerTls12Only;
        // Applied last to the argument from tlsConnect(), so a row names only what differs from a
        // connect that would succeed.
        std::function<void(immessage::ConnectArg&)> settings;
        bool connected;
        TlsState state;
    };
    const Row rows[] = {
        {"right CA", false, false, [](immessage::ConnectArg&) {}, true, TlsState::Success},
        {"access mode 2 is TLS too", false, false,
         [](immessage::ConnectArg& a) { a.netAccessMode_ = 2; }, true, TlsState::Success},
        {"wrong CA", false, false,
         [&](immessage::ConnectArg& a) { a.rootCertPath_ = certs.otherCaCert; }, false,
         TlsState::CertificateRejected},
        {"system store does not know the test CA", false, false,
         [](immessage::ConnectArg& a) { a.rootCertPath_.clear(); }, false,
         TlsState::CertificateRejected},
        {"certificate for another host", true, false, [](immessage::ConnectArg&) {}, false,
         TlsState::HostNameMismatch},
        {"verification explicitly off accepts a wrong CA", false, false,
         [&](immessage::ConnectArg& a) {
             // The CA set on the next line is the one that fails the "wrong CA" row, so success
             // here can only come from mode 2.
             a.tlsVerifyMode_ = 2;
             a.rootCertPath_ = certs.otherCaCert;
         },
         true, TlsState::Success},
        {"verification off accepts another host", true, false,
         [](immessage::ConnectArg& a) { a.tlsVerifyMode_ = 2; }, true, TlsState::Success},
        {"unknown verify mode verifies", false, false,
         [&](immessage::ConnectArg& a) {
             // A number with no meaning of its own must fall back to verifying, not to the
             // opt-out. The wrong CA makes the difference visible: a connect that skipped
             // verification would succeed.
             a.tlsVerifyMode_ = 77;
             a.rootCertPath_ = certs.otherCaCert;
         },
         false, TlsState::CertificateRejected},
        {"unreadable root certificate", false, false,
         [&](immessage::ConnectArg& a) { a.rootCertPath_ = certs.dir + "/missing.pem"; }, false,
         TlsState::RootCertificateInvalid},
        {"verify mode 1 without a client certificate", false, false,
         [](immessage::ConnectArg& a) { a.tlsVerifyMode_ = 1; }, false,
         TlsState::ClientCertificateInvalid},
        {"TLS 1.3 only against a TLS 1.2 server", false, true,
         [](immessage::ConnectArg& a) { a.tlsVersion_ = 4; }, false, TlsState::HandshakeFailed},
        {"default version accepts a TLS 1.2 server", false, true, [](immessage::ConnectArg&) {},
         true, TlsState::Success},
    };
    // Every row gets a new peer on the same backend, so the rows also show that a failed connect
    // does not spoil the next one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TlsServerOptions options = serverOptions();
        if (row.otherHostCert) {
            options.certPath = certs.otherHostCert;
            options.keyPath = certs.otherHostKey;
        }
        options.tls12Only = row.peerTls12Only;
        TestPeer peer(options);
        // States of earlier rows are still in the receiver. In the third row, for example, two
        // connects have each left one state, so the count is 2 before the connect and must be 3
        // after it.
        const std::size_t statesBefore = tlsStates().size();

        immessage::ConnectArg arg = tlsConnect(peer);
        row.settings(arg);
        immessage::ConnectAck ack;
        EXPECT_EQ(backend_.sendAndWait(arg, ack, kWaitSeconds), row.connected);
        EXPECT_EQ(ack.result_, row.connected);
        // Every failing row gives the same TlsFailed code, even when the fault is local, as with
        // the unreadable root file. Only the TLS state checked below tells the causes apart.
        EXPECT_EQ(ack.errorCode_,
                  std::int32_t(row.connected ? ConnectError::None : ConnectError::TlsFailed));
        EXPECT_EQ(backend_.connected(), row.connected);

        const std::vector<int> states = tlsStates();
        // Exactly one state per connect, whether it succeeds or fails. This is an ASSERT because
        // back() on an empty vector would be undefined behaviour.
        ASSERT_EQ(states.size(), statesBefore + 1);
        EXPECT_EQ(states.back(), int(row.state));
        if (row.connected) {
            // Frames travel inside the TLS session.
            EXPECT_TRUE(backend_.send(immessage::Heartbeat{}));
            ASSERT_TRUE(peer.waitForFrames(1));
            EXPECT_THAT(peer.receivedTypes(), ElementsAre(immessage::Heartbeat::kType));
        }
    }
}

// One peer that insists on a client certificate serves all rows. Only the verify mode and the key
// password vary, so a failing row can be blamed on the password.
TEST_F(NetworkTlsTest, PresentsAClientCertificateWithAnEncryptedKey) {
    const TestCertificates& certs = testCertificates();
    TlsServerOptions options = serverOptions();
    options.clientCaPath = certs.caCert;
    options.requireClientCert = true;
    TestPeer peer(options);
    immessage::GetCurrentUtcTimeAck utc;
    utc.result_ = true;
    // Compared again in each successful row, where it shows that the answer came from this peer.
    utc.utcTime_ = 77;
    peer.answer(immessage::GetCurrentUtcTimeArg::kType, utc);

    struct Row {
        const char* name;
        int verifyMode;
        std::string password;
        bool connected;
    };
    const Row rows[] = {
        {"verify mode 1, right password", 1, TestCertificates::kClientKeyPassword, true},
        {"verify mode 0 presents it too", 0, TestCertificates::kClientKeyPassword, true},
        {"wrong password", 1, "not-the-password", false},
        {"no password for an encrypted key", 0, "", false},
    };
    // Counts the rows that should reach the peer. It ends at 2, and the peer must have accepted
    // exactly that many connections.
    int handshakes = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::ConnectArg arg = tlsConnect(peer);
        arg.tlsVerifyMode_ = row.verifyMode;
        arg.clientCertPath_ = certs.clientCert;
        arg.clientKeyPath_ = certs.clientKey;
        arg.clientPrivkeyPwd_ = row.password;
        immessage::ConnectAck ack;
        EXPECT_EQ(backend_.sendAndWait(arg, ack, kWaitSeconds), row.connected);
        if (row.connected) {
            ++handshakes;
            immessage::GetCurrentUtcTimeAck answer;
            // In TLS 1.3 the client finishes its handshake before the server has checked the
            // client certificate, so a successful connect alone does not prove acceptance. An
            // answered request does, and it also means the peer's session details are in place.
            EXPECT_TRUE(
                backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, answer, kWaitSeconds));
            EXPECT_EQ(answer.utcTime_, 77);
            EXPECT_THAT(peer.lastTlsSession().clientCertSubject, HasSubstr("CN=qal-client"));
        } else {
            // Only the last state belongs to this row; the two successful rows left theirs before
            // it.
            EXPECT_EQ(tlsStates().back(), int(TlsState::ClientCertificateInvalid));
        }
    }
    // A key that cannot be used stops the connect before any connection is made.
    EXPECT_EQ(peer.connectionsAccepted(), handshakes);
}

TEST_F(NetworkTlsTest, TheCipherListDecidesTheTls12Suite) {
    struct Row {
        const char* name;
        std::vector<std::int32_t> cipherList;
        // The session's suite must be one of these. With a single entry the check is exact.
        std::vector<std::string> acceptable;
    };
    // Only the low 16 bits of an entry select the suite: 0x7F00002F & 0xFFFF is 0x002F,
    // AES128-SHA, the same as for 0x0300002F. In the second row only 0x003D is left as a usable
    // TLS 1.2 suite, so the result must be AES256-SHA256.
    const Row rows[] = {
        {"the four initial values",
         {0x0300002F, 0x03000035, 0x0300003C, 0x0300003D},
         {"AES128-SHA", "AES256-SHA", "AES128-SHA256", "AES256-SHA256"}},
        {"unknown and TLS 1.3 numbers are skipped",
         {0x0300FFEE, 0x1301, 0x0300003D},
         {"AES256-SHA256"}},
        {"only the low 16 bits count", {0x7F00002F}, {"AES128-SHA"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TlsServerOptions options = serverOptions();
        // TLS 1.3 negotiates its own separate suites, so the list's effect shows only when the
        // peer is held to 1.2.
        options.tls12Only = true;
        TestPeer peer(options);
        immessage::ConnectArg arg = tlsConnect(peer);
        arg.cipherList_ = row.cipherList;
        immessage::ConnectAck ack;
        ASSERT_TRUE(backend_.sendAndWait(arg, ack, kWaitSeconds));
        // The peer notes the session before it reads the first frame.
        ASSERT_TRUE(backend_.send(immessage::Heartbeat{}));
        ASSERT_TRUE(peer.waitForFrames(1));
        const imtestpeer::TlsSessionInfo session = peer.lastTlsSession();
        EXPECT_EQ(session.version, "TLSv1.2");
        // The usual roles are swapped: the row's list is searched for the suite that was agreed,
        // since either side's preference may decide among several.
        EXPECT_THAT(row.acceptable, ::testing::Contains(session.cipher));
    }
}

}  // namespace
