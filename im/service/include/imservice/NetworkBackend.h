// The backend that talks to the real server: TCP, optionally through an HTTP
// CONNECT proxy, optionally over TLS, carrying one frame per message (see
// FrameCodec.h and docs/protocol.md).
//
// - SendAndWait with a ConnectArg opens the connection, replacing the one in
//   use. Its ConnectAck's result_ (and the call's return value) is true only
//   when the TCP connection, the proxy tunnel and the TLS handshake all
//   succeeded within the timeout; errorCode_ then says which step failed
//   (ConnectError).
//   A ConnectArg given to Send connects the same way, with 30 seconds.
//   A timeout of 0 or less fails at once, without trying.
// - Every other message goes out as one frame. SendAndWait waits for the
//   frame that carries the request's sequence number back; when the
//   connection drops, every waiting call returns false at once, and Send
//   returns false until the next successful connect. A SendAndWait with a
//   timeout of 0 or less sends nothing and returns false.
// - Messages the server sends on its own reach the receiver on the backend's
//   delivery thread, in the order they arrived; so does the loss of the
//   connection in use (MessageCallback::onLinkLost), after them. Every
//   connection has a number, from 1, which its ConnectAck's link_ and the
//   loss carry.
// - With a silence limit (setSilenceLimit), a connection from which no byte
//   came for that long is closed as lost ("no frame for 90 s"); while
//   reading waits for the host (HostBacklog.h) it is not silent.
//
// TLS (netAccessMode_ 1 or 2):
//   tlsVersion_     0: TLS 1.2 or newer (also for unknown values)
//                   1: TLS 1.0 or newer   2: TLS 1.1 or newer
//                   3: TLS 1.2 or newer   4: TLS 1.3 only
//   tlsVerifyMode_  0: verify the server's chain against rootCertPath_ (or the
//                      system store when empty) and its name against
//                      serverIp_; a client certificate is presented when
//                      clientCertPath_ is given (also for unknown values)
//                   1: as 0, and a client certificate is required: without
//                      clientCertPath_ the connect fails
//                   2: no verification of the server at all (explicit opt-out)
//   cipherList_     the low 16 bits of each value are an IANA cipher-suite
//                   number; known TLS 1.2 suites make up the TLS 1.2 cipher
//                   list in the given order, unknown numbers are skipped, and
//                   TLS 1.3 suites stay as the library has them.
// Each TLS connect reports its outcome to the receiver with a TLS-state
// message (type 190) carrying a TlsState code.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "imservice/Service.h"

namespace imservice {

// Outcome of a TLS connect, as carried by the TLS-state message.
enum class TlsState : std::int16_t {
    Success = 0,
    HandshakeFailed = -1,           // protocol, cipher or transport failure during the handshake
    CertificateRejected = -2,       // the server's certificate chain did not verify
    HostNameMismatch = -3,          // the certificate is not for serverIp_
    ClientCertificateInvalid = -4,  // client certificate or key unreadable, wrong password, missing
    RootCertificateInvalid = -5,    // rootCertPath_ unreadable
};

// ConnectAck::errorCode_ of a failed connect.
enum class ConnectError : std::int32_t {
    None = 0,
    NotStarted = 1,    // Startup was not called
    BadAddress = 2,    // server or proxy address cannot be resolved
    TcpFailed = 3,     // the TCP connection could not be made
    ProxyRefused = 4,  // the proxy answered CONNECT with something other than 2xx
    TlsFailed = 5,     // TLS set-up or handshake failed (see the TLS-state message)
    TimedOut = 6,      // the steps did not complete within the timeout
    Cancelled = 7,     // Shutdown during the connect
};

class NetworkBackend : public Backend {
  public:
    NetworkBackend();
    ~NetworkBackend() override;
    NetworkBackend(const NetworkBackend&) = delete;
    NetworkBackend& operator=(const NetworkBackend&) = delete;

    // Starts the I/O thread. Connects and sends fail until this was called.
    bool startup() override;
    // Closes the connection, fails every waiting call, drops undelivered
    // messages and stops the I/O thread. Startup may be called again.
    void shutdown() override;
    void setReceiver(MessageCallback* receiver) override;
    bool send(const immessage::BaseMessage& message) override;
    bool sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                     int timeoutSeconds) override;
    void setSilenceLimit(std::chrono::milliseconds limit) override;
    std::string lastConnectFailure() const override;

    // Returns once every message received so far was delivered to the receiver.
    void waitIdle();
    // True while a connection is open.
    bool connected() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace imservice
