// The network backend: one I/O thread reads every connection and runs
// connects and closes; callers' threads encode frames, write them and wait;
// the delivery thread hands incoming messages to the receiver.
//
// Shared state (the connection in use, the waiting requests, the connect in
// progress) is guarded by Impl::mutex_, and so is a Link's write side (its
// outbox, whether a write is in progress, whether it is closed). A frame on
// a plain TCP connection is written by the caller's thread itself when no
// other write is in progress, which spares the request a hop to the I/O
// thread; whatever the socket does not take at once, and every frame on a TLS
// connection (whose stream only the I/O thread may drive), is written by the
// I/O thread in order. A Link's decoder and reads are the I/O thread's alone.
#include "imservice/NetworkBackend.h"

#include <array>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Connector.h"
#include "DeliveryQueue.h"
#include "Link.h"
#include "ServiceLog.h"
#include "SocketWrite.h"
#include "TlsSetup.h"
#include "ctk/wipe.h"
#include "immessage/Notifications.h"
#include "immessage/Registry.h"
#include "immessage/Session.h"
#include "imservice/BodyDecoder.h"
#include "imservice/FrameCodec.h"
#include "imservice/HostBacklog.h"

namespace imservice {
namespace {

using immessage::LogLevel;

// A request waiting for its answer. Guarded by the backend's mutex, except
// `settled`.
struct Waiter {
    const Link* link = nullptr;
    bool done = false;
    bool answered = false;
    Frame answer;
    std::condition_variable wake;
    // Set with done, for a caller that watches for its answer without the
    // lock before it goes to sleep.
    std::atomic<bool> settled{false};

    // Sets done; the caller then wakes the waiter.
    void settle() {
        done = true;
        settled.store(true, std::memory_order_release);
    }
    void finish() {
        settle();
        wake.notify_all();
    }
};

// A caller of SendAndWait watches for its answer for a short while before it
// sleeps on its condition variable: over a fast network the answer comes
// within that time, and the caller then needs no wake-up from the I/O thread
// (a futex wake and a trip through the scheduler). Where answers take longer
// (a distant server, a machine with more busy threads than processors) the
// watch only burns processor time the others need, so it stops once it has
// missed several times in a row; one request in kWatchProbe still watches,
// to notice when answers are fast again.
class AnswerWatch {
  public:
    void watch(const Waiter& waiter) {
        const int trust = trust_.load(std::memory_order_relaxed);
        if (trust <= 0 && probes_.fetch_add(1, std::memory_order_relaxed) % kWatchProbe != 0)
            return;
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + kWatchTime;
        while (!waiter.settled.load(std::memory_order_acquire)) {
            if (Clock::now() >= until) {
                if (trust > 0) trust_.store(trust - 1, std::memory_order_relaxed);
                return;
            }
        }
        trust_.store(kTrust, std::memory_order_relaxed);
    }

  private:
    static constexpr auto kWatchTime = std::chrono::microseconds(50);
    static constexpr int kTrust = 4;  // misses in a row before watching stops
    static constexpr std::uint32_t kWatchProbe = 32;

    // A hint shared by all callers: relaxed, and a lost update only shifts
    // when watching starts or stops.
    std::atomic<int> trust_{kTrust};
    std::atomic<std::uint32_t> probes_{0};
};

// A connect in progress, as its caller sees it.
struct ConnectAttempt {
    bool done = false;
    bool connected = false;
    std::uint64_t link = 0;  // the connection it opened
    ConnectError error = ConnectError::None;
    std::condition_variable wake;
};

// "90 s", or "600 ms" for a limit of no whole seconds.
std::string durationText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// What one connection's reads land in; shared by the read in flight.
using ReadBuffer = std::array<char, 16 * 1024>;

// How often a connection whose reading waits for the host looks again.
constexpr auto kBacklogPoll = std::chrono::milliseconds(2);

}  // namespace

class NetworkBackend::Impl {
  public:
    ~Impl() { shutdown(); }

