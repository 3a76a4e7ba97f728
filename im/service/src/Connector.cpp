#include "Connector.h"

#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "ProxyTunnel.h"
#include "TlsSetup.h"

namespace imservice {
namespace {

// One connect in progress: resolve, TCP, the proxy's tunnel, TLS. Every
// pending operation and the deadline hold a reference, so the object lives
// until the last of them has completed.
class LinkOpener : public std::enable_shared_from_this<LinkOpener> {
  public:
    LinkOpener(asio::io_context& io, ConnectPlan plan, TlsReporter reportTls, ConnectDone done)
        : plan_(std::move(plan)),
          reportTls_(std::move(reportTls)),
          done_(std::move(done)),
          resolver_(io),
          socket_(io),
          deadline_(io) {}
    // A connect abandoned while its request was written still wipes it.
    ~LinkOpener() { ctk::wipeString(request_); }
    LinkOpener(const LinkOpener&) = delete;
    LinkOpener& operator=(const LinkOpener&) = delete;

    void start() {
        deadline_.expires_after(plan_.timeout);
        deadline_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (!ec) self->abort();
        });
        resolver_.async_resolve(
            host(), std::to_string(port()),
            [self = shared_from_this()](const asio::error_code& ec,
                                        const Tcp::resolver::results_type& endpoints) {
                self->onResolved(ec, endpoints);
            });
    }

  private:
    bool viaProxy() const { return !plan_.proxyHost.empty(); }
    // Where the TCP connection goes: the proxy when there is one.
    const std::string& host() const { return viaProxy() ? plan_.proxyHost : plan_.serverHost; }
    std::uint16_t port() const { return viaProxy() ? plan_.proxyPort : plan_.serverPort; }

    // The deadline passed: whatever step is under way fails.
    void abort() {
        if (finished_) return;
        timedOut_ = true;
        asio::error_code ignored;
        resolver_.cancel();
        if (tls_) {
            tls_->next_layer().close(ignored);
        } else {
            socket_.close(ignored);
        }
    }

    void onResolved(const asio::error_code& ec, const Tcp::resolver::results_type& endpoints) {
        if (ec) {
            fail(ConnectError::BadAddress, "cannot resolve " + host() + ": " + ec.message());
            return;
        }
        asio::async_connect(
            socket_, endpoints,
            [self = shared_from_this()](const asio::error_code& ec, const Tcp::endpoint&) {
                self->onConnected(ec);
            });
    }

    void onConnected(asio::error_code ec) {
        if (ec) {
            fail(ConnectError::TcpFailed,
                 "cannot connect to " + endpointText(host(), port()) + ": " + ec.message());
            return;
        }
        socket_.set_option(Tcp::no_delay(true), ec);
        if (!viaProxy()) {
            secure();
            return;
        }
        request_ = proxyConnectRequest(plan_.serverHost, plan_.serverPort, plan_.proxyAuth,
                                       plan_.proxyUser, plan_.proxyPassword);
        asio::async_write(socket_, asio::buffer(request_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                              self->onRequestSent(ec);
                          });
    }

    void onRequestSent(const asio::error_code& ec) {
        // The request carries the proxy credentials: gone once written.
        ctk::wipeString(request_);
        if (ec) {
            fail(ConnectError::ProxyRefused, "no tunnel from proxy: " + ec.message());
            return;
        }
        asio::async_read_until(
            socket_, asio::dynamic_buffer(reply_, kMaxProxyReplyHeader), "\r\n\r\n",
            [self = shared_from_this()](const asio::error_code& ec, std::size_t headerSize) {
                self->onProxyReply(ec, headerSize);
            });
    }

    void onProxyReply(const asio::error_code& ec, std::size_t headerSize) {
        if (ec) {
            fail(ConnectError::ProxyRefused, "no tunnel from proxy: " + ec.message());
            return;
        }
        const int status = proxyReplyStatus(std::string_view(reply_).substr(0, headerSize));
        if (status < 200 || status > 299) {
            fail(ConnectError::ProxyRefused,
                 "proxy refused the tunnel with status " + std::to_string(status));
            return;
        }
        // Bytes read past the blank line already belong to the server.
        leftover_ = reply_.substr(headerSize);
        secure();
    }

