/*
 * Runs a small asio server on a thread of its own and lets a test drive it from outside. An
 * accepted socket becomes a Session, which handshakes first when TLS is configured; its reads feed
 * a FrameDecoder, onFrame() records each frame and runs the script for its type, and answers go
 * through the session's outbox, which writeNext() empties one write at a time. Actions are posted
 * to the I/O thread through onNewest(), which waits until they have run. Observations and scripts
 * are shared with the test's threads under mutex_; sessions stay on the I/O thread and have no
 * lock.
 */
#include "imtestpeer/TestPeer.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "imservice/FrameCodec.h"

namespace imtestpeer {
namespace {

using Tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<Tcp::socket>;

// A frame of the given version: versions 2 and 3 compress long texts.
std::string frameBytes(std::uint8_t version, std::uint32_t type, std::uint32_t sequence,
                       const std::string& body) {
    std::string bytes;
    imservice::encodeFrame(type, sequence, body, bytes, imservice::formatOf(version));
    return bytes;
}

// One accepted connection; touched only on the peer's I/O thread.
struct Session {
    explicit Session(Tcp::socket socket) : plain(std::move(socket)) {}
    explicit Session(std::unique_ptr<TlsStream> stream) : tls(std::move(stream)) {}

    Tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }
    // Both branches must give the same return type; the callers pass generic lambdas that return
    // nothing, so one body serves TCP and TLS.
    template <class Op>
    auto onStream(Op&& op) {
        if (tls) return op(*tls);
        return op(*plain);
    }
    // Several paths may close the same session, hence the flag. It ends the TCP connection
    // directly, without a TLS closing alert, and ignores errors because the client may already
    // have gone. The pending read then fails, which leads to endSession().
    void close() {
        if (closed) return;
        closed = true;
        asio::error_code ignored;
        socket().shutdown(Tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    std::optional<Tcp::socket> plain;
    std::unique_ptr<TlsStream> tls;
    imservice::FrameDecoder decoder{imservice::kMaxFrameBody};
    // While writing is true the front string is the one being written and must stay in place until
    // its write completes.
    std::deque<std::string> outbox;
    // A flood: the frame, written again each time the outbox runs empty.
    std::string floodFrame;
    std::size_t floodLeft = 0;
    // True from the first queued text until outbox and flood are used up; it keeps a second
    // async_write from starting on the stream, where the bytes of two frames could mix.
    bool writing = false;
    // Close once everything queued, a running flood included, has gone out.
    bool closeAfterFlush = false;
    bool closed = false;
};

// What one session's reads land in; shared by the read in flight.
using ReadBuffer = std::array<char, 16 * 1024>;

}  // namespace

Reply Reply::with(const immessage::AckMessage& ack, std::chrono::milliseconds delay) {
    return raw(ack.type(), ack.toJson().toString(false, true, 0), delay);
}

Reply Reply::raw(std::uint32_t type, std::string body, std::chrono::milliseconds delay) {
    Reply reply;
    reply.answer = true;
    reply.type = type;
    reply.body = std::move(body);
    reply.delay = delay;
    return reply;
}

class TestPeer::Impl {
  public:
    explicit Impl(const TlsServerOptions* tls) : acceptor_(io_) {
        // Made before the thread starts: when the files are unusable it throws while there is no
        // thread yet to join.
        if (tls != nullptr) tlsContext_ = makeContext(*tls);
        // Port 0 lets the kernel choose; the number is read back below once bound. Listening
        // starts before the constructor returns, so a client can connect right away.
        const Tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(local.protocol());
        acceptor_.set_option(Tcp::acceptor::reuse_address(true));
        acceptor_.bind(local);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        acceptNext();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Impl() {
        // Posted because the sessions and the acceptor are used on the I/O thread. A delayed
        // answer still waits out its timer before run() returns, so join() can take as long as the
        // longest delay left; its enqueue() then finds the session closed.
        asio::post(io_, [this] {
            asio::error_code ignored;
            acceptor_.close(ignored);
            for (auto& weak : sessions_) {
                if (auto session = weak.lock()) session->close();
            }
        });
        // Closing everything ends every task; run() then returns on its own.
        work_.reset();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }

    void setScript(std::uint32_t type, Script script) {
        std::lock_guard lock(mutex_);
        if (script) {
            scripts_[type] = std::move(script);
        } else {
            scripts_.erase(type);
        }
    }

    // Runs action with the newest open session on the I/O thread and waits.
    bool onNewest(std::function<void(Session&)> action) {
        // The lambda may refer to this function's locals because get() blocks until it has run. On
        // the I/O thread itself that wait would never end, which is why scripts must not come
        // here.
        std::promise<bool> done;
        std::future<bool> result = done.get_future();
        asio::post(io_, [&] {
            auto session = newest_.lock();
            if (!session || session->closed) {
                done.set_value(false);
                return;
            }
            action(*session);
            done.set_value(true);
        });
        return result.get();
    }

    void enqueue(const std::shared_ptr<Session>& session, std::string bytes) {
        if (session->closed) return;
        session->outbox.push_back(std::move(bytes));
        if (session->writing) return;
        session->writing = true;
        writeNext(session);
    }

    std::shared_ptr<Session> newest() { return newest_.lock(); }

    // I/O thread: frame goes out count times, after what is queued.
    void startFlood(const std::shared_ptr<Session>& session, std::string frame, std::size_t count) {
        // Overwrites what is left of an earlier flood. With a write in progress the flood starts
        // when the outbox runs empty; a count of 0 writes nothing.
        session->floodFrame = std::move(frame);
        session->floodLeft = count;
        if (session->writing) return;
        session->writing = true;
        writeNext(session);
    }
    std::size_t flooded() const { return flooded_.load(std::memory_order_relaxed); }

    // Observations, under mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedFrame> received_;
    int accepted_ = 0;
    int closedCount_ = 0;
    TlsSessionInfo lastTls_;
    // The newest protocol version spoken on connections accepted from now on.
    std::atomic<std::uint8_t> version_{imservice::kProtocolVersion};

  private:
    static std::unique_ptr<asio::ssl::context> makeContext(const TlsServerOptions& options) {
        auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        try {
            context->use_certificate_chain_file(options.certPath);
            context->use_private_key_file(options.keyPath, asio::ssl::context::pem);
            if (!options.clientCaPath.empty()) {
                context->load_verify_file(options.clientCaPath);
                // Without the fail flag a client that sends no certificate still gets in, while
                // one that sends an unverifiable certificate is turned away.
                context->set_verify_mode(
                    asio::ssl::verify_peer |
                    (options.requireClientCert ? asio::ssl::verify_fail_if_no_peer_cert : 0));
            }
        } catch (const std::system_error& e) {
            throw std::runtime_error(std::string("test peer TLS set-up: ") + e.what());
        }
        if (options.tls12Only) {
            SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_2_VERSION);
        }
        return context;
    }

