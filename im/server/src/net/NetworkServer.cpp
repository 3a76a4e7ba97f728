#include "net/NetworkServer.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CoreThread.h"
#include "ctk/wipe.h"
#include "imserver/ServerLog.h"
#include "net/Link.h"
#include "net/PreLoginPlaces.h"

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
// Frames handed to the socket in one write, at most.
constexpr std::size_t kFramesPerWrite = 64;
// Bytes read from a connection at a time.
constexpr std::size_t kReadChunk = 16384;

// Bytes written to the socket that the peer has not acknowledged.
std::size_t unacknowledgedSocketBytes(tcp::socket& socket) {
    int bytes = 0;
    if (!socket.is_open() || ::ioctl(socket.native_handle(), SIOCOUTQ, &bytes) != 0) return 0;
    return bytes > 0 ? std::size_t(bytes) : 0;
}

// Counts over all connections, kept with relaxed atomics.
struct Tally {
    std::atomic<std::int64_t> connections{0};
    std::atomic<std::int64_t> queuedBytes{0};

    static void add(std::atomic<std::int64_t>& counter, std::int64_t n) {
        counter.fetch_add(n, std::memory_order_relaxed);
    }
};

// Bytes to write and who hears that they were; counted against the
// account's memory budget until written or dropped.
struct Outgoing {
    std::string bytes;
    WriteDone done;
    MemoryBudget::Charge charge;
};

// What a parsed frame counts against its account's budget beyond its body.
constexpr std::size_t kFrameOverhead = 512;
// Turns of one connection's frames that may wait for the core thread at
// once: a client keeping a few turns in flight is read on without waiting
// for each to be taken (a round of wake-ups between the threads per turn).
constexpr int kTurnsWaiting = 4;

// The key of the budget holder of a connection of account from address.
std::string holderKey(const std::string& account, const std::string& address) {
    return account.empty() ? "@" + address : account;
}

tcp::socket& lowest(tcp::socket& socket) {
    return socket;
}
tcp::socket& lowest(TlsStream& stream) {
    return stream.next_layer();
}

class Connection;

// The connections sent something during the core thread's batch. Core
// thread only.
using DirtyList = std::vector<std::shared_ptr<Connection>>;