    bool startup();
    void shutdown();
    bool send(const immessage::BaseMessage& message);
    bool sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                     int timeoutSeconds);
    bool connect(const immessage::ConnectArg& arg, immessage::ConnectAck& ack, int timeoutSeconds);
    bool connected() {
        std::lock_guard lock(mutex_);
        return current_ && current_->open;
    }
    void setSilenceLimit(std::chrono::milliseconds limit);
    std::string lastConnectFailure() {
        std::lock_guard lock(mutex_);
        return lastConnectFailure_;
    }

    // Runs between startup and shutdown only, like the I/O thread: no thread
    // of the backend outlives shutdown.
    DeliveryQueue delivery{DeliveryQueue::Start::Later};

  private:
    // Caller threads.
    bool encode(const immessage::BaseMessage& message, std::uint32_t sequence, std::string& frame);
    bool decodeAnswer(const Frame& answer, const immessage::BaseMessage& request,
                      immessage::AckMessage& ack);
    std::uint32_t nextSequence();
    void reportTls(TlsState state, std::int32_t code, const std::string& detail);
    void noteConnectFailure(const std::string& detail);
    // mutex_ held.
    void dropCurrentLocked(const char* reason);
    void failWaitersLocked(const Link* link);

    // I/O thread.
    void runConnect(const std::shared_ptr<ConnectAttempt>& attempt, ConnectPlan plan);
    void onConnectDone(const std::shared_ptr<ConnectAttempt>& attempt, ConnectOutcome outcome);
    void finishConnect(const std::shared_ptr<ConnectAttempt>& attempt, ConnectError error,
                       const std::string& detail);
    bool installLink(const std::shared_ptr<ConnectAttempt>& attempt,
                     const std::shared_ptr<Link>& link);
    void readNext(const std::shared_ptr<Link>& link, const std::shared_ptr<ReadBuffer>& buffer);
    // Arms the link's silence timer for the limit in force (cancels it at 0).
    void watchSilence(const std::shared_ptr<Link>& link);
    void checkSilence(const std::shared_ptr<Link>& link);
    // Bytes of received messages and of texts made from them that the host
    // has not taken yet.
    std::size_t bytesWaitingForHost();
    bool onBytes(const std::shared_ptr<Link>& link, std::string_view bytes);
    void onFrame(const std::shared_ptr<Link>& link, Frame frame);
    void writeNext(const std::shared_ptr<Link>& link);

    // Any thread, mutex_ held: frame goes out on link after every frame
    // handed over before it.
    void transmitLocked(const std::shared_ptr<Link>& link, std::string frame);
    void closeLink(const std::shared_ptr<Link>& link, const std::string& reason);

    std::mutex connectMutex_;  // one connect at a time

    std::mutex mutex_;
    bool started_ = false;
    std::unique_ptr<asio::io_context> io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread ioThread_;
    std::shared_ptr<Link> current_;
    std::map<std::uint32_t, std::shared_ptr<Waiter>> pending_;
    std::shared_ptr<ConnectAttempt> attempt_;

    std::atomic<std::uint32_t> sequence_{0};
    AnswerWatch answerWatch_;
    std::uint64_t lastLinkId_ = 0;    // mutex_
    std::string lastConnectFailure_;  // mutex_
    std::atomic<std::int64_t> silenceLimitMs_{0};
};

// ---------------------------------------------------------------- lifecycle

bool NetworkBackend::Impl::startup() {
    // Outside mutex_: starting may wait for a delivery thread that is still
    // ending, and its receiver may call into the backend. A no-op when running.
    delivery.start();
    std::lock_guard lock(mutex_);
    if (started_) return true;
    io_ = std::make_unique<asio::io_context>(1);
    work_.emplace(asio::make_work_guard(*io_));
    ioThread_ = std::thread([io = io_.get()] {
        for (;;) {
            try {
                io->run();
                return;
            } catch (const std::exception& e) {
                servicelog::write(LogLevel::Error, std::string("I/O thread: ") + e.what());
            }
        }
    });
    started_ = true;
    servicelog::write(LogLevel::Debug, "network backend started");
    return true;
}

