/*
 * Serves the metrics text over HTTP, one request per connection. start() binds the listener on the
 * caller's thread, then hands over to a strand where accept() takes connections in a loop and
 * serve() gives each one an Exchange. An Exchange reads the request head, has answer() build the
 * response, writes it and closes. Pending handlers hold the Exchange, and it holds the Impl, so
 * both outlive the operations under way. stop() closes everything on the strand and blocks until
 * that is done.
 */
#include "metrics/MetricsEndpoint.h"

#include <asio.hpp>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string_view>

namespace imserver {

namespace {

using asio::ip::tcp;

// A request line and headers beyond this are refused.
constexpr std::size_t kMaxRequestBytes = 4096;
// Time for a scrape to send its request, and to read the answer.
constexpr std::chrono::seconds kExchangeTimeout{5};
// Scrapes served at once; a connection beyond is closed at once.
constexpr std::size_t kMaxExchanges = 8;
// The wait after a failed accept.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Content-Length counts the bytes of the body, and the Connection header announces the close that
// follows the write.
std::string response(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// The answer to one request head (up to its empty line).
std::string answer(std::string_view head, const MetricsEndpoint::Render& render) {
    // Splits the request line at its spaces and drops the query. "GET /metrics?x=1 HTTP/1.1" gives
    // the method GET, the target /metrics?x=1 and the path /metrics. A line without a space leaves
    // rest empty and so ends in the 400 answer.
    std::string_view line = head.substr(0, head.find("\r\n"));
    std::size_t space = line.find(' ');
    std::string_view method = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    std::string_view target = rest.substr(0, rest.find(' '));
    std::string_view path = target.substr(0, target.find('?'));
    if (rest.find(" HTTP/1.") == std::string_view::npos) {
        return response("400 Bad Request", "text/plain", "bad request\n");
    }
    // The path is checked before the method, so a POST to another path gets 404 and only a POST to
    // /metrics gets 405.
    if (path != "/metrics") return response("404 Not Found", "text/plain", "not found\n");
    if (method != "GET") {
        return response("405 Method Not Allowed", "text/plain", "only GET\n");
    }
    return response("200 OK", "text/plain; version=0.0.4; charset=utf-8", render());
}

}  // namespace

// Everything runs on one strand: scrapes are rare and short.
class MetricsEndpoint::Impl : public std::enable_shared_from_this<Impl> {
  public:
    // The acceptor and the pause timer are built on the strand, so strand_ must stay declared
    // before them.
    Impl(asio::io_context& io, Render render)
        : strand_(asio::make_strand(io)),
          acceptor_(strand_),
          pause_(strand_),
          render_(std::move(render)) {}