    // Accepts connections until the acceptor closes.
    void acceptNext() {
        acceptor_.async_accept([this](const asio::error_code& ec, Tcp::socket socket) {
            if (ec) return;
            {
                std::lock_guard lock(mutex_);
                // Counted before any handshake, so a client that fails TLS shows up as both
                // accepted and closed.
                ++accepted_;
            }
            changed_.notify_all();
            serve(std::move(socket));
            acceptNext();
        });
    }

    // Runs one connection: the TLS handshake when the peer speaks TLS, then
    // reads until the connection ends.
    void serve(Tcp::socket socket) {
        if (!tlsContext_) {
            auto session = std::make_shared<Session>(std::move(socket));
            sessions_.push_back(session);
            startReading(session);
            return;
        }
        auto session =
            std::make_shared<Session>(std::make_unique<TlsStream>(std::move(socket), *tlsContext_));
        sessions_.push_back(session);
        session->tls->async_handshake(TlsStream::server,
                                      [this, session](const asio::error_code& ec) {
                                          if (ec) {
                                              endSession(session);
                                              return;
                                          }
                                          // Recorded before the first read, so a test that has
                                          // waited for a frame on this connection finds its TLS
                                          // data.
                                          recordTls(session->tls->native_handle());
                                          startReading(session);
                                      });
    }

    void startReading(const std::shared_ptr<Session>& session) {
        session->decoder.setHighestVersion(version_);
        // With TLS this happens after the handshake, so until then actions reach the connection
        // before it or return false, even though waitForConnections() has already counted the new
        // one.
        newest_ = session;
        readNext(session, std::make_shared<ReadBuffer>());
    }

    // Reached once per session, by a failed handshake or at the end of its reads, so closedCount_
    // counts a connection once. A session already closed by dropConnection() is counted here too.
    void endSession(const std::shared_ptr<Session>& session) {
        session->close();
        {
            std::lock_guard lock(mutex_);
            ++closedCount_;
        }
        changed_.notify_all();
    }

