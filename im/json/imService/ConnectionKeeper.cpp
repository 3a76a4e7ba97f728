#include "imService/ConnectionKeeper.h"

#include <algorithm>
#include <utility>

#include "codec/secureClear.h"
#include "imService/connectExchange.h"
#include "imService/connectionCallback.h"
#include "imService/hostOptions.h"
#include "immessage/Session.h"
#include "imservice/Service.h"
#include "notify/MessageDispatch.h"
#include "qal_im_json.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int32_t kAuthToken = 4;
constexpr milliseconds kFirstDelay{1000};

void wipe(immessage::ConnectArg& arg) {
    secureClear(arg.proxyPwd_);
    secureClear(arg.clientPrivkeyPwd_);
}

void wipe(immessage::LoginArg& arg) {
    secureClear(arg.password_);
    secureClear(arg.ticket_);
    secureClear(arg.token_);
}

std::string endpointOf(const immessage::ConnectArg& arg) {
    return arg.serverIp_ + ":" + std::to_string(arg.serverPort_);
}

}  // namespace

// What an attempt needs of the session. Every copy's secrets are wiped
// before its memory goes.
struct ConnectionKeeper::Session {
    Session() = default;
    Session(const Session&) = default;
    ~Session() {
        if (connect) wipe(*connect);
        if (login) wipe(*login);
    }

    std::optional<immessage::ConnectArg> connect;  // as the host connected
    std::optional<immessage::LoginArg> login;      // a token login of the account
    int loginWaitSeconds = 0;                      // as the host's login waited
};

ConnectionKeeper::ConnectionKeeper() : jitter_(std::random_device{}()) {}

ConnectionKeeper::~ConnectionKeeper() {
    stop();
}

void ConnectionKeeper::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

// ---------------------------------------------------------------- news

void ConnectionKeeper::connectEnded(int result, const immessage::ConnectArg& arg,
                                    std::uint64_t link) {
    if (result == 0) {
        connected(arg, link);
    } else {
        connectFailed(imservice::LastConnectFailure());
    }
}

void ConnectionKeeper::connected(const immessage::ConnectArg& arg, std::uint64_t link) {
    std::lock_guard lock(mutex_);
    endAttemptsLocked();
    forgetSessionLocked();
    if (hostOptions().reconnect().enabled) {
        session_ = std::make_unique<Session>();
        session_->connect = arg;
    }
    phase_ = Phase::Connected;
    link_ = link;
    reportLocked(QAL_IM_CONNECTION_CONNECTED, "connected to " + endpointOf(arg));
    // Lost before its connect returned: not logged in yet, nothing to restore.
    if (lastLost_.link == link) lostLocked(lastLost_.reason);
}

void ConnectionKeeper::connectFailed(const std::string& detail) {
    std::lock_guard lock(mutex_);
    const bool hadOne = phase_ != Phase::Idle;
    endAttemptsLocked();
    forgetSessionLocked();
    phase_ = Phase::Idle;
    link_ = 0;
    if (hadOne) reportLocked(QAL_IM_CONNECTION_LOST, detail);
}

void ConnectionKeeper::loggedIn(const immessage::LoginArg& arg, const immessage::LoginAck& ack,
                                int waitSeconds) {
    std::lock_guard lock(mutex_);
    endAttemptsLocked();
    if (!session_ || !session_->connect || ack.ackTextE_.empty()) return;
    immessage::LoginArg token = arg;
    wipe(token);
    token.authType_ = kAuthToken;
    token.token_ = ack.ackTextE_;
    session_->login = std::move(token);
    session_->loginWaitSeconds = waitSeconds;
}

void ConnectionKeeper::sessionEnded() {
    std::lock_guard lock(mutex_);
    endAttemptsLocked();
    if (session_ && session_->login) {
        wipe(*session_->login);
        session_->login.reset();
    }
}

void ConnectionKeeper::reconnectChanged() {
    if (hostOptions().reconnect().enabled) return;
    std::lock_guard lock(mutex_);
    endAttemptsLocked();
    forgetSessionLocked();
}

void ConnectionKeeper::lost(const imservice::LinkLoss& loss) {
    bool restoring;
    {
        std::lock_guard lock(mutex_);
        lastLost_ = loss;
        // A connection an attempt opened, or one already replaced.
        if (phase_ != Phase::Connected || loss.link != link_) return;
        restoring = lostLocked(loss.reason);
    }
    // The heartbeat restarts with the session; until then it has nothing
    // to reach.
    if (restoring) messageDispatch().stopHeartbeat();
}

// ---------------------------------------------------------------- decisions

