// The connection's states (ImSetConnectionCallback) and the reconnect
// (ImSetReconnect) against the test backend, whose connects, logins and
// losses the tests script: which states come in which order with which
// details, what an attempt sends, when no attempt is made, and that with both
// off nothing changes. tests/host/ReconnectTest.cpp tries the same against a
// real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "connectionSettingsGuard.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "notify/MessageDispatch.h"
#include "passwordLogin.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct State {
    int state;
    std::string detail;
    bool operator==(const State&) const = default;
};
void PrintTo(const State& s, std::ostream* out) {
    *out << "{" << s.state << ", \"" << s.detail << "\"}";
}

// What the callback was given, in order.
class StateLog {
  public:
    static void record(int state, const char* detail, void* context) {
        auto* log = static_cast<StateLog*>(context);
        std::function<void(int)> then;
        {
            std::lock_guard lock(log->mutex_);
            log->states_.push_back({state, detail});
            then = log->then_;
        }
        log->changed_.notify_all();
        if (then) then(state);
    }
    // Waits until count states came; all of them.
    std::vector<State> waitFor(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return states_.size() >= count; });
        return states_;
    }
    std::vector<State> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    // Called after each state is recorded, on the callback's thread.
    void then(std::function<void(int)> action) {
        std::lock_guard lock(mutex_);
        then_ = std::move(action);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::function<void(int)> then_;
};

// What a RECONNECTING detail says: why the last attempt failed ("" for the
// first), the next attempt's number and its delay in ms.
struct Attempt {
    std::string why;
    int number = 0;
    int delayMs = 0;
};
std::optional<Attempt> attemptOf(const std::string& detail) {
    const std::size_t at = detail.rfind("attempt ");
    if (at == std::string::npos || (at != 0 && detail.compare(at - 2, 2, "; ") != 0)) return {};
    Attempt attempt;
    char after = 0;
    if (std::sscanf(detail.c_str() + at, "attempt %d in %d ms%c", &attempt.number, &attempt.delayMs,
                    &after) != 2) {
        return {};
    }
    attempt.why = at == 0 ? "" : detail.substr(0, at - 2);
    return attempt;
}

constexpr int kConnected = QAL_IM_CONNECTION_CONNECTED;
constexpr int kLost = QAL_IM_CONNECTION_LOST;
constexpr int kReconnecting = QAL_IM_CONNECTION_RECONNECTING;
constexpr int kRestored = QAL_IM_CONNECTION_RESTORED;

class ConnectionState : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        scriptAnswers();
    }
    // Each connect opens the next connection; each login hands out the next
    // token.
    void scriptAnswers() {
        backend().answer<immessage::ConnectArg>([this](immessage::ConnectAck& ack) {
            ack.result_ = true;
            ack.link_ = ++links_;
        });
        backend().answer<immessage::LoginArg>([this](immessage::LoginAck& ack) {
            ack.result_ = true;
            ack.ackTextE_ = "token-" + std::to_string(++tokens_);
        });
    }
    void TearDown() override {
        ImSetConnectionCallback(nullptr, nullptr);
        ImSetReconnect(0, 0);
        messageDispatch().stopHeartbeat();
        EngineFixture::TearDown();
    }

    static int connect() {
        return ImConnectToServer("127.0.0.1", 7300, 0, nullptr, nullptr, nullptr, 0);
    }
    static int login() { return testsupport::loginWithPassword("alice", "alice-pw", 0, 3); }
    void lose(std::uint64_t link, const char* reason = "closed by the server") {
        backend().injectLinkLoss({link, reason});
        backend().waitIdle();
    }
    // The LoginArgs sent so far.
    std::vector<immessage::LoginArg> logins() {
        std::vector<immessage::LoginArg> sent;
        for (const auto& call : backend().sent()) {
            if (const auto* arg = call.as<immessage::LoginArg>()) sent.push_back(*arg);
        }
        return sent;
    }
    std::size_t connectsSent() {
        std::size_t count = 0;
        for (const auto& call : backend().sent())
            count += call.as<immessage::ConnectArg>() != nullptr;
        return count;
    }

    ConnectionSettingsGuard settings_;
    StateLog log_;
    std::atomic<std::uint64_t> links_{0};
    std::atomic<int> tokens_{0};
};

