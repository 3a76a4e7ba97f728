#include "notify/MessageDispatch.h"

#include "immessage/BaseMessage.h"
#include "immessage/Session.h"
#include "notify/eventTable.h"

namespace {

constexpr const char* kHeartbeatTimerName = "MessageDispatch";
constexpr std::uint32_t kHeartbeatTimerSetting = 0;

}  // namespace

MessageDispatch& messageDispatch() {
    static MessageDispatch receiver;
    return receiver;
}

MessageDispatch::MessageDispatch(std::uint32_t heartbeatPeriodMs)
    : heartbeat_(std::make_unique<HeartbeatTimer>(
          kHeartbeatTimerType, kHeartbeatTimerName, heartbeatPeriodMs,
          &MessageDispatch::onHeartbeatTimer, kHeartbeatTimerSetting)) {
    // The manager is made before the receiver, so it outlives the receiver's
    // destructor, which kills the timer.
    (void)ctk::TimerManager::instance();
}

MessageDispatch::~MessageDispatch() {
    stopHeartbeat();
    heartbeat_.reset();
}

void MessageDispatch::onMessage(const immessage::BaseMessage* message) {
    if (message == nullptr) return;
    const int kind = eventKindOf(*message);
    if (kind == kLogoutEventKind || kind == kKickOutEventKind) stopHeartbeat();
    if (kind == kNoEvent) return;
    notifyEvent(kind, *message);
}

void notifyEvent(int kind, const immessage::BaseMessage& message) {
    if (isSuppressedEvent(kind)) return;
    messageDispatch().target().deliver(kind, message);
}

int MessageDispatch::startHeartbeat() {
    heartbeat_->start(this, nullptr);
    return 0;
}

void MessageDispatch::stopHeartbeat() {
    heartbeat_->stop();
}

bool MessageDispatch::heartbeatRunning() const {
    return heartbeat_->running();
}

ctk::OnTimerResult MessageDispatch::onHeartbeatTimer(void* /*argument*/) {
    immessage::Heartbeat heartbeat;
    (void)imservice::Send(heartbeat);
    return ctk::OnTimerResult(ctk::Time(), ctk::OnTimerResult::kRepeat);
}

void MessageDispatch::setHeartbeatPeriodForTests(std::uint32_t periodMs) {
    stopHeartbeat();
    heartbeat_ = std::make_unique<HeartbeatTimer>(kHeartbeatTimerType, kHeartbeatTimerName,
                                                  periodMs, &MessageDispatch::onHeartbeatTimer,
                                                  kHeartbeatTimerSetting);
}