bool ConnectionKeeper::lostLocked(const std::string& reason) {
    link_ = 0;
    reportLocked(QAL_IM_CONNECTION_LOST, reason);
    const bool restorable =
        hostOptions().reconnect().enabled && session_ && session_->connect && session_->login;
    if (!restorable) {
        phase_ = Phase::Idle;
        return false;
    }
    phase_ = Phase::Reconnecting;
    attempts_ = 0;
    scheduleLocked("");
    return true;
}

// The next attempt after a delay that doubles with every attempt made,
// shortened by a random part of up to a half, and at least least.
void ConnectionKeeper::scheduleLocked(const std::string& why, milliseconds least) {
    const milliseconds longest(hostOptions().reconnect().maxDelayMs);
    const int doublings = std::min(attempts_, 20);
    const milliseconds full =
        std::min<milliseconds>(longest, kFirstDelay * (std::int64_t{1} << doublings));
    std::uniform_int_distribution<std::int64_t> part(full.count() / 2, full.count());
    const milliseconds delay = std::max(least, milliseconds(part(jitter_)));
    nextAttempt_ = Clock::now() + delay;
    reportLocked(QAL_IM_CONNECTION_RECONNECTING, (why.empty() ? std::string() : why + "; ") +
                                                     "attempt " + std::to_string(attempts_ + 1) +
                                                     " in " + std::to_string(delay.count()) +
                                                     " ms");
    ensureThreadLocked();
    wake_.notify_all();
}

void ConnectionKeeper::endAttemptsLocked() {
    ++generation_;
    if (phase_ == Phase::Reconnecting) phase_ = Phase::Idle;
}

void ConnectionKeeper::forgetSessionLocked() {
    session_.reset();
}

void ConnectionKeeper::reportLocked(int state, std::string detail) {
    if (!connectionCallback().isSet()) return;
    reports_.push_back({state, std::move(detail)});
    ensureThreadLocked();
    wake_.notify_all();
}

void ConnectionKeeper::ensureThreadLocked() {
    if (stopped_ || thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

// ---------------------------------------------------------------- the thread

void ConnectionKeeper::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (!reports_.empty()) {
            Report report = std::move(reports_.front());
            reports_.pop_front();
            lock.unlock();
            connectionCallback().call(report.state, report.detail.c_str());
            lock.lock();
            continue;
        }
        if (phase_ == Phase::Reconnecting) {
            if (Clock::now() >= nextAttempt_) {
                attempt(lock);
                continue;
            }
            wake_.wait_until(lock, nextAttempt_);
            continue;
        }
        wake_.wait(lock);
    }
}

// One attempt, the lock released while it connects and logs in.
void ConnectionKeeper::attempt(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t generation = generation_;
    Session session = *session_;
    ++attempts_;
    nextAttempt_ = Clock::time_point::max();
    lock.unlock();

    immessage::ConnectAck connectAck;
    const bool connected =
        imservice::SendAndWait(*session.connect, connectAck, kConnectWaitSeconds) &&
        connectAck.result_;
    std::string failure;
    immessage::LoginAck loginAck;
    bool answered = false;
    if (!connected) {
        failure = imservice::LastConnectFailure();
        if (failure.empty()) failure = "cannot connect to " + endpointOf(*session.connect);
    } else {
        // A server that resumes within the wait (one that was stopped)
        // answers on this connection: a later attempt's login would meet the
        // token this one's success replaced.
        answered = imservice::SendAndWait(*session.login, loginAck, session.loginWaitSeconds);
        if (!answered) failure = "no answer to the login";
    }

    lock.lock();
    if (stopped_ || generation != generation_ || phase_ != Phase::Reconnecting) {
        secureClear(loginAck.ackTextE_);
        return;  // the host took the session over meanwhile
    }
    if (connected && answered && loginAck.result_ && lastLost_.link != connectAck.link_) {
        session_->login->token_ = loginAck.ackTextE_;
        secureClear(loginAck.ackTextE_);
        phase_ = Phase::Connected;
        link_ = connectAck.link_;
        reportLocked(QAL_IM_CONNECTION_RESTORED, "logged in again as " + session_->login->account_ +
                                                     " on " + endpointOf(*session_->connect));
        lock.unlock();
        messageDispatch().startHeartbeat();
        lock.lock();
        return;
    }
    if (connected && answered && !loginAck.result_) {
        const std::string refusal = "the server refused to log in again: " + loginAck.errorText_ +
                                    " (error " + std::to_string(loginAck.errorCode_) + ")";
        // A refusal that ends by itself (logins that wait after failed ones,
        // a busy server) did not judge the token: tried again after the wait.
        if (loginAck.retryAfter_ > 0) {
            scheduleLocked(refusal, std::chrono::seconds(loginAck.retryAfter_));
            return;
        }
        phase_ = Phase::Idle;
        forgetSessionLocked();
        reportLocked(QAL_IM_CONNECTION_LOST, refusal);
        return;
    }
    if (failure.empty()) failure = "lost while logging in again";
    scheduleLocked(failure);
}