void NetworkBackend::Impl::shutdown() {
    std::unique_ptr<asio::io_context> io;
    {
        std::lock_guard lock(mutex_);
        if (!started_) return;
        started_ = false;
        dropCurrentLocked("service shut down");
        for (auto& [sequence, waiter] : pending_) waiter->finish();
        if (attempt_ && !attempt_->done) {
            attempt_->done = true;
            attempt_->error = ConnectError::Cancelled;
            attempt_->wake.notify_all();
        }
        work_.reset();
        io_->stop();
    }
    ioThread_.join();
    {
        std::lock_guard lock(mutex_);
        io = std::move(io_);
    }
    // Destroys what the pending handlers still held: sockets, streams, links.
    io.reset();
    // Drops what was not delivered and joins the delivery thread.
    delivery.stop();
    servicelog::write(LogLevel::Debug, "network backend stopped");
}

// ---------------------------------------------------------------- sending

std::uint32_t NetworkBackend::Impl::nextSequence() {
    // 0 marks frames that expect no answer.
    std::uint32_t sequence;
    do {
        sequence = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (sequence == 0);
    return sequence;
}

bool NetworkBackend::Impl::encode(const immessage::BaseMessage& message, std::uint32_t sequence,
                                  std::string& frame) {
    // A message with secrets leaves no copy of them: its JSON form and body
    // are wiped once the frame is made (the frame itself once it is written).
    const bool secret = message.carriesSecrets();
    std::string body;
    {
        const ctk::json::JsonUnit json = message.toJson();
        if (secret) json.wipeOnRelease();
        body = json.toString(false, true, 0);
    }
    // The server takes texts of up to a frame's body, compressed or not.
    const bool framed = encodeFrame(message.type(), sequence, body, frame,
                                    formatOf(kProtocolVersion, kMaxFrameBody));
    const std::size_t bodySize = body.size();
    if (secret) ctk::wipeString(body);
    if (!framed) {
        servicelog::write(LogLevel::Error, std::string("frame refused: ") + message.typeName() +
                                               " is " + std::to_string(bodySize) +
                                               " bytes, over the frame limit");
        return false;
    }
    if (servicelog::enabled(LogLevel::Trace)) {
        servicelog::write(LogLevel::Trace, std::string("sending ") + message.typeName() +
                                               " (type " + std::to_string(message.type()) +
                                               ", sequence " + std::to_string(sequence) +
                                               "): " + servicelog::bodyForLog(message));
    }
    return true;
}

bool NetworkBackend::Impl::send(const immessage::BaseMessage& message) {
    if (auto* arg = dynamic_cast<const immessage::ConnectArg*>(&message)) {
        immessage::ConnectAck ack;
        return connect(*arg, ack, 30);
    }
    std::string frame;
    if (!encode(message, 0, frame)) return false;
    std::lock_guard lock(mutex_);
    if (!current_ || !current_->open) return false;
    transmitLocked(current_, std::move(frame));
    return true;
}

bool NetworkBackend::Impl::sendAndWait(const immessage::BaseMessage& request,
                                       immessage::AckMessage& ack, int timeoutSeconds) {
    if (auto* arg = dynamic_cast<const immessage::ConnectArg*>(&request)) {
        auto* connectAck = dynamic_cast<immessage::ConnectAck*>(&ack);
        if (connectAck != nullptr) return connect(*arg, *connectAck, timeoutSeconds);
        servicelog::write(LogLevel::Error, "a connect needs a ConnectAck");
        return false;
    }
    if (timeoutSeconds <= 0) {
        // Nobody would wait for the answer: the request is not sent at all.
        servicelog::write(LogLevel::Warning,
                          std::string(request.typeName()) + " not sent: no time to wait given");
        return false;
    }
    const std::uint32_t sequence = nextSequence();
    std::string frame;
    if (!encode(request, sequence, frame)) return false;
    auto waiter = std::make_shared<Waiter>();
    std::unique_lock lock(mutex_);
    if (!current_ || !current_->open) return false;
    waiter->link = current_.get();
    pending_.emplace(sequence, waiter);
    transmitLocked(current_, std::move(frame));
    lock.unlock();
    answerWatch_.watch(*waiter);
    lock.lock();
    waiter->wake.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return waiter->done; });
    pending_.erase(sequence);
    if (!waiter->done) {
        lock.unlock();
        servicelog::write(LogLevel::Warning, std::string("no answer to ") + request.typeName() +
                                                 " (sequence " + std::to_string(sequence) +
                                                 ") within " + std::to_string(timeoutSeconds) +
                                                 " s");
        return false;
    }
    if (!waiter->answered) return false;  // the connection dropped
    Frame answer = std::move(waiter->answer);
    lock.unlock();
    const bool decoded = decodeAnswer(answer, request, ack);
    // What the server sent may be secret (a login's token): no copy stays.
    ctk::wipeString(answer.body);
    return decoded;
}

