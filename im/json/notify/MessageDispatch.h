// The message service's receiver: every incoming message becomes an event
// (see eventTable.h), handed to the event sink attached now (the engine that
// command 1 or ImInit made the target). It also owns
// the heartbeat timer, which sends a Heartbeat every 30000 ms from a
// successful direct login until logout, kick-out or forced logout.
#pragma once

#include <cstdint>
#include <memory>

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

    // Where the events go: one sink at a time (see EventTarget).
    EventTarget& target() { return target_; }

    // Starts the heartbeat unless it already runs; returns 0. A refused
    // registration leaves it off, and a later start tries again.
    int startHeartbeat();
    void stopHeartbeat();
    bool heartbeatRunning() const;
    // Each expiry: sends one Heartbeat (not awaited) and keeps the timer going.
    ctk::OnTimerResult onHeartbeatTimer(void* argument);

    // Replaces the (stopped) heartbeat timer by one with another period, so
    // tests need not wait 30 seconds.
    void setHeartbeatPeriodForTests(std::uint32_t periodMs);

  private:
    using HeartbeatTimer = ctk::Timer_T<MessageDispatch>;
    std::unique_ptr<HeartbeatTimer> heartbeat_;
    EventTarget target_;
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
