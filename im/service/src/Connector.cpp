#include "Connector.h"

#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "ProxyTunnel.h"
#include "TlsSetup.h"

namespace imservice {
namespace {

auto redirect(asio::error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

// The I/O side of a connect in progress, shared with its deadline's handler
// so that whichever finishes last releases it.
struct ConnectIo {
    explicit ConnectIo(asio::io_context& io) : resolver(io), socket(io), deadline(io) {}
    // The deadline passed: whatever step is under way fails.
    void abort() {
        timedOut = true;
        asio::error_code ignored;
        resolver.cancel();
        if (tls) {
            tls->next_layer().close(ignored);
        } else {
            socket.close(ignored);
        }
    }
    Tcp::resolver resolver;
    Tcp::socket socket;
    asio::steady_timer deadline;
    std::shared_ptr<asio::ssl::context> tlsContext;  // outlives tls
    std::unique_ptr<TlsStream> tls;
    bool timedOut = false;
};

}  // namespace

asio::awaitable<ConnectOutcome> openLink(asio::io_context& io, ConnectPlan plan,
                                         TlsReporter reportTls) {
    auto cio = std::make_shared<ConnectIo>(io);
    cio->deadline.expires_after(plan.timeout);
    cio->deadline.async_wait([cio](const asio::error_code& ec) {
        if (!ec) cio->abort();
    });
    auto fail = [&](ConnectError error, const std::string& detail) {
        cio->deadline.cancel();
        ConnectOutcome outcome;
        outcome.error = cio->timedOut ? ConnectError::TimedOut : error;
        outcome.detail = cio->timedOut ? "timed out" : detail;
        return outcome;
    };

    const bool viaProxy = !plan.proxyHost.empty();
    const std::string& host = viaProxy ? plan.proxyHost : plan.serverHost;
    const std::uint16_t port = viaProxy ? plan.proxyPort : plan.serverPort;
    asio::error_code ec;
    const auto endpoints =
        co_await cio->resolver.async_resolve(host, std::to_string(port), redirect(ec));
    if (ec) {
        co_return fail(ConnectError::BadAddress, "cannot resolve " + host + ": " + ec.message());
    }
    co_await asio::async_connect(cio->socket, endpoints, redirect(ec));
    if (ec) {
        co_return fail(ConnectError::TcpFailed,
                       "cannot connect to " + endpointText(host, port) + ": " + ec.message());
    }
    cio->socket.set_option(Tcp::no_delay(true), ec);

    std::string leftover;  // tunnel bytes read together with the proxy's reply
    if (viaProxy) {
        const std::string request = proxyConnectRequest(
            plan.serverHost, plan.serverPort, plan.proxyAuth, plan.proxyUser, plan.proxyPassword);
        co_await asio::async_write(cio->socket, asio::buffer(request), redirect(ec));
        std::string reply;
        std::size_t headerSize = 0;
        if (!ec) {
            headerSize = co_await asio::async_read_until(
                cio->socket, asio::dynamic_buffer(reply, kMaxProxyReplyHeader), "\r\n\r\n",
                redirect(ec));
        }
        if (ec) {
            co_return fail(ConnectError::ProxyRefused, "no tunnel from proxy: " + ec.message());
        }
        const int status = proxyReplyStatus(std::string_view(reply).substr(0, headerSize));
        if (status < 200 || status > 299) {
            co_return fail(ConnectError::ProxyRefused,
                           "proxy refused the tunnel with status " + std::to_string(status));
        }
        leftover = reply.substr(headerSize);
    }

    const std::string peer = endpointText(plan.serverHost, plan.serverPort);
    std::shared_ptr<Link> link;
    if (plan.useTls) {
        if (!leftover.empty()) {
            reportTls(TlsState::HandshakeFailed, 0, "data before the TLS handshake");
            co_return fail(ConnectError::TlsFailed, "the proxy sent data before the TLS handshake");
        }
        cio->tlsContext = plan.tlsContext;
        cio->tls = std::make_unique<TlsStream>(std::move(cio->socket), *cio->tlsContext);
        SSL* ssl = cio->tls->native_handle();
        if (!prepareClientConnection(ssl, plan.serverHost, plan.verify)) {
            reportTls(TlsState::HandshakeFailed, 0, "cannot set the expected server name");
            co_return fail(ConnectError::TlsFailed, "cannot set the expected server name");
        }
        co_await cio->tls->async_handshake(TlsStream::client, redirect(ec));
        if (ec) {
            const TlsState state = cio->timedOut ? TlsState::HandshakeFailed
                                                 : classifyHandshakeFailure(ssl, plan.verify);
            const std::string detail =
                cio->timedOut ? std::string("handshake timed out")
                              : describeTlsFailure(ssl, "handshake failed: " + ec.message());
            reportTls(state, std::int32_t(ec.value()), detail);
            co_return fail(ConnectError::TlsFailed, detail);
        }
        reportTls(TlsState::Success, 0,
                  std::string("handshake done: ") + SSL_get_version(ssl) + " " +
                      SSL_get_cipher_name(ssl));
        link = std::make_shared<Link>(plan.tlsContext, std::move(cio->tls), peer);
    } else {
        link = std::make_shared<Link>(std::move(cio->socket), peer);
    }
    cio->deadline.cancel();
    ConnectOutcome outcome;
    outcome.link = std::move(link);
    outcome.leftover = std::move(leftover);
    co_return outcome;
}

}  // namespace imservice
