// The server's side of the wire protocol, spoken over a plain socket: the
// connect exchange, malformed and oversize frames, unknown types and bodies
// that are not JSON. And TLS with a certificate the test makes itself.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "RawClient.h"
#include "ServerFixture.h"
#include "immessage/Registry.h"
#include "imserver/ErrorCodes.h"
#include "imservice/FrameCodec.h"

namespace imserver::test {
namespace {

using namespace immessage;

TEST_F(ServerTest, ConnectExchangeIsAnsweredWithTheRequestsSequence) {
    RawClient raw(server().port());
    ASSERT_TRUE(raw.connected());
    ConnectArg arg;
    arg.serverIp_ = "127.0.0.1";
    raw.sendMessage(arg, 41);
    auto answer = raw.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, ConnectAck::kType);
    EXPECT_EQ(answer->sequence, 41u);
    EXPECT_TRUE(decode<ConnectAck>(*answer).result_);
}

TEST_F(ServerTest, BrokenInputIsHandledWithoutHarmToOthers) {
    Client& bob = loggedIn("bob");
    struct Row {
        const char* name;
        std::string bytes;
        bool closes;
    };
    std::string badVersion;
    imservice::encodeFrame(GetCurrentUtcTimeArg::kType, 1, "{}", badVersion);
    badVersion[4] = 9;
    // A length of 16 MiB + 10: one byte of body more than a frame may carry.
    std::string oversize("\x01\x00\x00\x0a", 4);
    std::string truncated("\x00\x00\x00\x03\x01\x00\x00", 7);
    const Row rows[] = {
        {"wrong protocol version", badVersion, true},
        {"oversize frame", oversize, true},
        {"length shorter than the header", truncated, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient raw(server().port());
        raw.sendBytes(row.bytes);
        EXPECT_TRUE(raw.closedByServer());
    }
    // The server still serves everyone else.
    GetUserInfoArg arg;
    arg.account_ = "alice";
    EXPECT_TRUE(bob.request<GetUserInfoAck>(arg).result_);
}

TEST_F(ServerTest, UnknownTypesAreDroppedAndBadBodiesRefused) {
    RawClient raw(server().port());
    std::string unknown;
    imservice::encodeFrame(987654, 1, "{}", unknown);
    raw.sendBytes(unknown);
    std::string garbage;
    imservice::encodeFrame(GetUserInfoArg::kType, 2, "{not json", garbage);
    raw.sendBytes(garbage);
    auto refusal = raw.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->type, GetUserInfoAck::kType);
    EXPECT_EQ(refusal->sequence, 2u);
    EXPECT_EQ(decode<GetUserInfoAck>(*refusal).errorCode_, code(ErrorCode::InvalidRequest));
    // The connection is still good.
    raw.sendMessage(GetCurrentUtcTimeArg{}, 3);
    auto time = raw.next();
    ASSERT_TRUE(time);
    EXPECT_EQ(time->sequence, 3u);
}

// Makes a self-signed certificate for 127.0.0.1 with the openssl program.
bool makeCertificate(const TempDir& dir) {
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir.path() / "key.pem").string() + "' -out '" + (dir.path() / "cert.pem").string() +
        "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(ServerTls, ClientsConnectOverTlsWithTheServersCertificate) {
    TempDir dir;
    ASSERT_TRUE(makeCertificate(dir)) << "the openssl program failed";
    ServerConfig config;
    config.tlsCertFile = (dir.path() / "cert.pem").string();
    config.tlsKeyFile = (dir.path() / "key.pem").string();
    auto server = startServer(":memory:", true, config);

    imservice::NetworkBackend backend;
    backend.startup();
    ConnectArg arg;
    arg.serverIp_ = "127.0.0.1";
    arg.serverPort_ = server->port();
    arg.netAccessMode_ = 1;
    arg.rootCertPath_ = config.tlsCertFile;
    ConnectAck ack;
    EXPECT_TRUE(backend.sendAndWait(arg, ack, 5));
    EXPECT_TRUE(ack.result_);
    LoginArg login;
    login.account_ = "alice";
    login.password_ = "alice-pw";
    login.authType_ = 1;
    LoginAck loginAck;
    EXPECT_TRUE(backend.sendAndWait(login, loginAck, 5));
    EXPECT_TRUE(loginAck.result_);
    backend.shutdown();

