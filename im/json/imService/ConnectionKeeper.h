// The engine's view of its connection to the server, for the host: the
// states the connection callback reports (ImSetConnectionCallback) and the
// reconnect after an unplanned loss (ImSetReconnect).
//
// The engine tells the keeper what happened: a connect of the host succeeded
// or failed, a login succeeded, the session ended (logout, forced logout,
// kick-out either way, a login that failed), and, from the message service's
// delivery thread, that the connection in use was lost. The keeper decides
// the state under its lock, in the order the news came, and queues the
// report; its own thread calls the host's callback outside every lock, one
// report at a time, and makes the reconnect attempts. The thread starts with
// the first report or reconnect and ends with the keeper; with no callback
// installed and reconnecting off there is neither.
//
// A reconnect is made only for a session that logged in while reconnecting
// was on, over the connection the host connected while it was on: those are
// the times the keeper copies the connect's settings and the session's token
// (both wiped when the session or the connection is over). Each attempt
// connects as the host did and logs in with the token (authentication type
// 4, the other members of the host's login unchanged), waiting for each as
// long as the host's did (30 s for the connect, the login's waitSeconds).
// Between attempts the delay doubles
// from 1 s up to the policy's maximum, each shortened by a random part of up
// to a half. A login the server refuses ends the attempts, unless the
// refusal names a wait (retry_after: logins that wait after failed ones, a
// busy server): then the next attempt comes after it. Anything the host does to the session (its
// own connect, login or logout) ends the attempts: an attempt in progress then changes nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "imservice/Service.h"

namespace immessage {
class ConnectArg;
class LoginArg;
class LoginAck;
}  // namespace immessage

class ConnectionKeeper {
  public:
    ConnectionKeeper();
    // Stops the thread, after the attempt or the callback in progress.
    ~ConnectionKeeper();
    ConnectionKeeper(const ConnectionKeeper&) = delete;
    ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

    // A connect of the host (ImConnectToServer, command 0x03) with arg ended
    // with result (connectExchange.h): 0 opened the connection link; else it
    // failed, the connection in use, if any, replaced all the same.
    void connectEnded(int result, const immessage::ConnectArg& arg, std::uint64_t link);
    // ImLogin succeeded with arg and ack, having waited up to waitSeconds.
    void loggedIn(const immessage::LoginArg& arg, const immessage::LoginAck& ack, int waitSeconds);
    // The session ended, or a login failed: nothing is restored any more.
    void sessionEnded();
    // The message service lost a connection (delivery thread).
    void lost(const imservice::LinkLoss& loss);
    // ImSetReconnect changed: turned off, the copies go and attempts end.
    void reconnectChanged();

    // Stops the thread; later news changes the state but starts nothing.
    void stop();

  private:
    enum class Phase { Idle, Connected, Reconnecting };
    struct Report {
        int state;
        std::string detail;
    };
    struct Session;  // the copies an attempt needs

    void connected(const immessage::ConnectArg& arg, std::uint64_t link);
    void connectFailed(const std::string& detail);

    // mutex_ held.
    void reportLocked(int state, std::string detail);
    // True when a reconnect is due.
    bool lostLocked(const std::string& reason);
    void scheduleLocked(const std::string& why,
                        std::chrono::milliseconds least = std::chrono::milliseconds(0));
    void endAttemptsLocked();
    void forgetSessionLocked();
    void ensureThreadLocked();

    // The keeper's thread.
    void run();
    void attempt(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Report> reports_;
    Phase phase_ = Phase::Idle;
    std::uint64_t link_ = 0;        // the connection the host has, 0 when none
    imservice::LinkLoss lastLost_;  // the latest connection the service lost
    // Bumped by whatever the host does to the session: an attempt that
    // started before it changes nothing.
    std::uint64_t generation_ = 0;
    std::unique_ptr<Session> session_;
    int attempts_ = 0;  // attempts made since the loss
    std::chrono::steady_clock::time_point nextAttempt_;
    std::minstd_rand jitter_;
    bool stopped_ = false;
    std::thread thread_;
};