// What every connection offers its server, whatever its stream.
class Connection : public Link,
                   public Displaceable,
                   public std::enable_shared_from_this<Connection> {
  public:
    Connection(DirtyList& dirty, CoreThread& core, MemoryBudget& budget,
               std::shared_ptr<MemoryBudget::Holder> holder)
        : dirty_(dirty), core_(core), budget_(budget), holder_(std::move(holder)) {}

    // Core thread: queued for the end of the batch. done runs on the core
    // thread too. What would take the account past its budget by more than
    // a frame (pushes to a reader that fell behind: its own requests wait
    // at the budget), or the server past its for a heavy account, closes
    // the connection instead; what it had not received stays undelivered.
    void sendBytes(std::string bytes, WriteDone done) override {
        if (closeQueued_) {
            if (done) done(false);
            return;
        }
        const std::size_t size = bytes.size();
        const bool accountBeyond = budget_.beyond(*holder_, size, imservice::kMaxFrameBody);
        if (accountBeyond || (budget_.serverBeyond(size, 0) && budget_.heavy(*holder_))) {
            logEvent(LogLevel::Warn, "closed",
                     {{"session", connectionId()},
                      {"address", peerAddress()},
                      {"limit", accountBeyond ? "account-memory-bytes" : "server-memory-bytes"},
                      {"held", holder_->bytes()}});
            if (done) done(false);
            abandon();
            return;
        }
        markDirty();
        if (done) {
            done = [&core = core_, done = std::move(done)](bool written) {
                core.post([done, written] { done(written); });
            };
        }
        pending_.push_back(
            Outgoing{std::move(bytes), std::move(done), budget_.charge(holder_, size)});
    }
    void closeAfterFlush() override {
        if (closeQueued_) return;
        markDirty();
        closeQueued_ = true;
    }
    void answerIfDropped(std::function<std::string()> answer) override {
        markDirty();
        insteadIfDropped_.push_back(std::move(answer));
    }
    void closeIfDropped() override {
        markDirty();
        closeIfDropped_ = true;
    }
    void loginChanged(const std::string& account) override {
        if (closeQueued_) return;
        bool wasLoggedIn = loggedInTold_;
        loggedInTold_ = !account.empty();
        holder_ = budget_.holder(holderKey(account, peerAddress()));
        useHolder(holder_);
        if (!account.empty()) {
            if (!wasLoggedIn) markLoggedIn();
        } else if (wasLoggedIn && !reenterPreLogin()) {
            closeAfterFlush();  // no place for one more not logged in
        }
    }

    // Core thread: a frame the strand handed over. It waits while the
    // account has no room (and behind those already waiting), then goes to
    // the sink.
    void deliver(Session& session, InboundFrame inbound, FrameSink& sink) {
        inbound.charge.leaveCoreQueue();
        frameLeftQueue();
        if (!session.connected) return;
        if ((!waiting_ || waiting_->empty()) && budget_.hasRoom(*holder_)) {
            session.protocolVersion = inbound.frame.version;
            sink.onFrame(session, std::move(inbound));
            return;
        }
        if (!waiting_) waiting_ = std::make_unique<std::vector<InboundFrame>>();
        waiting_->push_back(std::move(inbound));
        awaitRoom(session, sink);
    }
    // Core thread: the connection closed; what waited is dropped.
    void dropWaiting() { waiting_.reset(); }
    // Core thread, at the end of the batch: what the batch sent, for
    // release() (on any thread).
    struct Handover {
        std::shared_ptr<Connection> connection;
        std::vector<Outgoing> outgoing;
        bool close = false;
        std::vector<std::function<std::string()>> instead;  // answers if dropped
        bool closeIfDropped = false;
        bool abort = false;  // close without writing what is queued
    };
    Handover takePending() {
        listed_ = false;
        Handover handover{shared_from_this(), {},    closeQueued_ && !closeFlushed_, {},
                          closeIfDropped_,    abort_};
        handover.outgoing.swap(pending_);
        handover.instead.swap(insteadIfDropped_);
        closeIfDropped_ = false;
        closeFlushed_ = closeFlushed_ || handover.close;
        return handover;
    }
    // Hands the bytes to the strand; or, with deliver false, drops them
    // and hands over the answers given for that case instead, closing the
    // connection after them where asked (see Link::answerIfDropped).
    static void release(Handover& handover, bool deliver) {
        if (deliver) {
            handover.connection->handOver(std::move(handover.outgoing), handover.close,
                                          handover.abort);
            return;
        }
        bool close = handover.close || handover.closeIfDropped;
        for (Outgoing& dropped : handover.outgoing) {
            if (!dropped.done) continue;
            close = true;
            dropped.done(false);
        }
        std::vector<Outgoing> answers;
        for (auto& answer : handover.instead) {
            std::string bytes = answer();
            if (!bytes.empty()) answers.push_back(Outgoing{std::move(bytes), nullptr, {}});
        }
        handover.connection->handOver(std::move(answers), close, handover.abort);
    }

    // Posts a close onto the connection's strand; done() runs after it.
    virtual void closeSoon(std::function<void()> done) = 0;

  protected:
    // Onto the strand: frames to write, then (with close) a close after
    // them; with abort a close at once, what was queued dropped.
    virtual void handOver(std::vector<Outgoing> outgoing, bool close, bool abort) = 0;
    virtual void markLoggedIn() = 0;
    // Core thread: the session logged out; takes a place among the
    // connections not logged in again (false: none to be had).
    virtual bool reenterPreLogin() = 0;
    // Core thread: from now on the strand counts against holder.
    virtual void useHolder(std::shared_ptr<MemoryBudget::Holder> holder) = 0;
    // Core thread: one of the strand's frames left the core thread's queue.
    virtual void frameLeftQueue() = 0;
    virtual const std::string& peerAddress() const = 0;
    virtual std::uint64_t connectionId() const = 0;

  private:
    void markDirty() {
        if (listed_) return;
        listed_ = true;
        dirty_.push_back(shared_from_this());
    }

    // What was queued is dropped and the connection closed at the end of
    // the batch, without waiting for its writes.
    void abandon() {
        for (Outgoing& dropped : pending_) {
            if (dropped.done) dropped.done(false);
        }
        pending_.clear();
        markDirty();
        closeQueued_ = true;
        abort_ = true;
    }

    // Hands on what waits once the account has room again.
    void awaitRoom(Session& session, FrameSink& sink) {
        if (awaitingRoom_) return;
        awaitingRoom_ = true;
        std::weak_ptr<Connection> weak = shared_from_this();
        budget_.whenRoom(holder_, [weak, &session, &sink, &core = core_] {
            core.post([weak, &session, &sink] {
                if (auto self = weak.lock()) self->handWaiting(session, sink);
            });
        });
    }
    void handWaiting(Session& session, FrameSink& sink) {
        awaitingRoom_ = false;
        while (waiting_ && !waiting_->empty() && session.connected) {
            if (!budget_.hasRoom(*holder_)) return awaitRoom(session, sink);
            InboundFrame next = std::move(waiting_->front());
            waiting_->erase(waiting_->begin());
            session.protocolVersion = next.frame.version;
            sink.onFrame(session, std::move(next));
        }
    }

    DirtyList& dirty_;
    CoreThread& core_;
    MemoryBudget& budget_;
    // The core thread's half: the budget it counts against, what the batch
    // sent, not yet handed over, and what was read but waits for room.
    std::shared_ptr<MemoryBudget::Holder> holder_;
    std::vector<Outgoing> pending_;
    std::unique_ptr<std::vector<InboundFrame>> waiting_;  // made when the first must wait
    bool awaitingRoom_ = false;
    std::vector<std::function<std::string()>> insteadIfDropped_;
    bool closeIfDropped_ = false;
    bool listed_ = false;
    bool closeQueued_ = false;
    bool closeFlushed_ = false;
    bool loggedInTold_ = false;

  protected:
    bool abort_ = false;  // core thread: the close drops what was queued
};

