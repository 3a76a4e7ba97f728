#include "net/NetworkServer.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "net/Link.h"

namespace imserver {

namespace {

using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// How long the listener waits after a failed accept (such as running out
// of descriptors) before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Written frames remembered for takeBackUnreceived: more than a socket's
// send buffer holds.
constexpr std::size_t kKeepWrittenBytes = 8u << 20;

// Bytes written to the socket that the peer has not acknowledged.
std::size_t unacknowledgedSocketBytes(tcp::socket& socket) {
    int bytes = 0;
    if (!socket.is_open() || ::ioctl(socket.native_handle(), SIOCOUTQ, &bytes) != 0) return 0;
    return bytes > 0 ? std::size_t(bytes) : 0;
}

tcp::socket& lowest(tcp::socket& socket) {
    return socket;
}
tcp::socket& lowest(TlsStream& stream) {
    return stream.next_layer();
}

// The connections that have not logged in yet, in total and per source
// address. I/O thread only.
class Unauthenticated {
  public:
    Unauthenticated(int maxTotal, int maxPerAddress)
        : maxTotal_(maxTotal), maxPerAddress_(maxPerAddress) {}

    // Counts one more from address; false (nothing counted) when either
    // cap is reached.
    bool admit(const std::string& address) {
        int& fromAddress = perAddress_[address];
        if (total_ >= maxTotal_ || fromAddress >= maxPerAddress_) {
            if (fromAddress == 0) perAddress_.erase(address);
            return false;
        }
        ++fromAddress;
        ++total_;
        return true;
    }
    void release(const std::string& address) {
        auto it = perAddress_.find(address);
        if (it == perAddress_.end()) return;
        --total_;
        if (--it->second == 0) perAddress_.erase(it);
    }

  private:
    const int maxTotal_;
    const int maxPerAddress_;
    int total_ = 0;
    std::unordered_map<std::string, int> perAddress_;
};

// One connection over Stream (a TCP socket or a TLS stream on one).
template <class Stream>
class Connection final : public Link, public std::enable_shared_from_this<Connection<Stream>> {
  public:
    // Counted in unauthenticated (as from address) until it logs in.
    Connection(Stream stream, FrameSink& sink, std::uint64_t id, const NetworkSettings& settings,
               Unauthenticated& unauthenticated, std::string address)
        : stream_(std::move(stream)),
          idleTimer_(lowest(stream_).get_executor()),
          loginTimer_(lowest(stream_).get_executor()),
          sink_(sink),
          unauthenticated_(unauthenticated),
          address_(std::move(address)),
          id_(id),
          heartbeatPeriod_(settings.heartbeatPeriodMs),
          maxQueued_(settings.sendQueueBytes),
          framesPerTurn_(settings.framesPerTurn),
          loginDeadlineMs_(settings.loginDeadlineMs),
          decoder_(settings.preLoginFrameBytes) {}