bool NetworkBackend::Impl::decodeAnswer(const Frame& answer, const immessage::BaseMessage& request,
                                        immessage::AckMessage& ack) {
    if (answer.type != ack.type()) {
        servicelog::write(LogLevel::Warning, std::string("answer to ") + request.typeName() +
                                                 " has type " + std::to_string(answer.type) +
                                                 ", expected " + ack.typeName());
        return false;
    }
    const BodyVerdict verdict = decodeBody(answer.body, ack, decodeBudget(answer.body.size()));
    if (!verdict) {
        servicelog::write(LogLevel::Warning,
                          std::string("answer to ") + request.typeName() +
                              " refused: its body is " + bodyErrorName(verdict.error) +
                              (verdict.detail.empty() ? "" : ": ") + verdict.detail);
        return false;
    }
    if (servicelog::enabled(LogLevel::Trace)) {
        servicelog::write(LogLevel::Trace, std::string("answer ") + ack.typeName() + ": " +
                                               servicelog::bodyForLog(ack));
    }
    return true;
}

// ---------------------------------------------------------------- connect

void NetworkBackend::Impl::reportTls(TlsState state, std::int32_t code, const std::string& detail) {
    servicelog::write(state == TlsState::Success ? LogLevel::Info : LogLevel::Error,
                      "TLS state " + std::to_string(int(state)) + ": " + detail);
    auto message = std::make_unique<immessage::TlsStateNotify>();
    message->state_ = static_cast<std::int16_t>(state);
    message->errorCode_ = code;
    message->desc_ = detail;
    delivery.push(std::move(message));
}

