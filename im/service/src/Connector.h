// Opening a connection: TCP, the proxy tunnel and the TLS handshake, all
// under one deadline.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Link.h"
#include "ctk/wipe.h"
#include "imservice/NetworkBackend.h"

namespace imservice {

// What a connect needs, copied out of the ConnectArg on the caller's thread.
struct ConnectPlan {
    std::string serverHost;
    std::uint16_t serverPort = 0;
    std::string proxyHost;  // empty: no proxy
    std::uint16_t proxyPort = 0;
    bool proxyAuth = false;
    std::string proxyUser;
    std::string proxyPassword;  // never logged
    bool useTls = false;
    bool verify = true;
    std::shared_ptr<asio::ssl::context> tlsContext;  // set when useTls
    std::chrono::seconds timeout{0};

    ConnectPlan() = default;
    ConnectPlan(const ConnectPlan&) = default;
    ConnectPlan(ConnectPlan&&) = default;
    ConnectPlan& operator=(const ConnectPlan&) = default;
    ConnectPlan& operator=(ConnectPlan&&) = default;
    // Every copy overwrites the proxy password before its memory goes.
    ~ConnectPlan() { ctk::wipeString(proxyPassword); }
};

struct ConnectOutcome {
    std::shared_ptr<Link> link;  // null when the connect failed
    ConnectError error = ConnectError::None;
    std::string detail;  // what failed, for the log
    // Tunnel bytes that came with the proxy's reply: the first bytes from the server.
    std::string leftover;
};

// Told the outcome of the TLS set-up or handshake.
using TlsReporter = std::function<void(TlsState state, std::int32_t code, const std::string&)>;

// Told how the connect ended, once.
using ConnectDone = std::function<void(ConnectOutcome)>;

// Call on io's thread; every step and both callbacks run there. Every step is
// abandoned when the plan's timeout ends. Neither callback is called if io is
// stopped and destroyed first.
void openLink(asio::io_context& io, ConnectPlan plan, TlsReporter reportTls, ConnectDone done);

}  // namespace imservice