    // Starts the TLS handshake when the plan asks for one, else hands over
    // the plain connection.
    void secure() {
        if (!plan_.useTls) {
            succeed(std::make_shared<Link>(std::move(socket_), peer()));
            return;
        }
        if (!leftover_.empty()) {
            reportTls_(TlsState::HandshakeFailed, 0, "data before the TLS handshake");
            fail(ConnectError::TlsFailed, "the proxy sent data before the TLS handshake");
            return;
        }
        tls_ = std::make_unique<TlsStream>(std::move(socket_), *plan_.tlsContext);
        if (!prepareClientConnection(tls_->native_handle(), plan_.serverHost, plan_.verify)) {
            reportTls_(TlsState::HandshakeFailed, 0, "cannot set the expected server name");
            fail(ConnectError::TlsFailed, "cannot set the expected server name");
            return;
        }
        tls_->async_handshake(
            TlsStream::client,
            [self = shared_from_this()](const asio::error_code& ec) { self->onHandshake(ec); });
    }

    void onHandshake(const asio::error_code& ec) {
        SSL* ssl = tls_->native_handle();
        // A handshake that completed just as the deadline closed the socket
        // leaves nothing to use.
        if (ec || timedOut_) {
            const TlsState state =
                timedOut_ ? TlsState::HandshakeFailed : classifyHandshakeFailure(ssl, plan_.verify);
            const std::string detail =
                timedOut_ ? std::string("handshake timed out")
                          : describeTlsFailure(ssl, "handshake failed: " + ec.message());
            reportTls_(state, std::int32_t(ec.value()), detail);
            fail(ConnectError::TlsFailed, detail);
            return;
        }
        reportTls_(TlsState::Success, 0,
                   std::string("handshake done: ") + SSL_get_version(ssl) + " " +
                       SSL_get_cipher_name(ssl));
        succeed(std::make_shared<Link>(plan_.tlsContext, std::move(tls_), peer()));
    }

    std::string peer() const { return endpointText(plan_.serverHost, plan_.serverPort); }

    void fail(ConnectError error, const std::string& detail) {
        ConnectOutcome outcome;
        outcome.error = timedOut_ ? ConnectError::TimedOut : error;
        outcome.detail = timedOut_ ? "timed out" : detail;
        finish(std::move(outcome));
    }

    void succeed(std::shared_ptr<Link> link) {
        if (timedOut_) {
            // The deadline closed the socket after the last step had completed.
            fail(ConnectError::TimedOut, "timed out");
            return;
        }
        ConnectOutcome outcome;
        outcome.link = std::move(link);
        outcome.leftover = std::move(leftover_);
        finish(std::move(outcome));
    }

    void finish(ConnectOutcome outcome) {
        finished_ = true;
        deadline_.cancel();
        ConnectDone done = std::move(done_);
        done(std::move(outcome));
    }

    ConnectPlan plan_;  // holds the TLS context, which outlives tls_
    TlsReporter reportTls_;
    ConnectDone done_;
    Tcp::resolver resolver_;
    Tcp::socket socket_;
    asio::steady_timer deadline_;
    std::unique_ptr<TlsStream> tls_;
    std::string request_;   // the CONNECT request while it is written
    std::string reply_;     // the proxy's reply as it is read
    std::string leftover_;  // tunnel bytes read together with the proxy's reply
    bool timedOut_ = false;
    bool finished_ = false;
};

}  // namespace

void openLink(asio::io_context& io, ConnectPlan plan, TlsReporter reportTls, ConnectDone done) {
    std::make_shared<LinkOpener>(io, std::move(plan), std::move(reportTls), std::move(done))
        ->start();
}

}  // namespace imservice