// One connection over Stream (a TCP socket or a TLS stream on one). Apart
// from the core-thread half above, it is used on its strand only. It holds
// a place in places (as from address) while not logged in.
template <class Stream>
class StreamConnection final : public Connection {
    // A plain socket is read only once it is readable, into the I/O
    // thread's stack: a connection holds no read buffer of its own (most
    // connections are idle most of the time). A TLS stream may hold
    // decrypted bytes the socket no longer shows, so it reads into a buffer
    // of its own.
    static constexpr bool kPlain = std::is_same_v<Stream, tcp::socket>;

  public:
    StreamConnection(Stream stream, FrameSink& sink, CoreThread& core, DirtyList& dirty,
                     std::uint64_t id, const NetworkSettings& settings, PreLoginPlaces& places,
                     MemoryBudget& budget, Tally& tally, std::string address)
        : Connection(dirty, core, budget, budget.holder(holderKey("", address))),
          stream_(std::move(stream)),
          idleTimer_(lowest(stream_).get_executor()),
          loginTimer_(lowest(stream_).get_executor()),
          sink_(sink),
          core_(core),
          places_(places),
          budget_(budget),
          tally_(tally),
          address_(std::move(address)),
          id_(id),
          settings_(settings),
          decoder_(settings.preLoginFrameBytes) {
        if constexpr (!kPlain) tlsBuffer_.resize(kReadChunk);
        readHolder_ = budget.holder(holderKey("", address_));
    }

    const std::string& address() const { return address_; }
    std::uint64_t id() const { return id_; }

    std::shared_ptr<StreamConnection> shared() {
        return std::static_pointer_cast<StreamConnection>(this->shared_from_this());
    }