TEST_F(ConnectionState, OffByDefaultNothingIsReportedKeptOrWatched) {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(login(), 0);
    EXPECT_EQ(backend().silenceLimit(), 0ms);
    lose(1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(connectsSent(), 1u);
    EXPECT_THAT(collect(), IsEmpty());
    EXPECT_TRUE(messageDispatch().heartbeatRunning());  // as before the additions
}

TEST_F(ConnectionState, ConnectsAndLossesOfTheConnectionInUseAreReportedInOrder) {
    ImSetConnectionCallback(&StateLog::record, &log_);
    ASSERT_EQ(connect(), 0);  // connection 1
    ASSERT_THAT(
        run(R"({"cmd":3,"sno":1,"param":{"ip":"10.0.0.9","port":7301}})"),  // 2
        ElementsAre(R"({"description":"qal_im_setserveraddress","rsp":3,"sno":1,"result":0})"));
    lose(1, "closed by the server");  // replaced already: not the one in use
    lose(2, "no frame for 90 s");
    backend().refuse<immessage::ConnectArg>();
    backend().setLastConnectFailure("cannot connect to 127.0.0.1:7300: Connection refused");
    ASSERT_EQ(connect(), 1);  // nothing was in use: nothing to lose
    EXPECT_THAT(log_.waitFor(3), ElementsAre(State{kConnected, "connected to 127.0.0.1:7300"},
                                             State{kConnected, "connected to 10.0.0.9:7301"},
                                             State{kLost, "no frame for 90 s"}));
    // A failed connect that replaced the connection in use loses it.
    backend().answer<immessage::ConnectArg>([](immessage::ConnectAck& ack) {
        ack.result_ = true;
        ack.link_ = 3;
    });
    ASSERT_EQ(connect(), 0);
    backend().refuse<immessage::ConnectArg>();
    ASSERT_EQ(connect(), 1);
    EXPECT_THAT(log_.waitFor(5),
                ElementsAre(State{kConnected, "connected to 127.0.0.1:7300"},
                            State{kConnected, "connected to 10.0.0.9:7301"},
                            State{kLost, "no frame for 90 s"},
                            State{kConnected, "connected to 127.0.0.1:7300"},
                            State{kLost, "cannot connect to 127.0.0.1:7300: Connection refused"}));
    // No state comes as a text: the queue holds the responses alone.
    EXPECT_THAT(collect(), IsEmpty());
}

// A heartbeat watches for a silent server (three periods) while someone
// listens: the callback or the reconnect.
TEST_F(ConnectionState, TheHeartbeatWatchesForSilenceOnlyWhileWanted) {
    messageDispatch().setHeartbeatPeriodForTests(200);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(login(), 0);
    EXPECT_EQ(backend().silenceLimit(), 0ms);
    ImSetConnectionCallback(&StateLog::record, &log_);
    EXPECT_EQ(backend().silenceLimit(), 600ms);
    ImSetConnectionCallback(nullptr, nullptr);
    EXPECT_EQ(backend().silenceLimit(), 0ms);
    ASSERT_EQ(ImSetReconnect(1, 0), 0);
    EXPECT_EQ(backend().silenceLimit(), 600ms);
    ImLogout();  // the heartbeat stops, and the watch with it
    EXPECT_EQ(backend().silenceLimit(), 0ms);
}

TEST_F(ConnectionState, ALossWhileLoggedInIsRestoredWithTheSessionsToken) {
    ImSetConnectionCallback(&StateLog::record, &log_);
    ASSERT_EQ(ImSetReconnect(1, 100), 0);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(login(), 0);
    lose(1);
    const auto states = log_.waitFor(4);
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0], (State{kConnected, "connected to 127.0.0.1:7300"}));
    EXPECT_EQ(states[1], (State{kLost, "closed by the server"}));
    EXPECT_EQ(states[2].state, kReconnecting);
    const auto first = attemptOf(states[2].detail);
    ASSERT_TRUE(first) << states[2].detail;
    EXPECT_EQ(first->why, "");
    EXPECT_EQ(first->number, 1);
    EXPECT_GE(first->delayMs, 50);  // the 100 ms maximum, less up to a half
    EXPECT_LE(first->delayMs, 100);
    EXPECT_EQ(states[3], (State{kRestored, "logged in again as alice on 127.0.0.1:7300"}));
    EXPECT_TRUE(messageDispatch().heartbeatRunning());
    // The attempt connected as the host did and logged in with the token of
    // the host's login, the host's other members kept.
    const auto sent = logins();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].authType_, 4);
    EXPECT_EQ(sent[1].account_, "alice");
    EXPECT_EQ(sent[1].password_, "");
    EXPECT_EQ(sent[1].token_, "token-1");
    EXPECT_EQ(sent[1].version_, testsupport::kLoginVersion);
    EXPECT_EQ(sent[1].loginValueA_, 3);
    EXPECT_EQ(connectsSent(), 2u);

    // Lost again: the next attempt has the token the restoring login got; the
    // server refuses it, and the attempts end with its reason.
    backend().answer<immessage::LoginArg>([](immessage::LoginAck& ack) {
        ack.result_ = false;
        ack.errorCode_ = 2;
        ack.errorText_ = "wrong account or password";
    });
    lose(2, "read failed: Connection reset by peer");
    const auto after = log_.waitFor(7);
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after[4], (State{kLost, "read failed: Connection reset by peer"}));
    EXPECT_EQ(after[5].state, kReconnecting);
    EXPECT_EQ(after[6], (State{kLost,
                               "the server refused to log in again: wrong account or "
                               "password (error 2)"}));
    EXPECT_EQ(logins().back().token_, "token-2");
    lose(3);  // the refused attempt's connection: the session is over
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(log_.states().size(), 7u);
    EXPECT_EQ(connectsSent(), 3u);
}

