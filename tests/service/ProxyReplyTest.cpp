// The connect's proxy step against a scripted proxy: what is asked for, and
// how each kind of reply ends the connect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imservice/FrameCodec.h"
#include "imservice/NetworkBackend.h"
#include "service/RecordingReceiver.h"

namespace {

using imservice::ConnectError;
using imservice::NetworkBackend;
using servicetest::RecordingReceiver;

// Accepts one connection on 127.0.0.1, reads the request up to its blank
// line, writes the scripted reply and then closes or keeps the connection
// open until the other side closes it.
class ScriptedProxy {
  public:
    // The socket is already listening when the constructor returns, so a client can connect at
    // once, even before the thread reaches accept(). If any setup step fails, port_ stays 0, which
    // the test checks before going on.
    ScriptedProxy(std::string reply, bool closeAfterReply)
        : reply_(std::move(reply)), closeAfterReply_(closeAfterReply) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The address carries port 0, so the system picks a free port, and getsockname() reads
        // back which one it was.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
        // Started last, because serve() uses the listener and the other members straight away.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        const int client = client_.load(std::memory_order_acquire);
        if (client >= 0) ::shutdown(client, SHUT_RDWR);
        // The listener is closed only after the join, so serve() cannot call accept() on a
        // descriptor number that has been closed and perhaps given out again.
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::string request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }

  private:
    // Handles a single connection and then ends the thread. A failed accept(), as after the
    // destructor's shutdown of the listener, ends it too.
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        client_.store(client, std::memory_order_release);
        std::string request;
        char buffer[4096];
        // TCP may deliver the request in pieces, so the search runs over everything gathered so
        // far and not just the latest read.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, std::size_t(n));
        }
        {
            // Stored before the reply goes out, so a test whose connect was ended by that reply
            // already finds the request here.
            std::lock_guard lock(mutex_);
            request_ = request;
        }
        // An empty script means silence, which the deadline row needs. MSG_NOSIGNAL turns a write
        // to a closed connection into an error return instead of a SIGPIPE that would end the test
        // program.
        if (!reply_.empty()) ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        if (!closeAfterReply_) {
            // Until the client gives up or the proxy is destroyed.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(client);
    }

    const std::string reply_;
    const bool closeAfterReply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> client_{-1};
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// Nothing has to listen on this port: the scripted proxy never connects onward, so the number only
// appears in the CONNECT request.
constexpr std::uint16_t kServerPort = 5555;
constexpr const char* kTunnelOpen = "HTTP/1.1 200 Connection established\r\n\r\n";

// The receiver records messages as JSON written anew from the parsed message, so this body must
// match that form exactly for the first row's comparison to hold.
std::string kickoutFrame() {
    std::string frame;
    imservice::encodeFrame(immessage::KickoutNotify::kType, 0, R"({"reason":3,"desc":"elsewhere"})",
                           frame);
    return frame;
}

TEST(ProxyReply, DecidesHowTheConnectEnds) {
    struct Row {
        const char* name;
        std::string reply;
        bool closeAfterReply;
        bool tls;
        // Only the silent row has a short limit. With 30 seconds the other rows must be ended by
        // the reply itself, since running out of time would give TimedOut instead.
        int timeoutSeconds;
        ConnectError error;
        std::vector<RecordingReceiver::Received> delivered;
    };
    // The oversized reply is 17 + 7 + 17000 = 17024 bytes without a blank line, on a connection
    // that stays open, so only a size limit can refuse it. In the last row, three bytes follow the
    // blank line before the client has begun its handshake.
    const Row rows[] = {
        {"tunnel open, first server frame in the same read",
         kTunnelOpen + kickoutFrame(),
         false,
         false,
         30,
         ConnectError::None,
         {{"KickoutNotify", R"({"reason":3,"desc":"elsewhere"})"}}},
        {"tunnel refused",
         "HTTP/1.1 403 Forbidden\r\n\r\n",
         true,
         false,
         30,
         ConnectError::ProxyRefused,
         {}},
        {"no status line",
         "SSH-2.0-OpenSSH\r\n\r\n",
         false,
         false,
         30,
         ConnectError::ProxyRefused,
         {}},
        {"closed before the blank line",
         "HTTP/1.1 200 OK\r\n",
         true,
         false,
         30,
         ConnectError::ProxyRefused,
         {}},
        {"header over the limit",
         "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(17000, 'a'),
         false,
         false,
         30,
         ConnectError::ProxyRefused,
         {}},
        {"no reply before the deadline", "", false, false, 1, ConnectError::TimedOut, {}},
        {"server bytes before the TLS handshake",
         kTunnelOpen + std::string("\x16\x03\x01"),
         false,
         true,
         30,
         ConnectError::TlsFailed,
         {{"TlsStateNotify",
           R"({"state":-1,"error_code":0,"desc":"data before the TLS handshake"})"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedProxy proxy(row.reply, row.closeAfterReply);
        ASSERT_NE(proxy.port(), 0);
        RecordingReceiver receiver;
        NetworkBackend backend;
        ASSERT_TRUE(backend.startup());
        backend.setReceiver(&receiver);

        immessage::ConnectArg arg;
        arg.serverIp_ = "127.0.0.1";
        arg.serverPort_ = kServerPort;
        arg.proxyIp_ = "127.0.0.1";
        arg.proxyPort_ = proxy.port();
        if (row.tls) {
            arg.netAccessMode_ = 1;
            // With verification off, no certificate question can cause the failure; it must come
            // from the early bytes.
            arg.tlsVerifyMode_ = 2;
        }
        immessage::ConnectAck ack;
        const bool connected = row.error == ConnectError::None;
        EXPECT_EQ(backend.sendAndWait(arg, ack, row.timeoutSeconds), connected);
        EXPECT_EQ(ack.result_, connected);
        EXPECT_EQ(ack.errorCode_, std::int32_t(row.error));
        EXPECT_EQ(backend.connected(), connected);
        // The same for every row: the CONNECT goes out in clear text even when TLS is to follow
        // inside the tunnel.
        EXPECT_EQ(proxy.request(),
                  "CONNECT 127.0.0.1:5555 HTTP/1.1\r\nHost: 127.0.0.1:5555\r\n\r\n");
        if (!row.delivered.empty()) {
            EXPECT_TRUE(receiver.waitFor(row.delivered.size()));
        }
        // waitFor() returns as soon as enough entries are there. Letting the backend settle as
        // well gives a surplus message, or a "lost" entry, the chance to show up and break the
        // equality below.
        backend.waitIdle();
        EXPECT_EQ(receiver.received(), row.delivered);
        backend.shutdown();
    }
}

}  // namespace
