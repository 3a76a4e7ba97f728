// A scripted server for integration tests of the network backend.
//
// It listens on 127.0.0.1 (an ephemeral port, see port()), speaks the frame
// protocol of imservice/FrameCodec.h (version 2, or 1 on request), optionally over TLS,
// records every frame it receives in order, answers requests as the test scripts, and can push
// messages, drop the connection (also in the middle of a frame) and send
// garbage or oversize frames. Unscripted requests get no answer.
//
// Actions act on the newest connection; each returns once it was handed to
// the peer's I/O thread (false when there is no connection). A client's
// connect completes as soon as the kernel has the connection, which may be
// before the peer has accepted it: a test that acts on a connection before
// the peer has answered anything on it waits with waitForConnections first.
// Scripts run on the I/O thread and must not call the actions themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "immessage/BaseMessage.h"

namespace imtestpeer {

struct TlsServerOptions {
    std::string certPath;  // PEM certificate chain of the server
    std::string keyPath;   // PEM key, not encrypted
    // When set, a client certificate is asked for and verified against it.
    std::string clientCaPath;
    bool requireClientCert = false;
    // Refuse TLS 1.3, so that the TLS 1.2 cipher list decides.
    bool tls12Only = false;
};

struct ReceivedFrame {
    std::uint32_t type = 0;
    std::uint32_t sequence = 0;
    std::string body;
    std::uint8_t version = 0;  // the frame's protocol version
};

// What the peer does with one request.
struct Reply {
    bool answer = false;  // false: no answer at all
    std::uint32_t type = 0;
    std::string body;
    std::chrono::milliseconds delay{0};

    static Reply none() { return {}; }
    // The acknowledgement's JSON form, carrying the request's sequence number.
    static Reply with(const immessage::AckMessage& ack,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    static Reply raw(std::uint32_t type, std::string body,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0));
};

using Script = std::function<Reply(const ReceivedFrame& request)>;

// What a TLS session negotiated.
struct TlsSessionInfo {
    std::string version;            // "TLSv1.2"
    std::string cipher;             // OpenSSL name, "AES128-SHA256"
    std::string clientCertSubject;  // one-line subject, "" without a client certificate
};

class TestPeer {
  public:
    // Plain TCP.
    TestPeer();
    // TLS; throws std::runtime_error when the files cannot be used.
    explicit TestPeer(const TlsServerOptions& tls);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    std::uint16_t port() const;

    // --- Scripts (replace an earlier script for the same type) ---
    void answer(std::uint32_t requestType, Script script);
    // Answers every request of that type with ack, after delay.
    void answer(std::uint32_t requestType, const immessage::AckMessage& ack,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void neverAnswer(std::uint32_t requestType);
    // The newest protocol version (imservice/FrameCodec.h) spoken on
    // connections accepted from now on, 2 unless told. At 1 the peer acts as
    // a server of the first version: a version-2 frame closes the connection.
    // Answers go in the version of their request (compressed when long),
    // pushes in this version.
    void speakVersion(std::uint8_t version);

    // --- Actions on the newest connection ---
    // A message the server sends on its own (sequence 0).
    bool push(const immessage::BaseMessage& message);
    bool pushFrame(std::uint32_t type, std::uint32_t sequence, const std::string& body);
    // Bytes as they are, framed or not.
    bool sendRaw(const std::string& bytes);
    // count pushes of one frame, each written once the one before went out:
    // the peer holds one copy, however many it sends, and the client's
    // reading paces it (see flooded()).
    bool flood(std::uint32_t type, const std::string& body, std::size_t count);
    // A length prefix announcing a body over the frame limit, whatever the
    // version and encoding.
    bool sendOversizeHeader();
    // The first half of message's frame, then the connection is closed.
    bool dropMidFrame(const immessage::BaseMessage& message);
    bool dropConnection();

    // --- Observations ---
    std::vector<ReceivedFrame> received() const;
    std::vector<std::uint32_t> receivedTypes() const;
    // Wait until at least count frames / connections / closed connections
    // were seen; false when the wait ran out.
    bool waitForFrames(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool waitForConnections(int count,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool waitForClosed(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Frames of floods written so far.
    std::size_t flooded() const;
    int connectionsAccepted() const;
    int connectionsClosed() const;
    // The newest successful TLS session.
    TlsSessionInfo lastTlsSession() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace imtestpeer
