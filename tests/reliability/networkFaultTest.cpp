// Faults of the network and the server, seen through the library's exports:
// a dropped connection under a crowd of waiting requests, broken streams, a
// server that stops answering, refusing proxies and failing TLS handshakes.
// Each fault gives its documented result, and the next connect works again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "NetworkHost.h"
#include "ScriptedProxy.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imservice/NetworkBackend.h"
#include "imtestpeer/TestPeer.h"
#include "qal_im_json.h"
#include "service/TestCertificates.h"

namespace reliabilitytest {
namespace {

using imtestpeer::ReceivedFrame;
using imtestpeer::Reply;
using imtestpeer::TestPeer;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Both the peer's answer and the text expected in expectWorkingConnect are built from this value,
// so a changed constant cannot make them disagree.
constexpr std::int64_t kUtcTime = 1700000000123;
// Every request handler waits this long for its answer; a fault must end the
// wait well before.
constexpr auto kHandlerWait = 30s;

// The true result_ here shows up as the inner "result":1 of the param object; the outer "result":0
// in the expected text is the request's own outcome.
Reply utcAnswer() {
    immessage::GetCurrentUtcTimeAck ack;
    ack.result_ = true;
    ack.utcTime_ = kUtcTime;
    return Reply::with(ack);
}

// The peer answers the UTC request only while answering is set.
void answerWhile(TestPeer& peer, const std::atomic<bool>& answering) {
    // The handler holds a reference to the flag and reads it for each request, so a test switches
    // between silence and answers by storing to it, without registering a new handler.
    peer.answer(immessage::GetCurrentUtcTimeArg::kType, [&answering](const ReceivedFrame&) {
        return answering.load() ? utcAnswer() : Reply::none();
    });
}

class NetworkFaults : public NetworkHost {
  protected:
    // After a fault: the library connects again and an exchange succeeds.
    void expectWorkingConnect(TestPeer& peer, std::uint32_t sno) {
        // The peer must already be answering UTC requests when this runs. A failed ASSERT leaves
        // only this helper, and the calling test goes on.
        ASSERT_EQ(connectPlain(peer.port()), 0);
        requestUtcTime(sno);
        // The count of one holds only if the caller emptied the queue first, since collect() takes
        // every text queued, including those of earlier requests. The request ran in this thread,
        // so its response is looked for without waiting.
        const std::vector<Response> responses = responsesIn(collect());
        ASSERT_EQ(responses.size(), 1u);
        // The whole text is compared, so field order matters too. The 89 is command 0x59 in
        // decimal.
        EXPECT_EQ(responses[0].text,
                  R"({"description":"qal_im_get_service_utc_time","rsp":89,"sno":)" +
                      std::to_string(sno) + R"(,"result":0,"param":{"result":1,"utc_time":)" +
                      std::to_string(kUtcTime) + "}}");
    }
};

class DroppedConnectionConcurrency : public NetworkFaults {};

TEST_F(DroppedConnectionConcurrency, HundredWaitingRequestsFailAtOnceAndTheNextConnectWorks) {
    constexpr std::uint32_t kWaiting = 100;
    TestPeer peer;
    std::atomic<bool> answering{false};
    answerWhile(peer, answering);
    ASSERT_EQ(connectPlain(peer.port()), 0);

    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The joins make the writes visible before the maximum is taken.
    std::vector<std::chrono::steady_clock::time_point> returned(kWaiting);
    std::vector<std::thread> hosts;
    for (std::uint32_t i = 0; i < kWaiting; ++i) {
        hosts.emplace_back([&returned, i] {
            requestUtcTime(i);
            returned[i] = std::chrono::steady_clock::now();
        });
    }
    // All 100 requests must have reached the peer before the drop. A thread still on its way would
    // meet a closed connection instead of losing an answer it was waiting for.
    ASSERT_TRUE(peer.waitForFrames(kWaiting, 20s));
    // Taken before the drop, so the measured time includes the drop itself.
    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.dropConnection());
    for (std::thread& host : hosts) host.join();
    const auto last = *std::max_element(returned.begin(), returned.end());
    RecordProperty(
        "drop_to_last_failure_ms",
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(last - dropped).count()));
    // Nowhere near the handlers' wait: the drop ended every wait.
    EXPECT_LT(last - dropped, kHandlerWait / 3);