    // From any thread.
    void start() {
        asio::post(lowest(stream_).get_executor(), [self = shared()] { self->begin(); });
    }

    // Another connection needed the place this one held, not logged in.
    void displace() override {
        // Its place went to a connection from an address with fewer waiting.
        logEvent(LogLevel::Warn, "closed",
                 {{"session", id_}, {"address", address_}, {"limit", "max-unauthenticated"}});
        closeSoon([] {});
    }

    void closeSoon(std::function<void()> done) override {
        asio::post(lowest(stream_).get_executor(), [self = shared(), done = std::move(done)] {
            self->close();
            done();
        });
    }

  protected:
    void handOver(std::vector<Outgoing> outgoing, bool close, bool abort) override {
        asio::post(lowest(stream_).get_executor(),
                   [self = shared(), outgoing = std::move(outgoing), close, abort]() mutable {
                       if (abort) {
                           self->close();
                           return;
                       }
                       for (Outgoing& one : outgoing) self->queue(std::move(one));
                       if (close) self->closeAfterWrites();
                   });
    }

    void markLoggedIn() override {
        asio::post(lowest(stream_).get_executor(), [self = shared()] {
            // Logged in: full-size frames, no deadline, no place held.
            self->authenticated_ = true;
            self->decoder_.setMaxBody(imservice::kMaxFrameBody);
            self->loginTimer_.cancel();
            self->leaveUnauthenticated();
        });
    }

    void useHolder(std::shared_ptr<MemoryBudget::Holder> holder) override {
        asio::post(lowest(stream_).get_executor(),
                   [self = shared(), holder = std::move(holder)] { self->readHolder_ = holder; });
    }

    const std::string& peerAddress() const override { return address_; }
    std::uint64_t connectionId() const override { return id_; }

    void frameLeftQueue() override {
        int left = inCore_.fetch_sub(1) - 1;
        if (left <= window() / 2 && parkedForWindow_.exchange(false)) resumeSoon();
    }

    bool reenterPreLogin() override {
        if (!places_.admit(address_, id_, shared())) return false;
        // Closed meanwhile on its strand: the place it just took goes again.
        if (gone_.load()) {
            leaveUnauthenticated();
            return true;
        }
        asio::post(lowest(stream_).get_executor(), [self = shared()] {
            // Logged out: small frames and a deadline again, as before the login.
            self->authenticated_ = false;
            self->decoder_.setMaxBody(self->settings_.preLoginFrameBytes);
            self->armLoginTimer(std::chrono::milliseconds(self->settings_.loginDeadlineMs));
        });
        return true;
    }

  private:
    void begin() {
        session_ = std::make_shared<Session>(id_, std::weak_ptr<Link>(shared()));
        session_->address = address_;
        lastActivity_ = std::chrono::steady_clock::now();
        armIdleTimer();
        armLoginTimer(std::chrono::milliseconds(settings_.loginDeadlineMs));
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = shared()](const asio::error_code& ec) {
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

    void open() {
        if (closed_) return;
        opened_ = true;
        if constexpr (kPlain) {
            asio::error_code ignored;
            stream_.non_blocking(true, ignored);
        }
        Tally::add(tally_.connections, 1);
        core_.post([this, self = shared(), session = session_] { sink_.onOpened(session); });
        readNext();
    }

    void queue(Outgoing outgoing) {
        if (closed_ || closing_ || behind_) {
            if (outgoing.done) outgoing.done(false);
            return;
        }
        if (queued_ + outgoing.bytes.size() > settings_.sendQueueBytes) {
            // The reader fell behind: what it has not received stays
            // undelivered (the callers are told), the connection goes.
            behind_ = true;
            if (outgoing.done) outgoing.done(false);
            logEvent(LogLevel::Warn, "closed",
                     {{"session", id_},
                      {"address", address_},
                      {"limit", "send-queue-bytes"},
                      {"queued", queued_}});
            close();
            return;
        }
        queued_ += outgoing.bytes.size();
        Tally::add(tally_.queuedBytes, std::int64_t(outgoing.bytes.size()));
        out_.push_back(std::move(outgoing));
        if (!writing_) writeNext();
    }

    void closeAfterWrites() {
        if (closed_) return;
        closing_ = true;
        if (!writing_) close();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        gone_.store(true);
        takeBackUnreceived();
        std::deque<Outgoing> dropped;
        dropped.swap(out_);
        Tally::add(tally_.queuedBytes, -std::int64_t(queued_));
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
            Tally::add(tally_.connections, -1);
            core_.post([this, self = shared(), session = session_] {
                session->connected = false;
                dropWaiting();
                sink_.onClosed(*session);
            });
        }
    }

