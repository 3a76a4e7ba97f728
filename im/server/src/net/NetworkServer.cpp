#include "net/NetworkServer.h"

#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include "net/Link.h"

namespace imserver {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

tcp::socket& lowest(tcp::socket& socket) {
    return socket;
}
tcp::socket& lowest(TlsStream& stream) {
    return stream.next_layer();
}

// One connection over Stream (a TCP socket or a TLS stream on one).
template <class Stream>
class Connection final : public Link, public std::enable_shared_from_this<Connection<Stream>> {
  public:
    Connection(Stream stream, FrameSink& sink, std::uint64_t id, int heartbeatPeriodMs)
        : stream_(std::move(stream)),
          idleTimer_(lowest(stream_).get_executor()),
          sink_(sink),
          id_(id),
          heartbeatPeriod_(heartbeatPeriodMs) {}

    void start() {
        session_ = std::make_shared<Session>(id_, this->weak_from_this());
        lastActivity_ = std::chrono::steady_clock::now();
        armIdleTimer();
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](const asio::error_code& ec) {
                                        if (ec) {
                                            self->close();
                                            return;
                                        }
                                        self->open();
                                    });
        } else {
            open();
        }
    }

    void sendBytes(std::string bytes) override {
        if (closed_ || closing_) return;
        out_.push_back(std::move(bytes));
        if (!writing_) writeNext();
    }

    void closeAfterFlush() override {
        if (closed_) return;
        closing_ = true;
        if (!writing_) close();
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        out_.clear();
        idleTimer_.cancel();
        asio::error_code ignored;
        lowest(stream_).shutdown(tcp::socket::shutdown_both, ignored);
        lowest(stream_).close(ignored);
        if (opened_) {
            session_->connected = false;
            sink_.onClosed(*session_);
        }
    }

  private:
    void open() {
        if (closed_) return;
        opened_ = true;
        sink_.onOpened(session_);
        readNext();
    }

    void readNext() {
        stream_.async_read_some(
            asio::buffer(buffer_),
            [self = this->shared_from_this()](const asio::error_code& ec, std::size_t size) {
                self->onRead(ec, size);
            });
    }

    void onRead(const asio::error_code& ec, std::size_t size) {
        if (closed_) return;
        if (ec) {
            close();
            return;
        }
        lastActivity_ = std::chrono::steady_clock::now();
        bool intact = decoder_.feed(std::string_view(buffer_.data(), size));
        while (auto frame = decoder_.next()) {
            if (closed_) return;
            sink_.onFrame(*session_, std::move(*frame));
        }
        if (!intact) {
            // A stream with a malformed frame cannot be read any further.
            close();
            return;
        }
        if (!closed_) readNext();
    }

    void writeNext() {
        if (out_.empty()) {
            writing_ = false;
            if (closing_) close();
            return;
        }
        writing_ = true;
        asio::async_write(
            stream_, asio::buffer(out_.front()),
            [self = this->shared_from_this()](const asio::error_code& ec, std::size_t) {
                if (self->closed_) return;
                if (ec) {
                    self->close();
                    return;
                }
                self->out_.pop_front();
                self->writeNext();
            });
    }

    void armIdleTimer() {
        idleTimer_.expires_after(heartbeatPeriod_);
        idleTimer_.async_wait([self = this->shared_from_this()](const asio::error_code& ec) {
            if (ec || self->closed_) return;
            if (std::chrono::steady_clock::now() - self->lastActivity_ >=
                3 * self->heartbeatPeriod_) {
                self->close();
                return;
            }
            self->armIdleTimer();
        });
    }

    Stream stream_;
    asio::steady_timer idleTimer_;
    FrameSink& sink_;
    const std::uint64_t id_;
    const std::chrono::milliseconds heartbeatPeriod_;
    std::shared_ptr<Session> session_;
    imservice::FrameDecoder decoder_;
    std::array<char, 16384> buffer_{};
    std::deque<std::string> out_;
    std::chrono::steady_clock::time_point lastActivity_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool opened_ = false;
};

}  // namespace