// Failed attempts are reported with their cause and the next delay, which
// doubles up to the maximum.
TEST_F(ConnectionState, FailedAttemptsSayWhyAndWaitLongerEachTime) {
    ImSetConnectionCallback(&StateLog::record, &log_);
    ASSERT_EQ(ImSetReconnect(1, 160), 0);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(login(), 0);
    backend().refuse<immessage::ConnectArg>();
    backend().setLastConnectFailure("cannot connect to 127.0.0.1:7300: Connection refused");
    lose(1);
    const auto states = log_.waitFor(6);
    ASSERT_GE(states.size(), 6u);
    for (std::size_t i = 3; i < 6; ++i) {
        const auto attempt = attemptOf(states[i].detail);
        ASSERT_TRUE(attempt) << states[i].detail;
        EXPECT_EQ(attempt->why, "cannot connect to 127.0.0.1:7300: Connection refused");
        EXPECT_EQ(attempt->number, int(i) - 1);
        // 1 s doubled, at most 160 ms, less a random part of up to a half.
        EXPECT_GE(attempt->delayMs, 80);
        EXPECT_LE(attempt->delayMs, 160);
    }
    // The host's own connect ends the attempts.
    backend().answer<immessage::ConnectArg>([](immessage::ConnectAck& ack) {
        ack.result_ = true;
        ack.link_ = 50;
    });
    ASSERT_EQ(connect(), 0);
    const std::size_t connects = connectsSent();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(connectsSent(), connects);
    EXPECT_EQ(log_.states().back(), (State{kConnected, "connected to 127.0.0.1:7300"}));
}