    void start() {
        session_ = std::make_shared<Session>(id_, this->weak_from_this());
        session_->address = address_;
        lastActivity_ = std::chrono::steady_clock::now();
        armIdleTimer();
        armLoginTimer(std::chrono::milliseconds(loginDeadlineMs_));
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

    void sendBytes(std::string bytes, WriteDone done) override {
        if (closed_ || closing_ || behind_) {
            if (done) done(false);
            return;
        }
        if (queued_ + bytes.size() > maxQueued_) {
            // The reader fell behind: what it has not received stays
            // undelivered (the callers are told), the connection goes.
            behind_ = true;
            if (done) done(false);
            std::fprintf(stderr, "imserver: session %llu closed: %zu bytes waiting to be sent\n",
                         static_cast<unsigned long long>(id_), queued_);
            asio::post(lowest(stream_).get_executor(),
                       [self = this->shared_from_this()] { self->close(); });
            return;
        }
        queued_ += bytes.size();
        out_.push_back(Outgoing{std::move(bytes), std::move(done)});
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
        takeBackUnreceived();
        std::deque<Outgoing> dropped;
        dropped.swap(out_);
        queued_ = 0;
        for (Outgoing& outgoing : dropped) {
            if (outgoing.done) outgoing.done(false);
        }
        idleTimer_.cancel();
        loginTimer_.cancel();
        leaveUnauthenticated();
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
        intact_ = decoder_.feed(std::string_view(buffer_.data(), size));
        handleFrames();
    }

    // Handles up to framesPerTurn_ frames, then lets the other connections
    // have their turn before going on; reads again once all are handled.
    void handleFrames() {
        for (int handled = 0; !closed_; ++handled) {
            std::optional<imservice::Frame> frame =
                held_ ? std::exchange(held_, std::nullopt) : decoder_.next();
            if (!frame) break;
            if (handled == framesPerTurn_) {
                held_ = std::move(frame);
                asio::post(lowest(stream_).get_executor(),
                           [self = this->shared_from_this()] { self->handleFrames(); });
                return;
            }
            sink_.onFrame(*session_, std::move(*frame));
            if (session_->loggedIn() && !authenticated_) {
                // Logged in: full-size frames, no deadline, no longer counted.
                authenticated_ = true;
                decoder_.setMaxBody(imservice::kMaxFrameBody);
                loginTimer_.cancel();
                leaveUnauthenticated();
            }
        }
        if (closed_) return;
        if (!intact_) {
            // A stream with a malformed frame cannot be read any further.
            close();
            return;
        }
        readNext();
    }

    void leaveUnauthenticated() {
        if (counted_) unauthenticated_.release(address_);
        counted_ = false;
    }

    void armLoginTimer(std::chrono::milliseconds deadline) {
        loginTimer_.expires_after(deadline);
        loginTimer_.async_wait([self = this->shared_from_this()](const asio::error_code& ec) {
            if (ec || self->closed_ || self->authenticated_) return;
            std::fprintf(stderr, "imserver: session %llu closed: no login in time\n",
                         static_cast<unsigned long long>(self->id_));
            self->close();
        });
    }

    void writeNext() {
        if (out_.empty()) {
            writing_ = false;
            if (closing_) close();
            return;
        }
        writing_ = true;
        asio::async_write(
            stream_, asio::buffer(out_.front().bytes),
            [self = this->shared_from_this()](const asio::error_code& ec, std::size_t) {
                if (self->closed_) return;
                if (ec) {
                    self->close();
                    return;
                }
                Outgoing written = std::move(self->out_.front());
                self->out_.pop_front();
                self->queued_ -= written.bytes.size();
                if (written.done) written.done(true);
                self->keepWritten(written.bytes.size(), std::move(written.done));
                if (!self->closed_) self->writeNext();
            });
    }

    // Written frames stay listed (their sizes and callbacks) while their
    // bytes may still sit in the socket's send buffer.
    void keepWritten(std::size_t bytes, WriteDone done) {
        unacknowledged_.push_back(Written{bytes, std::move(done)});
        unacknowledgedBytes_ += bytes;
        while (unacknowledgedBytes_ - unacknowledged_.front().bytes >= kKeepWrittenBytes) {
            unacknowledgedBytes_ -= unacknowledged_.front().bytes;
            unacknowledged_.pop_front();
        }
    }

    // At the close: the frames whose bytes the peer has not acknowledged
    // yet are told they did not arrive after all.
    void takeBackUnreceived() {
        std::size_t unreceived = unacknowledgedSocketBytes(lowest(stream_));
        while (unreceived > 0 && !unacknowledged_.empty()) {
            Written& last = unacknowledged_.back();
            if (last.done) last.done(false);
            unreceived -= std::min(unreceived, last.bytes);
            unacknowledged_.pop_back();
        }
        unacknowledged_.clear();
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

    struct Outgoing {
        std::string bytes;
        WriteDone done;
    };
    struct Written {
        std::size_t bytes;
        WriteDone done;
    };

    Stream stream_;
    asio::steady_timer idleTimer_;
    asio::steady_timer loginTimer_;
    FrameSink& sink_;
    Unauthenticated& unauthenticated_;
    const std::string address_;
    bool counted_ = true;  // in unauthenticated_
    bool authenticated_ = false;
    const std::uint64_t id_;
    const std::chrono::milliseconds heartbeatPeriod_;
    const std::size_t maxQueued_;
    const int framesPerTurn_;
    const int loginDeadlineMs_;
    std::shared_ptr<Session> session_;
    imservice::FrameDecoder decoder_;
    std::optional<imservice::Frame> held_;  // the next frame, waiting for its turn
    bool intact_ = true;
    std::array<char, 16384> buffer_{};
    std::deque<Outgoing> out_;
    std::deque<Written> unacknowledged_;  // the last written frames
    std::size_t unacknowledgedBytes_ = 0;
    std::size_t queued_ = 0;  // bytes in out_
    bool behind_ = false;     // the queue overflowed; closing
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
          acceptPause_(io_),
          unauthenticated_(settings_.maxUnauthenticated, settings_.maxUnauthenticatedPerAddress),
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
            acceptPause_.cancel();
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
                // Out of descriptors (or another passing fault): try again
                // a little later instead of spinning on the same error.
                acceptPause_.expires_after(kAcceptPause);
                acceptPause_.async_wait([this](const asio::error_code& waited) {
                    if (!waited) accept();
                });
                return;
            }
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            tcp::endpoint peer = socket.remote_endpoint(ignored);
            std::string address = peer.address().to_string();
            if (!unauthenticated_.admit(address)) {
                std::fprintf(stderr,
                             "imserver: refused a connection from %s: too many not "
                             "logged in\n",
                             address.c_str());
                socket.close(ignored);
                accept();
                return;
            }
            std::uint64_t id = ++nextId_;
            if (useTls_) {
                auto connection = std::make_shared<Connection<TlsStream>>(
                    TlsStream(std::move(socket), tls_), sink_, id, settings_, unauthenticated_,
                    address);
                track(connection);
                connection->start();
            } else {
                auto connection = std::make_shared<Connection<tcp::socket>>(
                    std::move(socket), sink_, id, settings_, unauthenticated_, address);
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
    asio::steady_timer acceptPause_;
    Unauthenticated unauthenticated_;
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