bool NetworkBackend::Impl::connect(const immessage::ConnectArg& arg, immessage::ConnectAck& ack,
                                   int timeoutSeconds) {
    std::lock_guard serial(connectMutex_);
    ack.result_ = false;
    ack.errorCode_ = 0;
    if (timeoutSeconds <= 0) {
        // No time to connect in: fail the same way every time, not by a race.
        ack.errorCode_ = std::int32_t(ConnectError::TimedOut);
        noteConnectFailure("no time given");
        return false;
    }

    ConnectPlan plan;
    plan.serverHost = arg.serverIp_;
    plan.serverPort = arg.serverPort_;
    plan.proxyHost = arg.proxyIp_;
    plan.proxyPort = arg.proxyPort_;
    plan.proxyAuth = arg.proxyAuth_;
    plan.proxyUser = arg.proxyUsername_;
    plan.proxyPassword = arg.proxyPwd_;
    plan.useTls = arg.netAccessMode_ == 1 || arg.netAccessMode_ == 2;
    plan.timeout = std::chrono::seconds(timeoutSeconds);

    std::string line = "connecting to " + endpointText(plan.serverHost, plan.serverPort) +
                       " (access mode " + std::to_string(arg.netAccessMode_);
    if (plan.useTls) {
        line += ", TLS version " + std::to_string(arg.tlsVersion_) + ", verify mode " +
                std::to_string(arg.tlsVerifyMode_);
    }
    line += ")";
    if (!plan.proxyHost.empty()) {
        line += " through proxy " + endpointText(plan.proxyHost, plan.proxyPort);
        if (plan.proxyAuth) line += " as " + plan.proxyUser;
    }
    servicelog::write(LogLevel::Info, line);

    if (plan.useTls) {
        TlsSettings settings;
        settings.version = arg.tlsVersion_;
        settings.verifyMode = arg.tlsVerifyMode_;
        settings.rootCertPath = arg.rootCertPath_;
        settings.clientCertPath = arg.clientCertPath_;
        settings.clientKeyPath = arg.clientKeyPath_;
        settings.clientKeyPassword = arg.clientPrivkeyPwd_;
        settings.cipherList = arg.cipherList_;
        plan.verify = verifiesServer(settings);
        if (!plan.verify) {
            servicelog::write(LogLevel::Warning, "server certificate verification is off");
        }
        TlsContextResult tls = makeClientTlsContext(settings);
        if (!tls.context) {
            reportTls(tls.failure, 0, tls.detail);
            ack.errorCode_ = std::int32_t(ConnectError::TlsFailed);
            noteConnectFailure(tls.detail);
            return false;
        }
        plan.tlsContext = std::move(tls.context);
    }

    auto attempt = std::make_shared<ConnectAttempt>();
    std::unique_lock lock(mutex_);
    if (!started_) {
        ack.errorCode_ = std::int32_t(ConnectError::NotStarted);
        lock.unlock();
        noteConnectFailure("service not started");
        return false;
    }
    dropCurrentLocked("replaced by a new connect");
    attempt_ = attempt;
    asio::post(*io_, [this, attempt, plan = std::move(plan)]() mutable {
        runConnect(attempt, std::move(plan));
    });
    // The connect's own deadline ends it; the margin only guards against a
    // stalled I/O thread.
    const bool finished =
        attempt->wake.wait_for(lock, std::chrono::seconds(timeoutSeconds) + std::chrono::seconds(5),
                               [&] { return attempt->done; });
    if (!finished) {
        attempt->done = true;
        attempt->error = ConnectError::TimedOut;
        lastConnectFailure_ = "timed out";
    }
    if (attempt_ == attempt) attempt_.reset();
    ack.result_ = attempt->connected;
    ack.errorCode_ = std::int32_t(attempt->error);
    ack.link_ = attempt->link;
    return attempt->connected;
}

void NetworkBackend::Impl::runConnect(const std::shared_ptr<ConnectAttempt>& attempt,
                                      ConnectPlan plan) {
    openLink(
        *io_, std::move(plan),
        [this](TlsState state, std::int32_t code, const std::string& detail) {
            reportTls(state, code, detail);
        },
        [this, attempt](ConnectOutcome outcome) { onConnectDone(attempt, std::move(outcome)); });
}

void NetworkBackend::Impl::onConnectDone(const std::shared_ptr<ConnectAttempt>& attempt,
                                         ConnectOutcome outcome) {
    if (!outcome.link) {
        finishConnect(attempt, outcome.error, outcome.detail);
        return;
    }
    const std::shared_ptr<Link>& link = outcome.link;
    if (!installLink(attempt, link)) {
        // The caller stopped waiting (shutdown): nobody wants this connection.
        closeLink(link, "connect abandoned");
        return;
    }
    servicelog::write(LogLevel::Info, "connected to " + link->peer);
    link->lastHeard = std::chrono::steady_clock::now();
    watchSilence(link);
    if (!outcome.leftover.empty() && !onBytes(link, outcome.leftover)) return;
    readNext(link, std::make_shared<ReadBuffer>());
}

void NetworkBackend::Impl::noteConnectFailure(const std::string& detail) {
    servicelog::write(LogLevel::Error, "connect failed: " + detail);
    std::lock_guard lock(mutex_);
    lastConnectFailure_ = detail;
}

