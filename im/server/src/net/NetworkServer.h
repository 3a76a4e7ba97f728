// The network side of the server: listens on an address, accepts any number
// of connections (plain TCP, or TLS with a certificate and key), cuts each
// byte stream into frames and parses them on a few I/O threads, and hands
// them to a FrameSink on the core thread. A connection that sends nothing
// for three heartbeat periods, or a malformed or oversize frame, is closed;
// so is one that does not log in within its deadline, or whose send queue
// grows past its byte bound.
//
// Each connection's reads, writes and timer run on its own strand, so one
// connection's frames reach the core thread in the order they were sent.
// What a connection read and what it is sent count against its account's
// memory budget (MemoryBudget.h): a connection whose account (or the
// server) is at its budget is not read, and what it read already waits
// before the sink; at most four turns of one connection's frames wait
// for the core thread at once, and the core thread's queue is bounded.
// What the core thread sends is kept until the end of its batch
// (takeBatch()), then handed to each connection in one write once the
// batch's writes are durable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "immessage/BaseMessage.h"
#include "imserver/ErrorCodes.h"
#include "imservice/FrameCodec.h"
#include "net/MemoryBudget.h"
#include "session/Session.h"

namespace asio {
class io_context;
}

namespace imserver {

class CoreThread;

// One frame as it arrives, with its message once parsed.
struct InboundFrame {
    imservice::Frame frame;
    std::unique_ptr<immessage::BaseMessage> message;  // null: unknown type or malformed
    std::string error;                                // why message is null
    ErrorCode refusal = ErrorCode::None;              // the answer to a known type that was refused
    std::chrono::steady_clock::time_point received;   // when it was cut from the stream
    MemoryBudget::Charge charge;                      // against its account, until handled
};

// What the network holds at one moment (read from any thread).
struct NetworkLoad {
    std::uint64_t connections = 0;      // open
    std::uint64_t unauthenticated = 0;  // open and not logged in
    std::uint64_t framesWaiting = 0;    // parsed, not yet taken by the core thread
    std::uint64_t queuedBytes = 0;      // queued for the sockets, not yet written
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // On an I/O thread, for many frames at once: fills in the message. Must
    // not touch shared state.
    virtual void parse(InboundFrame& inbound) const = 0;
    // The rest on the core thread.
    virtual void onOpened(const std::shared_ptr<Session>& session) = 0;
    virtual void onFrame(Session& session, InboundFrame inbound) = 0;
    // Called once per session, after the connection closed for any reason.
    virtual void onClosed(Session& session) = 0;
};

// What one batch of the core thread sent; see NetworkServer::takeBatch().
using OutboundBatch = std::function<void(bool deliver)>;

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
    int framesPerTurn = 16;  // frames of one connection cut before others get a turn
    int ioThreads = 1;
};

class NetworkServer {
  public:
    NetworkServer(NetworkSettings settings, FrameSink& sink, CoreThread& core,
                  MemoryBudget& budget);
    ~NetworkServer();
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

    // Binds and starts the I/O threads; throws std::runtime_error when the
    // address cannot be bound or the certificate or key cannot be loaded.
    void start();
    // Closes every connection, stops the I/O threads and waits for them.
    void stop();
    // The bound port (the chosen one when 0 was asked for).
    std::uint16_t port() const;
    // On the core thread: takes what the connections were sent since the
    // last take (null when nothing). Calling the result once, on any thread,
    // hands it to them; with deliver false it drops it instead and closes
    // those connections (their answers must not go out). Batches must be
    // released in the order they were taken.
    OutboundBatch takeBatch();
    void flush(bool deliver) {
        if (OutboundBatch batch = takeBatch()) batch(deliver);
    }
    NetworkLoad load() const;
    // Reads the TLS certificate and key again for the connections accepted
    // from now on; logs and keeps the old ones when they cannot be loaded.
    void reloadTls();
    // The I/O threads' context, for other listeners of the server.
    asio::io_context& context();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace imserver