    std::vector<Response> responses = responsesIn(collect());
    ASSERT_EQ(responses.size(), kWaiting);
    // The threads finish in no fixed order, so the responses are sorted by sno. With exactly 100
    // of them, element i must then carry sno i; a lost and a doubled response would show up as a
    // mismatch.
    std::sort(responses.begin(), responses.end(),
              [](const Response& a, const Response& b) { return a.sno < b.sno; });
    for (std::uint32_t i = 0; i < kWaiting; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(responses[i].sno, i);
        EXPECT_EQ(responses[i].result, 1);
    }
    // Must come before the next connect, or the new request would get no answer either. Its sno of
    // 1000 lies outside the 0 to 99 used above.
    answering.store(true);
    expectWorkingConnect(peer, 1000);
}

TEST_F(NetworkFaults, BrokenStreamsFailTheWaitingRequestAndTheNextConnectWorks) {
    struct Row {
        const char* name;
        std::function<bool(TestPeer&)> fault;
    };
    // The raw strings need their explicit lengths because they start with zero bytes: built from
    // the pointer alone they would be empty. The first has 14 bytes: four, then 0x42, then nine
    // characters.
    const Row rows[] = {
        {"dropped in the middle of a frame",
         [](TestPeer& p) { return p.dropMidFrame(immessage::KickoutNotify{}); }},
        {"garbage bytes",
         [](TestPeer& p) { return p.sendRaw(std::string("\x00\x00\x00\x0b\x42garbage!!", 14)); }},
        {"oversize frame", [](TestPeer& p) { return p.sendOversizeHeader(); }},
        {"length shorter than a header",
         [](TestPeer& p) { return p.sendRaw(std::string("\x00\x00\x00\x01z", 5)); }},
    };
    TestPeer peer;
    std::atomic<bool> answering{false};
    answerWhile(peer, answering);
    // Each row uses two numbers, one for the failing request and one for the working one: row 0
    // takes 0 and 1, row 3 takes 6 and 7.
    std::uint32_t sno = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row left the flag set; without this reset the request would be answered and
        // nothing would be waiting when the fault strikes.
        answering.store(false);
        ASSERT_EQ(connectPlain(peer.port()), 0);
        // One peer serves all the rows, so the wait below is for one frame more than it has seen
        // so far. Read after the request started, this count could already include the new frame.
        const std::size_t framesBefore = peer.received().size();
        // The async policy forces a separate thread. A deferred task would not start by itself, no
        // frame would arrive, and wait_for would never report ready.
        std::future<void> waiting = std::async(std::launch::async, [sno] { requestUtcTime(sno); });
        ASSERT_TRUE(peer.waitForFrames(framesBefore + 1));
        ASSERT_TRUE(row.fault(peer));
        ASSERT_EQ(waiting.wait_for(kHandlerWait / 3), std::future_status::ready);
        const std::vector<Response> responses = responsesIn(collect());
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].sno, sno);
        EXPECT_EQ(responses[0].result, 1);
        answering.store(true);
        expectWorkingConnect(peer, sno + 1);
        sno += 2;
    }
}