    void readNext() {
        if constexpr (kPlain) {
            stream_.async_wait(
                tcp::socket::wait_read, [self = shared()](const asio::error_code& ec) {
                    if (self->closed_) return;
                    if (ec) return self->close();
                    std::array<char, kReadChunk> chunk;
                    asio::error_code error;
                    std::size_t size = self->stream_.read_some(asio::buffer(chunk), error);
                    if (error == asio::error::would_block) return self->readNext();
                    self->onRead(error, chunk.data(), size);
                });
        } else {
            stream_.async_read_some(
                asio::buffer(tlsBuffer_),
                [self = shared()](const asio::error_code& ec, std::size_t size) {
                    self->onRead(ec, self->tlsBuffer_.data(), size);
                });
        }
    }

    // bytes are wiped once the decoder has them (it wipes what it
    // consumes): they may be a login's password.
    void onRead(const asio::error_code& ec, char* bytes, std::size_t size) {
        if (closed_) return;
        if (ec) {
            close();
            return;
        }
        lastActivity_ = std::chrono::steady_clock::now();
        intact_ = decoder_.feed(std::string_view(bytes, size));
        ctk::wipeBytes(bytes, size);
        handleFrames();
    }

    // Parses up to framesPerTurn frames and hands them to the core thread,
    // then lets the other connections have their turn before going on;
    // reads again once all are handed over. Stops, without reading, while
    // window() of its frames wait for the core thread, while its
    // account (or the server) is at its memory budget, or while the core
    // thread's queue is full and one of its frames is in it; goes on once
    // that changed.
    void handleFrames() {
        for (int handled = 0; !closed_; ++handled) {
            if (handled == settings_.framesPerTurn) {
                resumeSoon();
                return;
            }
            if (!mayGoOn()) return;
            std::optional<imservice::Frame> frame = decoder_.next();
            if (!frame) break;
            InboundFrame inbound;
            inbound.frame = std::move(*frame);
            inbound.received = std::chrono::steady_clock::now();
            sink_.parse(inbound);
            inbound.charge =
                budget_.chargeFrame(readHolder_, inbound.frame.body.size() + kFrameOverhead);
            inCore_.fetch_add(1);
            core_.post([this, self = shared(), session = session_,
                        inbound = std::move(inbound)]() mutable {
                deliver(*session, std::move(inbound), sink_);
            });
        }
        if (closed_) return;
        if (!intact_) {
            // A stream with a malformed frame cannot be read any further.
            bool oversize = decoder_.error() == imservice::FrameError::Oversize;
            logEvent(LogLevel::Warn, "closed",
                     {{"session", id_},
                      {"address", address_},
                      {"limit", oversize && !authenticated_ ? "prelogin-frame-bytes" : "frame"},
                      {"error", imservice::frameErrorName(decoder_.error())}});
            close();
            return;
        }
        if (mayGoOn()) readNext();
    }

    // Frames that may wait for the core thread at once.
    int window() const { return kTurnsWaiting * settings_.framesPerTurn; }

    // What goes on reading once there is room again (unless it closed).
    std::function<void()> wakeUp() {
        return [weak = std::weak_ptr<StreamConnection>(shared())] {
            if (auto self = weak.lock()) self->resumeSoon();
        };
    }

