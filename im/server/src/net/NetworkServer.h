// The network side of the server: listens on an address, accepts any number
// of connections (plain TCP, or TLS with a certificate and key), cuts each
// byte stream into frames and hands them to a FrameSink, all on one I/O
// thread. A connection that sends nothing for three heartbeat periods, or a
// malformed or oversize frame, is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imservice/FrameCodec.h"
#include "session/Session.h"

namespace imserver {

// Receives what the connections produce, on the I/O thread.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual void onOpened(const std::shared_ptr<Session>& session) = 0;
    virtual void onFrame(Session& session, imservice::Frame frame) = 0;
    // Called once per session, after the connection closed for any reason.
    virtual void onClosed(Session& session) = 0;
};

struct NetworkSettings {
    std::string address;
    std::uint16_t port = 0;
    std::string tlsCertFile;  // TLS when both are set
    std::string tlsKeyFile;
    int heartbeatPeriodMs = 30000;
    std::size_t sendQueueBytes = 64u << 20;  // a connection queued past this is closed
    // Connections that have not logged in yet: their largest frame body,
    // their time to log in, and how many there may be, in total and per
    // source address.
    std::size_t preLoginFrameBytes = 64u << 10;
    int loginDeadlineMs = 10000;
    int maxUnauthenticated = 1024;
    int maxUnauthenticatedPerAddress = 64;
    int framesPerTurn = 16;  // frames of one connection handled before others get a turn
};

class NetworkServer {
  public:
    NetworkServer(NetworkSettings settings, FrameSink& sink);
    ~NetworkServer();
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

    // Binds and starts the I/O thread; throws std::runtime_error when the
    // address cannot be bound or the certificate or key cannot be loaded.
    void start();
    // Closes every connection, stops the I/O thread and waits for it.
    void stop();
    // The bound port (the chosen one when 0 was asked for).
    std::uint16_t port() const;
    // Runs f on the I/O thread and waits for it.
    void runOnIoThread(const std::function<void()>& f);
    // Runs f on the I/O thread after delayMs, unless the server stops first.
    void runLater(int delayMs, std::function<void()> f);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace imserver