    void recordTls(SSL* ssl) {
        TlsSessionInfo info;
        info.version = SSL_get_version(ssl);
        info.cipher = SSL_get_cipher_name(ssl);
        // The get1 call adds a reference, which X509_free() gives back; the result is null when
        // the client sent no certificate.
        if (X509* cert = SSL_get1_peer_certificate(ssl)) {
            char subject[512];
            X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
            info.clientCertSubject = subject;
            X509_free(cert);
        }
        std::lock_guard lock(mutex_);
        lastTls_ = std::move(info);
    }

    // Reads until the session closes, fails or brings a malformed frame;
    // then the session ends.
    void readNext(const std::shared_ptr<Session>& session,
                  const std::shared_ptr<ReadBuffer>& buffer) {
        if (session->closed) {
            endSession(session);
            return;
        }
        session->onStream([&](auto& stream) {
            stream.async_read_some(
                asio::buffer(*buffer),
                [this, session, buffer](const asio::error_code& ec, std::size_t n) {
                    if (ec) {
                        endSession(session);
                        return;
                    }
                    const bool wellFormed =
                        session->decoder.feed(std::string_view(buffer->data(), n));
                    // Drained before the check, so complete frames ahead of the malformed part are
                    // still recorded.
                    while (auto frame = session->decoder.next()) {
                        onFrame(session, std::move(*frame));
                    }
                    if (!wellFormed) {
                        endSession(session);
                        return;
                    }
                    readNext(session, buffer);
                });
        });
    }

    void onFrame(const std::shared_ptr<Session>& session, imservice::Frame frame) {
        ReceivedFrame received{frame.type, frame.sequence, std::move(frame.body), frame.version};
        Script script;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(received);
            auto it = scripts_.find(received.type);
            // Copied so that the script runs without mutex_: it may call the observation methods,
            // and setScript() can replace it meanwhile. The frame is already recorded, so
            // waitForFrames() can return before the script has run.
            if (it != scripts_.end()) script = it->second;
        }
        changed_.notify_all();
        if (!script) return;
        Reply reply = script(received);
        if (!reply.answer) return;
        // Answered in the version the request came in.
        std::string bytes = frameBytes(received.version, reply.type, received.sequence, reply.body);
        if (reply.delay.count() <= 0) {
            enqueue(session, std::move(bytes));
            return;
        }
        // The handler holds the timer, which would otherwise be destroyed and cancelled at once.
        // Answers with different delays can overtake each other: one delayed by 50 ms goes out
        // after an undelayed one to a request that arrives 10 ms later.
        auto timer = std::make_shared<asio::steady_timer>(io_, reply.delay);
        timer->async_wait(
            [this, timer, session, bytes = std::move(bytes)](const asio::error_code&) mutable {
                enqueue(session, std::move(bytes));
            });
    }

    // Writes the outbox in order until it is empty or the session closes.
    void writeNext(const std::shared_ptr<Session>& session) {
        // The flood adds a frame only when nothing else waits, so a text queued meanwhile goes out
        // before the next flood frame. The count rises as the frame is queued, so flooded() can
        // include one whose write is still under way.
        if (session->outbox.empty() && session->floodLeft > 0 && !session->closed) {
            --session->floodLeft;
            session->outbox.push_back(session->floodFrame);
            flooded_.fetch_add(1, std::memory_order_relaxed);
        }
        if (session->outbox.empty() || session->closed) {
            session->writing = false;
            if (session->closeAfterFlush) session->close();
            return;
        }
        session->onStream([&](auto& stream) {
            // The buffer refers to the queued string without copying it; a deque's push_back
            // leaves existing elements where they are, so enqueue() may add more during the write.
            asio::async_write(stream, asio::buffer(session->outbox.front()),
                              [this, session](const asio::error_code& ec, std::size_t) {
                                  if (ec) {
                                      session->writing = false;
                                      if (session->closeAfterFlush) session->close();
                                      return;
                                  }
                                  session->outbox.pop_front();
                                  writeNext(session);
                              });
        });
    }

    asio::io_context io_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
        asio::make_work_guard(io_)};
    std::unique_ptr<asio::ssl::context> tlsContext_;
    Tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::map<std::uint32_t, Script> scripts_;       // mutex_
    std::weak_ptr<Session> newest_;                 // I/O thread
    std::vector<std::weak_ptr<Session>> sessions_;  // I/O thread
    std::thread thread_;
    std::atomic<std::size_t> flooded_{0};
};