    void resumeSoon() {
        asio::post(lowest(stream_).get_executor(), [self = shared()] {
            self->parked_ = Parked::No;
            self->handleFrames();
        });
    }

    // Whether more may be read and handed to the core thread now; when not,
    // arranges for handleFrames() once it may.
    bool mayGoOn() {
        if (inCore_.load() >= window()) {
            parked_ = Parked::Window;
            parkedForWindow_.store(true);
            // The core thread may have taken them meanwhile, before it saw the flag.
            if (inCore_.load() <= window() / 2 && parkedForWindow_.exchange(false)) {
                resumeSoon();
            }
            return false;
        }
        if (!budget_.hasRoom(*readHolder_)) {
            parked_ = readHolder_->bytes() >= std::int64_t(budget_.settings().accountBytes)
                          ? Parked::Account
                          : Parked::Server;
            budget_.whenRoom(readHolder_, wakeUp());
            return false;
        }
        if (inCore_.load() > 0 && !budget_.coreHasRoom()) {
            parked_ = Parked::Server;
            budget_.whenCoreRoom(wakeUp());
            return false;
        }
        return true;
    }

    void leaveUnauthenticated() { places_.release(address_, id_); }

    void armLoginTimer(std::chrono::milliseconds deadline) {
        loginTimer_.expires_after(deadline);
        loginTimer_.async_wait([self = shared()](const asio::error_code& ec) {
            if (ec || self->closed_ || self->authenticated_) return;
            logEvent(LogLevel::Warn, "closed",
                     {{"session", self->id_},
                      {"address", self->address_},
                      {"limit", "login-deadline-ms"}});
            self->close();
        });
    }