    // Plain TCP to a TLS server gets nowhere.
    RawClient raw(server->port());
    raw.sendMessage(GetCurrentUtcTimeArg{}, 1);
    EXPECT_FALSE(raw.next());
}

// Whether a TLS connect to port succeeds when rootCert is the one trusted.
bool tlsConnects(std::uint16_t port, const std::string& rootCert) {
    imservice::NetworkBackend backend;
    backend.startup();
    ConnectArg arg;
    arg.serverIp_ = "127.0.0.1";
    arg.serverPort_ = port;
    arg.netAccessMode_ = 1;
    arg.rootCertPath_ = rootCert;
    ConnectAck ack;
    bool answered = backend.sendAndWait(arg, ack, 5);
    backend.shutdown();
    return answered && ack.result_;
}

// A renewed certificate is served to new connections once the server is
// told to reload it (what SIGHUP does); a broken one is refused and the
// old one kept.
TEST(ServerTls, ReloadServesTheRenewedCertificate) {
    TempDir old;
    TempDir renewed;
    ASSERT_TRUE(makeCertificate(old) && makeCertificate(renewed)) << "the openssl program failed";
    TempDir live;
    for (const char* file : {"cert.pem", "key.pem"}) {
        std::filesystem::copy_file(old.path() / file, live.path() / file);
    }
    ServerConfig config;
    config.tlsCertFile = (live.path() / "cert.pem").string();
    config.tlsKeyFile = (live.path() / "key.pem").string();
    auto server = startServer(":memory:", false, config);
    std::string oldRoot = (old.path() / "cert.pem").string();
    std::string newRoot = (renewed.path() / "cert.pem").string();
    EXPECT_TRUE(tlsConnects(server->port(), oldRoot));
    EXPECT_FALSE(tlsConnects(server->port(), newRoot));

    std::ofstream(config.tlsKeyFile) << "not a key";
    server->reloadTls();
    EXPECT_TRUE(tlsConnects(server->port(), oldRoot));

    for (const char* file : {"cert.pem", "key.pem"}) {
        std::filesystem::copy_file(renewed.path() / file, live.path() / file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    server->reloadTls();
    EXPECT_TRUE(tlsConnects(server->port(), newRoot));
    EXPECT_FALSE(tlsConnects(server->port(), oldRoot));
}

TEST(ServerTls, UnreadableCertificateStopsTheStart) {
    TempDir dir;
    ServerConfig config = testConfig(":memory:");
    config.tlsCertFile = (dir.path() / "missing.pem").string();
    config.tlsKeyFile = (dir.path() / "missing-key.pem").string();
    Server server(config);
    EXPECT_THROW(server.start(), std::runtime_error);
}

TEST(ServerListen, AddressInUseIsReported) {
    auto first = startServer(":memory:", false);
    ServerConfig config = testConfig(":memory:");
    config.port = first->port();
    Server second(config);
    EXPECT_THROW(second.start(), std::runtime_error);
}

}  // namespace
}  // namespace imserver::test

namespace imserver::test {
namespace {

// Every message a client sends to the server (per the message catalogue)
// has a handler; those made and used inside the library never reach it.
// The cancel of a client's pending sends concerns only the client: the server
// answers every request in arrival order and holds none back.
TEST_F(ServerTest, EveryRequestOfTheCatalogueHasAHandler) {
    int requests = 0;
    for (const immessage::MessageDescription& message : immessage::allMessages()) {
        bool fromClient = (message.direction == immessage::Direction::Request ||
                           message.direction == immessage::Direction::Both) &&
                          message.type != immessage::CancelAllSendingMessage::kType;
        SCOPED_TRACE(message.className);
        EXPECT_EQ(server().handles(message.type), fromClient);
        requests += fromClient ? 1 : 0;
    }
    EXPECT_GT(requests, 80);
}

}  // namespace
}  // namespace imserver::test