void NetworkBackend::Impl::finishConnect(const std::shared_ptr<ConnectAttempt>& attempt,
                                         ConnectError error, const std::string& detail) {
    noteConnectFailure(detail);
    std::lock_guard lock(mutex_);
    if (attempt->done) return;
    attempt->done = true;
    attempt->error = error;
    attempt->wake.notify_all();
}

bool NetworkBackend::Impl::installLink(const std::shared_ptr<ConnectAttempt>& attempt,
                                       const std::shared_ptr<Link>& link) {
    std::lock_guard lock(mutex_);
    if (attempt->done) return false;
    link->id = ++lastLinkId_;
    current_ = link;
    attempt->done = true;
    attempt->connected = true;
    attempt->link = link->id;
    attempt->wake.notify_all();
    return true;
}

// ---------------------------------------------------------------- connection

void NetworkBackend::Impl::dropCurrentLocked(const char* reason) {
    if (!current_) return;
    std::shared_ptr<Link> link = std::move(current_);
    link->open = false;
    failWaitersLocked(link.get());
    asio::post(*io_, [this, link, why = std::string(reason)] { closeLink(link, why); });
}

void NetworkBackend::Impl::failWaitersLocked(const Link* link) {
    for (auto& [sequence, waiter] : pending_) {
        if (waiter->link == link && !waiter->done) waiter->finish();
    }
}

// I/O thread. The connection in use, closed here rather than by a new
// connect or the shut-down (which take it out of use first), is lost: the
// receiver is told after every message that came on it.
void NetworkBackend::Impl::closeLink(const std::shared_ptr<Link>& link, const std::string& reason) {
    bool lost = false;
    {
        // Under the lock: a caller's thread may be about to write on the
        // socket, and must not meet a closed (or reused) descriptor.
        std::lock_guard lock(mutex_);
        if (link->closed) return;
        link->closed = true;
        asio::error_code ignored;
        link->socket().shutdown(Tcp::socket::shutdown_both, ignored);
        link->socket().close(ignored);
        link->open = false;
        if (current_ == link) {
            current_.reset();
            lost = true;
        }
        failWaitersLocked(link.get());
    }
    if (link->silenceTimer) link->silenceTimer->cancel();
    servicelog::write(LogLevel::Info, "disconnected from " + link->peer + ": " + reason);
    if (lost) delivery.pushLoss(LinkLoss{link->id, reason});
}

void NetworkBackend::Impl::setSilenceLimit(std::chrono::milliseconds limit) {
    silenceLimitMs_.store(limit.count() > 0 ? limit.count() : 0, std::memory_order_release);
    std::lock_guard lock(mutex_);
    if (!started_) return;
    // The connection in use takes the new limit on the I/O thread, which
    // owns its timer.
    asio::post(*io_, [this] {
        std::shared_ptr<Link> link;
        {
            std::lock_guard lock(mutex_);
            link = current_;
        }
        if (link) watchSilence(link);
    });
}

void NetworkBackend::Impl::watchSilence(const std::shared_ptr<Link>& link) {
    const std::chrono::milliseconds limit(silenceLimitMs_.load(std::memory_order_acquire));
    if (link->closed) return;
    if (limit.count() == 0) {
        if (link->silenceTimer) link->silenceTimer->cancel();
        return;
    }
    if (!link->silenceTimer) link->silenceTimer.emplace(*io_);
    link->silenceTimer->expires_at(link->lastHeard + limit);
    // The timer belongs to the link: its wait must not keep the link alive.
    link->silenceTimer->async_wait(
        [this, weak = std::weak_ptr<Link>(link)](const asio::error_code& ec) {
            if (ec) return;  // re-armed or cancelled
            if (std::shared_ptr<Link> held = weak.lock()) checkSilence(held);
        });
}