class NetworkServer::Impl {
  public:
    Impl(NetworkSettings settings, FrameSink& sink)
        : settings_(std::move(settings)),
          sink_(sink),
          acceptor_(io_),
          tls_(asio::ssl::context::tls_server) {}

    void start() {
        bool useTls = !settings_.tlsCertFile.empty() && !settings_.tlsKeyFile.empty();
        if (useTls) {
            asio::error_code ec;
            tls_.set_options(asio::ssl::context::default_workarounds |
                             asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
            tls_.use_certificate_chain_file(settings_.tlsCertFile, ec);
            if (ec) throw std::runtime_error("cannot load certificate " + settings_.tlsCertFile);
            tls_.use_private_key_file(settings_.tlsKeyFile, asio::ssl::context::pem, ec);
            if (ec) throw std::runtime_error("cannot load private key " + settings_.tlsKeyFile);
        }
        asio::error_code ec;
        asio::ip::address address = asio::ip::make_address(settings_.address, ec);
        if (ec) throw std::runtime_error("not an IP address: " + settings_.address);
        tcp::endpoint endpoint(address, settings_.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            throw std::runtime_error("cannot listen on " + settings_.address + ":" +
                                     std::to_string(settings_.port) + ": " + ec.message());
        }
        port_ = acceptor_.local_endpoint().port();
        useTls_ = useTls;
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    void stop() {
        if (!thread_.joinable()) return;
        asio::post(io_, [this] {
            asio::error_code ignored;
            acceptor_.close(ignored);
            for (auto& weak : links_) {
                if (auto link = weak.lock()) link->close();
            }
            links_.clear();
            io_.stop();
        });
        thread_.join();
    }

    void runOnIoThread(const std::function<void()>& f) {
        if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) {
            f();
            return;
        }
        std::promise<void> done;
        asio::post(io_, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    void runLater(int delayMs, std::function<void()> f) {
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(delayMs));
        timer->async_wait([timer, f = std::move(f)](const asio::error_code& ec) {
            if (!ec) f();
        });
    }

    std::uint16_t port() const { return port_; }

  private:
    void accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            if (ec) {
                if (ec == asio::error::operation_aborted) return;
                accept();
                return;
            }
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::uint64_t id = ++nextId_;
            if (useTls_) {
                auto connection = std::make_shared<Connection<TlsStream>>(
                    TlsStream(std::move(socket), tls_), sink_, id, settings_.heartbeatPeriodMs);
                track(connection);
                connection->start();
            } else {
                auto connection = std::make_shared<Connection<tcp::socket>>(
                    std::move(socket), sink_, id, settings_.heartbeatPeriodMs);
                track(connection);
                connection->start();
            }
            accept();
        });
    }

    void track(const std::shared_ptr<Link>& link) {
        // Drop the entries of connections that are gone before adding.
        std::erase_if(links_, [](const std::weak_ptr<Link>& weak) { return weak.expired(); });
        links_.push_back(link);
    }

    NetworkSettings settings_;
    FrameSink& sink_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::ssl::context tls_;
    bool useTls_ = false;
    std::uint16_t port_ = 0;
    std::uint64_t nextId_ = 0;
    std::vector<std::weak_ptr<Link>> links_;
    std::thread thread_;
};

NetworkServer::NetworkServer(NetworkSettings settings, FrameSink& sink)
    : impl_(std::make_unique<Impl>(std::move(settings), sink)) {}

NetworkServer::~NetworkServer() {
    stop();
}

void NetworkServer::start() {
    impl_->start();
}
void NetworkServer::stop() {
    impl_->stop();
}
std::uint16_t NetworkServer::port() const {
    return impl_->port();
}
void NetworkServer::runOnIoThread(const std::function<void()>& f) {
    impl_->runOnIoThread(f);
}
void NetworkServer::runLater(int delayMs, std::function<void()> f) {
    impl_->runLater(delayMs, std::move(f));
}

}  // namespace imserver