// A session ended on purpose, by either side, or a refused login, leaves
// nothing to restore: the loss is reported and no attempt is made.
TEST_F(ConnectionState, NoReconnectAfterTheSessionEnded) {
    struct Row {
        const char* name;
        std::function<void()> end;
    };
    const Row rows[] = {
        {"ImLogout", [] { ImLogout(); }},
        {"forced logout (0x62)", [this] { run(R"({"cmd":98,"sno":1})"); }},
        {"logout (0x05)", [this] { run(R"({"cmd":5,"sno":1})"); }},
        {"ImKickOut", [] { ImKickOut(); }},
        {"kicked out by the server", [this] { deliver(immessage::KickoutNotify{}); }},
        {"logged out by the server", [this] { deliver(immessage::LogoutNotify{}); }},
        {"a login refused",
         [this] {
             backend().refuse<immessage::LoginArg>();
             login();
         }},
    };
    ImSetConnectionCallback(&StateLog::record, &log_);
    ASSERT_EQ(ImSetReconnect(1, 100), 0);
    std::size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scriptAnswers();  // every connect and login succeeds
        ASSERT_EQ(connect(), 0);
        ASSERT_EQ(login(), 0);
        row.end();
        lose(links_);
        const auto states = log_.waitFor(seen + 2);
        ASSERT_EQ(states.size(), seen + 2);
        EXPECT_EQ(states[seen].state, kConnected);
        EXPECT_EQ(states[seen + 1], (State{kLost, "closed by the server"}));
        seen += 2;
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(log_.states().size(), seen);
        EXPECT_EQ(connectsSent(), 1u);
        backend().clear();
    }
}

// Turned on after the connect, reconnecting has no settings to connect with;
// turned off, it forgets them.
TEST_F(ConnectionState, OnlyASessionBegunWithReconnectOnIsRestored) {
    ImSetConnectionCallback(&StateLog::record, &log_);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(ImSetReconnect(1, 100), 0);
    ASSERT_EQ(login(), 0);
    lose(1);
    ASSERT_EQ(ImSetReconnect(1, 100), 0);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(login(), 0);
    ASSERT_EQ(ImSetReconnect(0, 0), 0);
    lose(2);
    EXPECT_THAT(log_.waitFor(4), ElementsAre(State{kConnected, "connected to 127.0.0.1:7300"},
                                             State{kLost, "closed by the server"},
                                             State{kConnected, "connected to 127.0.0.1:7300"},
                                             State{kLost, "closed by the server"}));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(connectsSent(), 2u);
    EXPECT_EQ(ImSetReconnect(2, 0), 1);
}

// The callback holds no lock of the library: it may call the exports, its
// own replacement among them.
TEST_F(ConnectionState, TheCallbackMayCallTheExports) {
    ImSetConnectionCallback(&StateLog::record, &log_);
    log_.then([](int state) {
        if (state == kLost) {
            EXPECT_EQ(connect(), 0);
            ImSetConnectionCallback(nullptr, nullptr);  // takes effect at once
        }
    });
    ASSERT_EQ(connect(), 0);
    lose(1);
    EXPECT_THAT(log_.waitFor(3, 300ms),
                ElementsAre(State{kConnected, "connected to 127.0.0.1:7300"},
                            State{kLost, "closed by the server"}));
}

// Removing the callback waits for a call in progress on another thread; once
// it returns the callback is never called again.
TEST(ConnectionStateConcurrency, RemovingTheCallbackWaitsForACallInProgress) {
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<bool> returned{false};
        std::atomic<int> calls{0};
    } gate;
    auto* backend = static_cast<imservice::TestBackend*>(
        imservice::UseBackend(std::make_unique<imservice::TestBackend>()));
    backend->answer<immessage::ConnectArg>([](immessage::ConnectAck& ack) {
        ack.result_ = true;
        ack.link_ = 1;
    });
    ASSERT_EQ(ImInit(), 0);
    ConnectionSettingsGuard settings;
    ImSetConnectionCallback(
        [](int, const char*, void* context) {
            auto* g = static_cast<Gate*>(context);
            if (g->calls.fetch_add(1) == 0) {
                g->entered.set_value();
                g->release.get_future().wait();
                g->returned.store(true);
            }
        },
        &gate);
    ASSERT_EQ(ImConnectToServer("127.0.0.1", 7300, 0, nullptr, nullptr, nullptr, 0), 0);
    gate.entered.get_future().wait();
    auto removal = std::async(std::launch::async, [&gate] {
        ImSetConnectionCallback(nullptr, nullptr);
        return gate.returned.load();
    });
    EXPECT_EQ(removal.wait_for(50ms), std::future_status::timeout);
    gate.release.set_value();
    EXPECT_TRUE(removal.get());
    // Reported after the removal: nobody is called.
    backend->injectLinkLoss({1, "closed by the server"});
    backend->waitIdle();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gate.calls.load(), 1);
    ImUnInit();
}

}  // namespace