void NetworkBackend::Impl::checkSilence(const std::shared_ptr<Link>& link) {
    const std::chrono::milliseconds limit(silenceLimitMs_.load(std::memory_order_acquire));
    if (link->closed || limit.count() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Reading that waits for the host is no silence of the server's.
    if (link->readPaused) link->lastHeard = now;
    if (now - link->lastHeard >= limit) {
        closeLink(link, "no frame for " + durationText(limit));
        return;
    }
    watchSilence(link);
}

std::size_t NetworkBackend::Impl::bytesWaitingForHost() {
    return delivery.pendingBytes() + HostWaitingBytes();
}

// Reads until the connection fails, closes or brings a frame it refuses.
// While more than the backlog budget waits for the host, it reads nothing
// and looks again every kBacklogPoll.
void NetworkBackend::Impl::readNext(const std::shared_ptr<Link>& link,
                                    const std::shared_ptr<ReadBuffer>& buffer) {
    if (link->closed) return;
    const std::size_t budget = BacklogBudget();
    const std::size_t waiting = budget != 0 ? bytesWaitingForHost() : 0;
    if (budget != 0 && waiting > budget) {
        if (!link->readPaused) {
            link->readPaused = true;
            servicelog::write(LogLevel::Debug, "reading from " + link->peer +
                                                   " paused: " + std::to_string(waiting) +
                                                   " bytes wait for the host");
        }
        auto timer = std::make_shared<asio::steady_timer>(*io_, kBacklogPoll);
        timer->async_wait([this, link, buffer, timer](const asio::error_code& ec) {
            if (!ec) readNext(link, buffer);
        });
        return;
    }
    if (link->readPaused) {
        link->readPaused = false;
        servicelog::write(LogLevel::Debug, "reading from " + link->peer + " resumed");
    }
    link->onStream([&](auto& stream) {
        stream.async_read_some(
            asio::buffer(*buffer), [this, link, buffer](const asio::error_code& ec, std::size_t n) {
                if (ec) {
                    closeLink(link, ec == asio::error::eof ? std::string("closed by the server")
                                                           : "read failed: " + ec.message());
                    return;
                }
                const bool goOn = onBytes(link, std::string_view(buffer->data(), n));
                // The bytes read may carry secrets; the decoder has its own copy.
                ctk::wipeBytes(buffer->data(), n);
                if (!goOn) return;
                readNext(link, buffer);
            });
    });
}

bool NetworkBackend::Impl::onBytes(const std::shared_ptr<Link>& link, std::string_view bytes) {
    link->lastHeard = std::chrono::steady_clock::now();
    const bool wellFormed = link->decoder.feed(bytes);
    while (auto frame = link->decoder.next()) onFrame(link, std::move(*frame));
    if (!wellFormed) {
        const std::string what = frameErrorName(link->decoder.error());
        servicelog::write(LogLevel::Error, "frame refused from " + link->peer + ": " + what);
        closeLink(link, "refused " + what);
        return false;
    }
    return !link->closed;
}

void NetworkBackend::Impl::onFrame(const std::shared_ptr<Link>& link, Frame frame) {
    // What the server sent may be secret (a login's token): once decoded, or
    // dropped, no copy of the body stays. An answer moves on to its caller,
    // who wipes it there.
    struct WipeBody {
        std::string& body;
        ~WipeBody() { ctk::wipeString(body); }
    } wipeBody{frame.body};
    if (frame.sequence != 0) {
        std::shared_ptr<Waiter> answered;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(frame.sequence);
            if (it != pending_.end() && it->second->link == link.get() && !it->second->done) {
                answered = it->second;
                answered->answer = std::move(frame);
                answered->answered = true;
                answered->settle();
            }
        }
        if (answered) {
            // Woken after the lock is released, the caller finds it free
            // instead of blocking on it at once.
            answered->wake.notify_all();
            return;
        }
    }
    if (frame.sequence != 0) {
        servicelog::write(LogLevel::Warning,
                          "dropped an answer (type " + std::to_string(frame.type) + ", sequence " +
                              std::to_string(frame.sequence) + ") that nobody waits for");
        return;
    }
    std::unique_ptr<immessage::BaseMessage> message = immessage::createMessage(frame.type);
    if (!message) {
        servicelog::write(LogLevel::Warning,
                          "dropped a message of unknown type " + std::to_string(frame.type));
        return;
    }
    const BodyVerdict verdict = decodeBody(frame.body, *message, decodeBudget(frame.body.size()));
    if (!verdict) {
        servicelog::write(LogLevel::Warning, std::string("dropped a ") + message->typeName() +
                                                 " whose body is " + bodyErrorName(verdict.error) +
                                                 (verdict.detail.empty() ? "" : ": ") +
                                                 verdict.detail);
        return;
    }
    if (servicelog::enabled(LogLevel::Trace)) {
        servicelog::write(LogLevel::Trace, std::string("received ") + message->typeName() + ": " +
                                               servicelog::bodyForLog(*message));
    }
    delivery.push(std::move(message), verdict.estimate.messageBytes);
}