    // Writes the queued frames, several at once.
    void writeNext() {
        if (out_.empty()) {
            writing_ = false;
            if (closing_) close();
            return;
        }
        writing_ = true;
        std::size_t count = std::min(out_.size(), kFramesPerWrite);
        buffers_.clear();
        for (std::size_t i = 0; i < count; ++i) buffers_.push_back(asio::buffer(out_[i].bytes));
        asio::async_write(
            stream_, buffers_, [self = shared(), count](const asio::error_code& ec, std::size_t) {
                if (self->closed_) return;
                if (ec) {
                    self->close();
                    return;
                }
                self->lastActivity_ = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < count && !self->out_.empty(); ++i) {
                    Outgoing written = std::move(self->out_.front());
                    self->out_.pop_front();
                    self->queued_ -= written.bytes.size();
                    Tally::add(self->tally_.queuedBytes, -std::int64_t(written.bytes.size()));
                    if (written.done) written.done(true);
                    self->keepWritten(written.bytes.size(), std::move(written.done));
                }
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

    // A connection not read for others' sake (the server's budget, the core
    // thread's queue, its frames in it) is not idle; one whose own account
    // is at its budget is, unless what it is sent goes out.
    void armIdleTimer() {
        idleTimer_.expires_after(std::chrono::milliseconds(settings_.heartbeatPeriodMs));
        idleTimer_.async_wait([self = shared()](const asio::error_code& ec) {
            if (ec || self->closed_) return;
            if (self->parked_ == Parked::Server || self->parked_ == Parked::Window) {
                self->lastActivity_ = std::chrono::steady_clock::now();
            }
            if (std::chrono::steady_clock::now() - self->lastActivity_ >=
                3 * std::chrono::milliseconds(self->settings_.heartbeatPeriodMs)) {
                logEvent(LogLevel::Info, "closed",
                         {{"session", self->id_},
                          {"address", self->address_},
                          {"limit", "heartbeat-ms"}});
                self->close();
                return;
            }
            self->armIdleTimer();
        });
    }

    struct Written {
        std::size_t bytes;
        WriteDone done;
    };

    Stream stream_;
    asio::steady_timer idleTimer_;
    asio::steady_timer loginTimer_;
    FrameSink& sink_;
    CoreThread& core_;
    PreLoginPlaces& places_;
    MemoryBudget& budget_;
    Tally& tally_;
    const std::string address_;
    // Strand only: the budget the connection's reads count against.
    std::shared_ptr<MemoryBudget::Holder> readHolder_;
    // Frames handed to the core thread and not yet taken off its queue;
    // set (by the strand) when reading waits for them to go down.
    std::atomic<int> inCore_{0};
    std::atomic<bool> parkedForWindow_{false};
    // Strand only: why the connection is not read now.
    enum class Parked { No, Window, Account, Server };
    Parked parked_ = Parked::No;
    bool authenticated_ = false;
    std::atomic<bool> gone_{false};  // closed: set on the strand, read by the core thread
    const std::uint64_t id_;
    // The server's, shared by every connection (a connection is small).
    const NetworkSettings& settings_;
    std::shared_ptr<Session> session_;
    imservice::FrameDecoder decoder_;
    bool intact_ = true;
    std::vector<char> tlsBuffer_;  // TLS only
    std::deque<Outgoing> out_;
    std::vector<asio::const_buffer> buffers_;  // of the write under way
    std::deque<Written> unacknowledged_;       // the last written frames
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
    Impl(NetworkSettings settings, FrameSink& sink, CoreThread& core, MemoryBudget& budget)
        : settings_(std::move(settings)),
          sink_(sink),
          core_(core),
          budget_(budget),
          acceptor_(asio::make_strand(io_)),
          acceptPause_(acceptor_.get_executor()),
          places_(settings_.maxUnauthenticated, settings_.maxUnauthenticatedPerAddress) {}

    void start() {
        bool useTls = !settings_.tlsCertFile.empty() && !settings_.tlsKeyFile.empty();
        if (useTls) tls_ = loadTls();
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
        asio::post(acceptor_.get_executor(), [this] { accept(); });
        // The threads run until stop(), even when no connection is open.
        work_.emplace(io_.get_executor());
        int threads = settings_.ioThreads < 1 ? 1 : settings_.ioThreads;
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    void stop() {
        if (threads_.empty()) return;
        std::promise<void> closed;
        asio::post(acceptor_.get_executor(), [this, &closed] {
            asio::error_code ignored;
            acceptor_.close(ignored);
            acceptPause_.cancel();
            closed.set_value();
        });
        closed.get_future().wait();
        std::vector<std::shared_ptr<Connection>> live;
        {
            std::lock_guard<std::mutex> lock(linksMutex_);
            for (auto& weak : links_) {
                if (auto link = weak.lock()) live.push_back(std::move(link));
            }
            links_.clear();
        }
        std::latch closing(std::ptrdiff_t(live.size()));
        for (auto& link : live) link->closeSoon([&closing] { closing.count_down(); });
        closing.wait();
        live.clear();
        work_.reset();
        io_.stop();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    OutboundBatch takeBatch() {
        if (dirty_.empty()) return nullptr;
        DirtyList dirty;
        dirty.swap(dirty_);
        auto handovers = std::make_shared<std::vector<Connection::Handover>>();
        handovers->reserve(dirty.size());
        for (auto& connection : dirty) handovers->push_back(connection->takePending());
        return [handovers](bool deliver) {
            for (auto& handover : *handovers) Connection::release(handover, deliver);
            handovers->clear();
        };
    }

    std::uint16_t port() const { return port_; }

    // The certificate and key read again; the acceptor's strand swaps them
    // in, so a connection is made with the old or the new ones, whole.
    void reloadTls() {
        if (!useTls_) return;
        std::shared_ptr<asio::ssl::context> fresh;
        try {
            fresh = loadTls();
        } catch (const std::runtime_error& error) {
            logEvent(LogLevel::Error, "tls-reload-failed", {{"error", error.what()}});
            return;
        }
        asio::post(acceptor_.get_executor(),
                   [this, fresh = std::move(fresh)]() mutable { tls_ = std::move(fresh); });
        logEvent(LogLevel::Info, "tls-reloaded", {{"tls-cert", settings_.tlsCertFile}});
    }

    NetworkLoad load() const {
        auto read = [](const std::atomic<std::int64_t>& counter) {
            return std::uint64_t(
                std::max<std::int64_t>(0, counter.load(std::memory_order_relaxed)));
        };
        return NetworkLoad{read(tally_.connections), std::uint64_t(places_.total()),
                           budget_.coreFrames(), read(tally_.queuedBytes)};
    }

    asio::io_context& context() { return io_; }

  private:
    std::shared_ptr<asio::ssl::context> loadTls() const {
        auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        asio::error_code ec;
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        tls->use_certificate_chain_file(settings_.tlsCertFile, ec);
        if (ec) throw std::runtime_error("cannot load certificate " + settings_.tlsCertFile);
        tls->use_private_key_file(settings_.tlsKeyFile, asio::ssl::context::pem, ec);
        if (ec) throw std::runtime_error("cannot load private key " + settings_.tlsKeyFile);
        return tls;
    }

    void accept() {
        acceptor_.async_accept(
            asio::make_strand(io_), [this](const asio::error_code& ec, tcp::socket socket) {
                if (!acceptor_.is_open()) return;
                if (ec) {
                    if (ec == asio::error::operation_aborted) return;
                    // Out of descriptors (or another passing fault): try
                    // again a little later instead of spinning on the error.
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
                std::uint64_t id = ++nextId_;
                if (useTls_) {
                    launch(std::make_shared<StreamConnection<TlsStream>>(
                        TlsStream(std::move(socket), *tls_), sink_, core_, dirty_, id, settings_,
                        places_, budget_, tally_, address));
                } else {
                    launch(std::make_shared<StreamConnection<tcp::socket>>(
                        std::move(socket), sink_, core_, dirty_, id, settings_, places_, budget_,
                        tally_, address));
                }
                accept();
            });
    }

    // Starts a connection that found a place among those not logged in;
    // one that found none is closed at once.
    template <class C>
    void launch(const std::shared_ptr<C>& connection) {
        if (!places_.admit(connection->address(), connection->id(), connection)) {
            logEvent(
                LogLevel::Warn, "refused",
                {{"address", connection->address()}, {"limit", "max-unauthenticated-per-address"}});
            return;
        }
        {
            std::lock_guard<std::mutex> lock(linksMutex_);
            // Drop the entries of connections that are gone before adding.
            std::erase_if(links_,
                          [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
            links_.push_back(connection);
        }
        connection->start();
    }

    NetworkSettings settings_;
    FrameSink& sink_;
    CoreThread& core_;
    MemoryBudget& budget_;
    asio::io_context io_;
    tcp::acceptor acceptor_;          // on its own strand
    asio::steady_timer acceptPause_;  // on the acceptor's strand
    PreLoginPlaces places_;
    Tally tally_;
    // The certificate and key new connections use (a connection keeps its
    // own reference to them); on the acceptor's strand once started.
    std::shared_ptr<asio::ssl::context> tls_;
    bool useTls_ = false;
    std::uint16_t port_ = 0;
    std::uint64_t nextId_ = 0;  // acceptor strand only
    std::mutex linksMutex_;
    std::vector<std::weak_ptr<Connection>> links_;  // guarded by linksMutex_
    DirtyList dirty_;                               // core thread only
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

NetworkServer::NetworkServer(NetworkSettings settings, FrameSink& sink, CoreThread& core,
                             MemoryBudget& budget)
    : impl_(std::make_unique<Impl>(std::move(settings), sink, core, budget)) {}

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
OutboundBatch NetworkServer::takeBatch() {
    return impl_->takeBatch();
}
NetworkLoad NetworkServer::load() const {
    return impl_->load();
}
asio::io_context& NetworkServer::context() {
    return impl_->context();
}
void NetworkServer::reloadTls() {
    impl_->reloadTls();
}

}  // namespace imserver