// A login the server never answers ends at the login's own wait: ImLogin
// fails, reports it, and the connection stays usable.
TEST_F(NetworkFaults, UnansweredLoginEndsAtItsTimeout) {
    TestPeer peer;
    peer.neverAnswer(immessage::LoginArg::kType);
    peer.answer(immessage::GetCurrentUtcTimeArg::kType,
                [](const ReceivedFrame&) { return utcAnswer(); });
    ASSERT_EQ(connectPlain(peer.port()), 0);

    ImLoginParam param{};
    std::strcpy(param.account, "alice");
    std::strcpy(param.password, "pw");
    std::strcpy(param.version, "1.0");
    param.authType = 1;
    // This one second is the wait under test. The lower bound of 900 ms leaves some slack for the
    // clock, and the upper one is 10 s, a third of the handlers' wait.
    param.waitSeconds = 1;
    ImLoginAckInfo ack{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ImLogin(&param, &ack), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 900ms);  // it did wait
    EXPECT_LT(took, kHandlerWait / 3);
    EXPECT_EQ(ack.result, 0);
    EXPECT_EQ(ack.items, nullptr);
    ImFreeAck(&ack);
    const std::vector<std::string> texts = collect();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_THAT(texts[0], ::testing::HasSubstr(R"("message":"errorCode_:)"));
    // Connects once more through connectPlain, with no logout or disconnect after the failed
    // login.
    expectWorkingConnect(peer, 7);
}

TEST_F(NetworkFaults, RefusingProxyFailsTheConnectAndTheNextConnectWorks) {
    TestPeer peer;
    peer.answer(immessage::GetCurrentUtcTimeArg::kType,
                [](const ReceivedFrame&) { return utcAnswer(); });
    // Also counts the working connects so far. Each row expects the peer to have accepted just
    // that many, 0 in the first and 1 in the second, so a connection slipping past the proxy would
    // be noticed.
    std::uint32_t sno = 0;
    for (const char* status :
         {"HTTP/1.1 407 Proxy Authentication Required", "HTTP/1.1 502 Bad Gateway"}) {
        SCOPED_TRACE(status);
        ScriptedProxy proxy(status);
        ImProxyConfig config{};
        std::strcpy(config.proxyIp, "127.0.0.1");
        config.proxyPort = proxy.port();
        EXPECT_EQ(ImConnectToServer("127.0.0.1", peer.port(), 0, &config, nullptr, nullptr, 0), 1);
        const std::vector<std::string> requests = proxy.requests();
        // Exactly one request head: the refused connect is not tried again through the proxy.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_THAT(requests[0], StartsWith("CONNECT 127.0.0.1:" + std::to_string(peer.port()) +
                                            " HTTP/1.1\r\n"));
        EXPECT_EQ(peer.connectionsAccepted(), int(sno));  // the proxy never reached it
        expectWorkingConnect(peer, ++sno);
    }
}

// Makes a certificate for localhost signed by the test CA that expired
// yesterday; its paths, or empty ones when openssl failed.
std::pair<std::string, std::string> expiredServerCertificate(
    const servicetest::TestCertificates& certs) {
    const std::string d = certs.dir + "/";
    const std::string ossl = std::string(servicetest::kOpensslPath) + " ";
    const std::string commands =
        ossl + "req -newkey rsa:2048 -nodes -keyout " + d + "expired.key -out " + d +
        "expired.csr -subj /CN=localhost >/dev/null 2>&1 && printf "
        "'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > " +
        d + "expired.ext && " + ossl + "x509 -req -days -1 -in " + d + "expired.csr -CA " +
        certs.caCert + " -CAkey " + d + "ca.key -CAcreateserial -out " + d +
        "expired.pem -extfile " + d + "expired.ext >/dev/null 2>&1";
    if (std::system(commands.c_str()) != 0) return {};
    return {d + "expired.pem", d + "expired.key"};
}

// tls12Only matters for the row without a shared cipher: TLS 1.3 negotiates its own suites,
// independent of the certificate's key type, so a 1.3 handshake could succeed despite the
// ECDSA-only list.
imtestpeer::TlsServerOptions serverOptions(const std::string& cert, const std::string& key,
                                           bool tls12Only = false) {
    imtestpeer::TlsServerOptions options;
    options.certPath = cert;
    options.keyPath = key;
    options.tls12Only = tls12Only;
    return options;
}