TestPeer::TestPeer() : impl_(std::make_unique<Impl>(nullptr)) {}
TestPeer::TestPeer(const TlsServerOptions& tls) : impl_(std::make_unique<Impl>(&tls)) {}
TestPeer::~TestPeer() = default;

std::uint16_t TestPeer::port() const {
    return impl_->port();
}

void TestPeer::answer(std::uint32_t requestType, Script script) {
    impl_->setScript(requestType, std::move(script));
}

void TestPeer::answer(std::uint32_t requestType, const immessage::AckMessage& ack,
                      std::chrono::milliseconds delay) {
    Reply reply = Reply::with(ack, delay);
    impl_->setScript(requestType, [reply](const ReceivedFrame&) { return reply; });
}

void TestPeer::neverAnswer(std::uint32_t requestType) {
    impl_->setScript(requestType, nullptr);
}

bool TestPeer::push(const immessage::BaseMessage& message) {
    return pushFrame(message.type(), 0, message.toJson().toString(false, true, 0));
}

bool TestPeer::pushFrame(std::uint32_t type, std::uint32_t sequence, const std::string& body) {
    // Framed in the version set at this moment, whichever one the connection began with.
    return sendRaw(frameBytes(impl_->version_, type, sequence, body));
}

bool TestPeer::sendRaw(const std::string& bytes) {
    // enqueue() needs the shared pointer, not the reference, to keep the session alive during the
    // write; newest() gives the same session, as both run in one task on the I/O thread.
    return impl_->onNewest([&](Session&) { impl_->enqueue(impl_->newest(), bytes); });
}

bool TestPeer::flood(std::uint32_t type, const std::string& body, std::size_t count) {
    std::string frame = frameBytes(impl_->version_, type, 0, body);
    return impl_->onNewest(
        [&](Session&) { impl_->startFlood(impl_->newest(), std::move(frame), count); });
}

void TestPeer::speakVersion(std::uint8_t version) {
    impl_->version_ = version;
}

std::size_t TestPeer::flooded() const {
    return impl_->flooded();
}

bool TestPeer::sendOversizeHeader() {
    const std::uint32_t length = std::uint32_t(
        imservice::kFrameHeaderSize + imservice::kZlibPrefix + imservice::kMaxFrameBody + 1);
    std::string bytes;
    // Most significant byte first: 0x01020304 would go out as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((length >> shift) & 0xFF));
    return sendRaw(bytes);
}

bool TestPeer::dropMidFrame(const immessage::BaseMessage& message) {
    const std::string bytes =
        frameBytes(impl_->version_, message.type(), 0, message.toJson().toString(false, true, 0));
    return impl_->onNewest([&](Session& session) {
        // Set before enqueue(), so that the session closes once the half frame is written. A frame
        // of 31 bytes is cut to 15; frames queued earlier still go out whole.
        session.closeAfterFlush = true;
        impl_->enqueue(impl_->newest(), bytes.substr(0, bytes.size() / 2));
    });
}

bool TestPeer::dropConnection() {
    return impl_->onNewest([](Session& session) { session.close(); });
}

std::vector<ReceivedFrame> TestPeer::received() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->received_;
}

std::vector<std::uint32_t> TestPeer::receivedTypes() const {
    std::vector<std::uint32_t> types;
    for (const ReceivedFrame& frame : received()) types.push_back(frame.type);
    return types;
}

bool TestPeer::waitForFrames(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex_);
    // Totals run from the peer's start and are never reset: with 3 frames already received,
    // waiting for 2 returns true at once.
    return impl_->changed_.wait_for(lock, limit, [&] { return impl_->received_.size() >= count; });
}

bool TestPeer::waitForConnections(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex_);
    return impl_->changed_.wait_for(lock, limit, [&] { return impl_->accepted_ >= count; });
}

bool TestPeer::waitForClosed(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex_);
    return impl_->changed_.wait_for(lock, limit, [&] { return impl_->closedCount_ >= count; });
}

int TestPeer::connectionsAccepted() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->accepted_;
}

int TestPeer::connectionsClosed() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->closedCount_;
}

TlsSessionInfo TestPeer::lastTlsSession() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->lastTls_;
}

}  // namespace imtestpeer
