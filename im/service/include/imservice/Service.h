// The message service: carries messages to the server and delivers what the
// server sends to one registered receiver.
//
// The operations are process-wide, as the engine expects of the service. What
// actually carries the messages is a Backend chosen at start-up: the network
// backend (TCP, TLS, HTTP proxy) by default, or the in-process test backend
// that unit tests install with UseBackend().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "immessage/BaseMessage.h"

namespace imservice {

// A connection that ended without being asked to: the server closed it, a
// read or write failed, the server sent what cannot be read, or nothing came
// from it for the silence limit. Closing it by a new connect or by Shutdown
// is no loss.
struct LinkLoss {
    std::uint64_t link = 0;  // the connection's number (ConnectAck::link_)
    std::string reason;      // "closed by the server", "no frame for 90 s", ...
};

// Receives every message the server sends, on the service's own thread. The
// message is valid only for the duration of the call.
class MessageCallback {
  public:
    virtual ~MessageCallback() = default;
    virtual void onMessage(const immessage::BaseMessage* message) = 0;
    // The connection in use was lost; on the same thread, after every message
    // that came on it.
    virtual void onLinkLost(const LinkLoss& loss) { (void)loss; }
};

// What carries messages. Implementations: NetworkBackend, TestBackend.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual bool startup() = 0;
    virtual void shutdown() = 0;
    // Messages arriving from now on go to receiver (null: dropped).
    virtual void setReceiver(MessageCallback* receiver) = 0;
    virtual bool send(const immessage::BaseMessage& message) = 0;
    virtual bool sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                             int timeoutSeconds) = 0;
    // A connection from which nothing arrived for limit is closed as lost
    // (zero: never). Applies to the connection in use and the later ones.
    virtual void setSilenceLimit(std::chrono::milliseconds limit) { (void)limit; }
    // What made the latest failed connect fail, for a person ("" when none
    // failed yet).
    virtual std::string lastConnectFailure() const { return {}; }
    // Told of every SetLogParams call after the service has applied it. The
    // service writes its log itself, so backends normally ignore this; the test
    // backend records it.
    virtual void logParamsChanged(const std::string& path, immessage::LogLevel level, int maxSizeKb,
                                  int fileCount) {
        (void)path;
        (void)level;
        (void)maxSizeKb;
        (void)fileCount;
    }
};

bool Startup();
void Shutdown();
// true registers the receiver, false withdraws it (when it is the one registered).
void SetCallback(MessageCallback* receiver, bool enable);
// Configures the service's rotating log: path of the log file, level, size of
// one file in kilobytes, number of files kept.
void SetLogParams(const std::string& path, immessage::LogLevel level, int maxSizeKb, int fileCount);
// True when the message was accepted for sending.
bool Send(const immessage::BaseMessage& message);
// Sends request and waits up to timeoutSeconds for its acknowledgement, which
// is decoded into ack. True when the acknowledgement arrived in time.
bool SendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                 int timeoutSeconds);

// The backend's silence limit (see Backend::setSilenceLimit).
void SetSilenceLimit(std::chrono::milliseconds limit);
// The backend's text of the latest failed connect.
std::string LastConnectFailure();

// Replaces the backend (the previous one is shut down and destroyed) and
// returns a pointer to the new one, which the service owns. The receiver
// registered with SetCallback stays registered. The new backend is not
// started: Startup starts it. A call in progress on the previous backend
// finishes there; the previous backend no longer delivers to the receiver
// once this returns. A null backend means the network backend, made on next use.
Backend* UseBackend(std::unique_ptr<Backend> backend);
// The backend in use; the network backend is made on first use.
Backend& CurrentBackend();

}  // namespace imservice
