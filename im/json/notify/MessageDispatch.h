// The message service's receiver: every incoming message becomes an event
// (see eventTable.h), handed to the event sink attached now (the engine that
// command 1 or ImInit made the target), and so does the loss of the
// connection. It also owns the heartbeat timer, which sends a Heartbeat every
// 30000 ms from a successful direct login until logout, kick-out or forced
// logout. While the heartbeat runs and silence is watched (a host that wants
// connection states or reconnects), a connection from which nothing came for
// three periods is lost: the server answers every heartbeat.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ctk/timer.h"
#include "imservice/Service.h"
#include "notify/EventTarget.h"

class MessageDispatch : public imservice::MessageCallback {
  public:
    static constexpr std::uint32_t kHeartbeatPeriodMs = 30000;
    static constexpr std::uint32_t kHeartbeatTimerType = 1;

    explicit MessageDispatch(std::uint32_t heartbeatPeriodMs = kHeartbeatPeriodMs);
    // Kills the heartbeat timer before the receiver goes.
    ~MessageDispatch() override;
    MessageDispatch(const MessageDispatch&) = delete;
    MessageDispatch& operator=(const MessageDispatch&) = delete;

    // Maps the message to its event and emits it. Logout (type 5) and
    // kick-out (type 108) first stop the heartbeat, also while no
    // notification target exists.
    void onMessage(const immessage::BaseMessage* message) override;
    // Hands the loss to the attached sink.
    void onLinkLost(const imservice::LinkLoss& loss) override;

    // Where the events go: one sink at a time (see EventTarget).
    EventTarget& target() { return target_; }

    // Starts the heartbeat unless it already runs; returns 0. A refused
    // registration leaves it off, and a later start tries again.
    int startHeartbeat();
    void stopHeartbeat();
    bool heartbeatRunning() const;
    std::chrono::milliseconds heartbeatPeriod() const;
    // Whether a running heartbeat sets the service's silence limit to three
    // periods (off: no limit, as at load).
    void watchSilence(bool on);
    // Each expiry: sends one Heartbeat (not awaited) and keeps the timer going.
    ctk::OnTimerResult onHeartbeatTimer(void* argument);

    // Replaces the (stopped) heartbeat timer by one with another period, so
    // tests need not wait 30 seconds.
    void setHeartbeatPeriodForTests(std::uint32_t periodMs);

  private:
    using HeartbeatTimer = ctk::Timer_T<MessageDispatch>;
    // The limit the watch asks for now, given to the service when it
    // changes (silenceMutex_ held).
    void applySilenceLocked();

    std::unique_ptr<HeartbeatTimer> heartbeat_;
    std::atomic<std::uint32_t> periodMs_;
    EventTarget target_;

    std::mutex silenceMutex_;
    bool watchSilence_ = false;
    std::chrono::milliseconds silenceLimit_{0};  // the one the service has
};

// The one receiver, built when the library is loaded (first use) and
// destroyed when it is unloaded, after everything that used it first.
MessageDispatch& messageDispatch();

// Emits one event of kind (0..53) for message through the receiver: nothing
// for a suppressed kind or while no event sink is attached; otherwise the
// sink queues the text of the kind, then calls its host callback, on this
// thread. The receiver's incoming messages and the error reports take this
// way.
void notifyEvent(int kind, const immessage::BaseMessage& message);