ImTlsConfig verifyingConfig(const std::string& rootCert) {
    ImTlsConfig tls{};
    tls.tlsVersion = 0;
    tls.tlsVerifyMode = 0;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator. A longer path would be cut short.
    std::strncpy(tls.rootCertPath, rootCert.c_str(), sizeof tls.rootCertPath - 1);
    return tls;
}

TEST_F(NetworkFaults, FailedTlsHandshakesReportTheirCauseAndTheNextConnectWorks) {
    const servicetest::TestCertificates& certs = servicetest::testCertificates();
    // A machine without openssl skips the test, while an openssl that is there but failed to make
    // the certificates fails it.
    if (!certs.opensslFound) GTEST_SKIP() << certs.error;
    ASSERT_TRUE(certs.ok) << certs.error;
    const auto [expiredCert, expiredKey] = expiredServerCertificate(certs);
    ASSERT_FALSE(expiredCert.empty());

    // ECDHE-RSA-AES128-GCM-SHA256 and ECDHE-RSA-AES256-GCM-SHA384, which the
    // RSA server certificate serves; ECDHE-ECDSA-AES128-GCM-SHA256, which it
    // cannot.
    const std::vector<std::int32_t> rsaSuites = {0xC02F, 0xC030};
    const std::vector<std::int32_t> ecdsaOnly = {0xC02B};
    struct Row {
        const char* name;
        imtestpeer::TlsServerOptions server;
        std::string rootCert;
        std::vector<std::int32_t> ciphers;
        imservice::TlsState state;
    };
    // Each row departs from the working setup in what its name says. An unknown CA and an expired
    // certificate share one state, whereas a wrong host name has its own.
    const Row rows[] = {
        {"unknown CA", serverOptions(certs.serverCert, certs.serverKey), certs.otherCaCert,
         rsaSuites, imservice::TlsState::CertificateRejected},
        {"wrong host name", serverOptions(certs.otherHostCert, certs.otherHostKey), certs.caCert,
         rsaSuites, imservice::TlsState::HostNameMismatch},
        {"expired certificate", serverOptions(expiredCert, expiredKey), certs.caCert, rsaSuites,
         imservice::TlsState::CertificateRejected},
        {"no shared cipher", serverOptions(certs.serverCert, certs.serverKey, true), certs.caCert,
         ecdsaOnly, imservice::TlsState::HandshakeFailed},
    };
    TestPeer good(serverOptions(certs.serverCert, certs.serverKey));
    // Counts the states expected since the test began, as tlsStates returns all of them and not
    // just the latest. Each connect adds exactly one: row 0 ends at 2, row 3 at 8.
    std::size_t states = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestPeer bad(row.server);
        const ImTlsConfig failing = verifyingConfig(row.rootCert);
        EXPECT_EQ(ImConnectToServer("127.0.0.1", bad.port(), 1, nullptr, &failing,
                                    row.ciphers.data(), std::int32_t(row.ciphers.size())),
                  1);
        std::vector<int> reported = tlsStates(++states);
        // Stops the test on a missing or surplus state; going on would call back() on a possibly
        // empty vector and shift the counts of later rows.
        ASSERT_EQ(reported.size(), states);
        EXPECT_EQ(reported.back(), int(row.state));

        // Only the root certificate and the ciphers are set anew for the good peer, right after
        // the failure, so a leftover of the failed handshake would show here.
        const ImTlsConfig working = verifyingConfig(certs.caCert);
        EXPECT_EQ(ImConnectToServer("127.0.0.1", good.port(), 1, nullptr, &working,
                                    rsaSuites.data(), std::int32_t(rsaSuites.size())),
                  0);
        reported = tlsStates(++states);
        ASSERT_EQ(reported.size(), states);
        EXPECT_EQ(reported.back(), int(imservice::TlsState::Success));
        collect();
    }
}

}  // namespace
}  // namespace reliabilitytest
