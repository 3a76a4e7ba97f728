// One open connection to the server: the stream the frames travel on, plain
// TCP or TLS, with its frame decoder and its queue of frames to write.
// Its reads and decoder are the network backend's I/O thread's; its write
// side (outbox, writing, closed) and `open` are guarded by the backend's lock.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "ctk/wipe.h"
#include "imservice/FrameCodec.h"

namespace imservice {

using Tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<Tcp::socket>;

struct Link {
    Link(Tcp::socket socket, std::string peerText)
        : plain(std::move(socket)), peer(std::move(peerText)) {}
    Link(std::shared_ptr<asio::ssl::context> context, std::unique_ptr<TlsStream> stream,
         std::string peerText)
        : tlsContext(std::move(context)), tls(std::move(stream)), peer(std::move(peerText)) {}

    // Frames never written carry requests that may hold secrets.
    ~Link() {
        for (std::string& frame : outbox) ctk::wipeString(frame);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }

    // Runs op on the stream the frames travel on.
    template <class Op>
    auto onStream(Op&& op) {
        if (tls) return op(*tls);
        return op(*plain);
    }

    std::optional<Tcp::socket> plain;
    std::shared_ptr<asio::ssl::context> tlsContext;  // outlives tls
    std::unique_ptr<TlsStream> tls;
    std::string peer;      // "host:port", for the log
    std::uint64_t id = 0;  // numbers the connections of the backend, from 1; the backend's lock
    // Answers may carry compressed texts of up to kMaxDecodedBody bytes.
    FrameDecoder decoder{kMaxFrameBody, kMaxDecodedBody};
    std::deque<std::string> outbox;
    bool writing = false;
    bool closed = false;      // set on the I/O thread
    bool readPaused = false;  // the I/O thread's: reading waits for the host
    bool open = true;         // the backend's lock
    // The I/O thread's: when the last bytes came, and the timer that closes
    // the connection once the silence limit passed without any.
    std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();
    std::optional<asio::steady_timer> silenceTimer;
};

inline std::string endpointText(const std::string& host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

}  // namespace imservice