void NetworkBackend::Impl::transmitLocked(const std::shared_ptr<Link>& link, std::string frame) {
    if (link->closed) {
        // Never written: wiped all the same, requests may hold secrets.
        ctk::wipeString(frame);
        return;
    }
    // Nothing is waiting to be written before this frame (the outbox is empty
    // whenever no write is in progress): a plain socket takes it from here.
    if (link->plain && !link->writing) {
        const std::size_t sent = sendWithoutBlocking(*link->plain, frame);
        if (sent == frame.size()) {
            // Requests may hold secrets: none stays behind.
            ctk::wipeString(frame);
            return;
        }
        frame.erase(0, sent);
    }
    link->outbox.push_back(std::move(frame));
    if (link->writing) return;
    link->writing = true;
    asio::post(*io_, [this, link] {
        std::lock_guard lock(mutex_);
        writeNext(link);
    });
}

// I/O thread, mutex_ held. Writes the outbox's frames one after another, in
// order, until it is empty or the connection closes.
void NetworkBackend::Impl::writeNext(const std::shared_ptr<Link>& link) {
    if (link->outbox.empty() || link->closed) {
        link->writing = false;
        return;
    }
    // The buffer stays valid while callers append: a deque's push_back leaves
    // its other elements where they are.
    link->onStream([&](auto& stream) {
        asio::async_write(stream, asio::buffer(link->outbox.front()),
                          [this, link](const asio::error_code& ec, std::size_t) {
                              if (ec) {
                                  closeLink(link, "write failed: " + ec.message());
                                  std::lock_guard lock(mutex_);
                                  link->writing = false;
                                  return;
                              }
                              std::lock_guard lock(mutex_);
                              // Requests may hold secrets: none stays behind.
                              ctk::wipeString(link->outbox.front());
                              link->outbox.pop_front();
                              writeNext(link);
                          });
    });
}

// ---------------------------------------------------------------- public face

NetworkBackend::NetworkBackend() : impl_(std::make_unique<Impl>()) {}
NetworkBackend::~NetworkBackend() = default;

bool NetworkBackend::startup() {
    return impl_->startup();
}
void NetworkBackend::shutdown() {
    impl_->shutdown();
}
void NetworkBackend::setReceiver(MessageCallback* receiver) {
    impl_->delivery.setReceiver(receiver);
}
bool NetworkBackend::send(const immessage::BaseMessage& message) {
    return impl_->send(message);
}
bool NetworkBackend::sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                                 int timeoutSeconds) {
    return impl_->sendAndWait(request, ack, timeoutSeconds);
}
void NetworkBackend::waitIdle() {
    impl_->delivery.waitIdle();
}
bool NetworkBackend::connected() const {
    return impl_->connected();
}
void NetworkBackend::setSilenceLimit(std::chrono::milliseconds limit) {
    impl_->setSilenceLimit(limit);
}
std::string NetworkBackend::lastConnectFailure() const {
    return impl_->lastConnectFailure();
}

}  // namespace imservice
