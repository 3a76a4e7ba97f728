/*
 * Turns service messages into events for the attached sink and keeps the service's silence limit
 * in step with the heartbeat timer. A message is mapped to a kind, filtered and delivered on the
 * thread that brought it. Each change of the timer or of the watch ends in applySilenceLocked,
 * which works out the limit anew.
 */
#include "notify/MessageDispatch.h"

#include "immessage/BaseMessage.h"
#include "immessage/Session.h"
#include "notify/eventTable.h"

namespace {

constexpr const char* kHeartbeatTimerName = "MessageDispatch";
constexpr std::uint32_t kHeartbeatTimerSetting = 0;
// Heartbeat periods without a frame after which the server is gone.
constexpr int kSilentPeriods = 3;

}  // namespace

MessageDispatch& messageDispatch() {
    static MessageDispatch receiver;
    return receiver;
}

MessageDispatch::MessageDispatch(std::uint32_t heartbeatPeriodMs)
    : heartbeat_(std::make_unique<HeartbeatTimer>(
          kHeartbeatTimerType, kHeartbeatTimerName, heartbeatPeriodMs,
          &MessageDispatch::onHeartbeatTimer, kHeartbeatTimerSetting)),
      periodMs_(heartbeatPeriodMs) {
    // The manager is made before the receiver, so it outlives the receiver's
    // destructor, which kills the timer.
    (void)ctk::TimerManager::instance();
}

MessageDispatch::~MessageDispatch() {
    stopHeartbeat();
    // heartbeat_ is declared first, so by itself it would be destroyed last, after the target and
    // the mutex; the reset makes the timer go while they still exist.
    heartbeat_.reset();
}

void MessageDispatch::onMessage(const immessage::BaseMessage* message) {
    if (message == nullptr) return;
    const int kind = eventKindOf(*message);
    // Done before delivery, so a host callback that starts the heartbeat again does not have it
    // stopped afterwards.
    if (kind == kLogoutEventKind || kind == kKickOutEventKind) stopHeartbeat();
    // isSuppressedEvent(-1) is false, so without this test kNoEvent would reach the sink.
    if (kind == kNoEvent) return;
    notifyEvent(kind, *message);
}

void MessageDispatch::onLinkLost(const imservice::LinkLoss& loss) {
    target_.deliverLoss(loss);
}

void notifyEvent(int kind, const immessage::BaseMessage& message) {
    if (isSuppressedEvent(kind)) return;
    messageDispatch().target().deliver(kind, message);
}

int MessageDispatch::startHeartbeat() {
    heartbeat_->start(this, nullptr);
    std::lock_guard lock(silenceMutex_);
    // Comes after the start because it reads running(); a refused start therefore leaves the limit
    // at 0.
    applySilenceLocked();
    return 0;
}

void MessageDispatch::stopHeartbeat() {
    heartbeat_->stop();
    std::lock_guard lock(silenceMutex_);
    applySilenceLocked();
}

bool MessageDispatch::heartbeatRunning() const {
    return heartbeat_->running();
}

std::chrono::milliseconds MessageDispatch::heartbeatPeriod() const {
    return std::chrono::milliseconds(periodMs_.load(std::memory_order_relaxed));
}

void MessageDispatch::watchSilence(bool on) {
    std::lock_guard lock(silenceMutex_);
    watchSilence_ = on;
    applySilenceLocked();
}

void MessageDispatch::applySilenceLocked() {
    // With the period of 30000 ms the limit is 90000 ms; with the watch off or the timer stopped
    // it is 0, which means no limit.
    const std::chrono::milliseconds wanted = watchSilence_ && heartbeat_->running()
                                                 ? kSilentPeriods * heartbeatPeriod()
                                                 : std::chrono::milliseconds(0);
    if (wanted == silenceLimit_) return;
    silenceLimit_ = wanted;
    imservice::SetSilenceLimit(wanted);
}

ctk::OnTimerResult MessageDispatch::onHeartbeatTimer(void* /*argument*/) {
    immessage::Heartbeat heartbeat;
    (void)imservice::Send(heartbeat);
    return ctk::OnTimerResult(ctk::Time(), ctk::OnTimerResult::kRepeat);
}

void MessageDispatch::setHeartbeatPeriodForTests(std::uint32_t periodMs) {
    // Also lifts a limit derived from the old period; the next start computes it from the new one,
    // 300 ms for a period of 100.
    stopHeartbeat();
    heartbeat_ = std::make_unique<HeartbeatTimer>(kHeartbeatTimerType, kHeartbeatTimerName,
                                                  periodMs, &MessageDispatch::onHeartbeatTimer,
                                                  kHeartbeatTimerSetting);
    periodMs_.store(periodMs, std::memory_order_relaxed);
}