    void start(const std::string& address, std::uint16_t port) {
        asio::error_code ec;
        asio::ip::address ip = asio::ip::make_address(address, ec);
        if (ec) throw std::runtime_error("metrics: not an IP address: " + address);
        tcp::endpoint endpoint(ip, port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(16, ec);
        if (ec) {
            throw std::runtime_error("cannot listen for metrics on " + address + ":" +
                                     std::to_string(port) + ": " + ec.message());
        }
        // Asked of the socket because port 0 lets the system choose one; port() then reports the
        // real number.
        port_ = acceptor_.local_endpoint().port();
        // Set only once listening has succeeded. After a throw above, stop() returns at once
        // instead of waiting.
        started_ = true;
        asio::post(strand_, [self = shared_from_this()] { self->accept(); });
    }

    // Blocks until the strand has run the close, so it must not be called from the strand, nor
    // from the only thread running the context: the posted work could then never run. A second
    // call does nothing, which lets the destructor follow an explicit stop().
    void stop() {
        if (!started_) return;
        started_ = false;
        std::promise<void> done;
        asio::post(strand_, [this, &done] {
            asio::error_code ignored;
            acceptor_.close(ignored);
            pause_.cancel();
            // close() only makes the pending operations finish with an error. The exchanges are
            // destroyed later, when those handlers are released, so live_ does not change during
            // this loop.
            for (Exchange* exchange : live_) exchange->close();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::uint16_t port() const { return port_; }

  private:
    struct Exchange : std::enable_shared_from_this<Exchange> {
        // Members are initialised in declaration order: timer reads the owner parameter before the
        // last member moves from it.
        Exchange(tcp::socket socket, std::shared_ptr<Impl> owner)
            : socket(std::move(socket)), timer(owner->strand_), owner(std::move(owner)) {}
        // live_ holds raw pointers, so the entry has to go with the object. This also frees the
        // place counted against kMaxExchanges.
        ~Exchange() { owner->live_.erase(this); }

        // May run more than once for an exchange, from the deadline, the end of the write or
        // stop(). Errors are ignored because the peer may already be gone.
        void close() {
            asio::error_code ignored;
            timer.cancel();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }

        tcp::socket socket;
        asio::steady_timer timer;
        std::string in;
        std::string out;
        std::shared_ptr<Impl> owner;
    };

    void accept() {
        acceptor_.async_accept(
            strand_, [self = shared_from_this()](const asio::error_code& ec, tcp::socket socket) {
                // A closed acceptor means stop() has run; returning here ends the loop and drops
                // its reference to the Impl.
                if (!self->acceptor_.is_open()) return;
                if (!ec) {
                    self->serve(std::move(socket));
                    return self->accept();
                }
                // Out of descriptors, say: try again a little later rather
                // than spin on the error.
                self->pause_.expires_after(kAcceptPause);
                self->pause_.async_wait([self](const asio::error_code& waited) {
                    // The open check is needed besides the error check: a wait that had already
                    // expired when stop() cancelled it still arrives without an error.
                    if (!waited && self->acceptor_.is_open()) self->accept();
                });
            });
    }

    void serve(tcp::socket socket) {
        // With eight exchanges live, a ninth connection is closed without an HTTP answer.
        if (live_.size() >= kMaxExchanges) {
            asio::error_code ignored;
            socket.close(ignored);
            return;
        }
        auto exchange = std::make_shared<Exchange>(std::move(socket), shared_from_this());
        live_.insert(exchange.get());
        // Armed once and not renewed, so the five seconds cover reading the request and writing
        // the answer together.
        exchange->timer.expires_after(kExchangeTimeout);
        exchange->timer.async_wait(
            [weak = std::weak_ptr<Exchange>(exchange)](const asio::error_code& ec) {
                // An error means the timer was cancelled by close(). The weak pointer keeps the
                // timer from extending the exchange's life.
                if (ec) return;
                if (auto alive = weak.lock()) alive->close();
            });
        // The read ends at the first empty line, or with not_found once 4096 bytes hold none. It
        // may take in bytes beyond that line, so only the first size bytes go to answer().
        asio::async_read_until(
            exchange->socket, asio::dynamic_buffer(exchange->in, kMaxRequestBytes), "\r\n\r\n",
            asio::bind_executor(strand_, [exchange](const asio::error_code& ec, std::size_t size) {
                if (ec) {
                    // Too long a request is told so; a closed or silent one
                    // is simply dropped.
                    if (ec != asio::error::not_found) return exchange->close();
                    exchange->out = response("431 Request Header Fields Too Large", "text/plain",
                                             "request too large\n");
                } else {
                    // Rendering happens on the strand, so a slow render holds up the other scrapes
                    // and new accepts.
                    exchange->out = answer(std::string_view(exchange->in).substr(0, size),
                                           exchange->owner->render_);
                }
                // The buffer only refers to out, which therefore lives in the exchange that the
                // handler keeps alive. Success and failure both end in a close.
                asio::async_write(
                    exchange->socket, asio::buffer(exchange->out),
                    asio::bind_executor(
                        exchange->owner->strand_,
                        [exchange](const asio::error_code&, std::size_t) { exchange->close(); }));
            }));
    }

    asio::strand<asio::io_context::executor_type> strand_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    const Render render_;
    std::uint16_t port_ = 0;
    bool started_ = false;      // the caller's thread
    std::set<Exchange*> live_;  // on the strand
};

// The Impl is shared because handlers still queued after stop() hold references to it and may
// outlive this object.
MetricsEndpoint::MetricsEndpoint(asio::io_context& io, Render render)
    : impl_(std::make_shared<Impl>(io, std::move(render))) {}

MetricsEndpoint::~MetricsEndpoint() {
    impl_->stop();
}

void MetricsEndpoint::start(const std::string& address, std::uint16_t port) {
    impl_->start(address, port);
}
void MetricsEndpoint::stop() {
    impl_->stop();
}
std::uint16_t MetricsEndpoint::port() const {
    return impl_->port();
}

}  // namespace imserver
