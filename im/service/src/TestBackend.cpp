/*
 * Stands in for a real backend in tests: it records the calls made on it, answers them from
 * results and scripts set beforehand, and hands injected messages and link losses to a
 * DeliveryQueue that knows the receiver. mutex_ guards the records, results and scripts, and is
 * released before a script runs or the queue is called. Sent messages are first stored as copies
 * and turned into text when a test reads them through calls(), sent() or callNames().
 */
#include "imservice/TestBackend.h"

#include "DeliveryQueue.h"

namespace imservice {

// The labels of Send and SendAndWait need typeName, which describeRecorded() fills in later;
// callNames() therefore runs that first.
std::string TestBackend::Call::name() const {
    switch (kind) {
        case CallKind::Startup:
            return "Startup";
        case CallKind::Shutdown:
            return "Shutdown";
        case CallKind::SetCallback:
            return enabled ? "SetCallback(on)" : "SetCallback(off)";
        case CallKind::Send:
            return "Send " + typeName;
        case CallKind::SendAndWait:
            return "SendAndWait " + typeName;
        case CallKind::SetLogParams:
            return "SetLogParams";
    }
    return "?";
}

TestBackend::TestBackend() : delivery_(std::make_unique<DeliveryQueue>()) {}

TestBackend::~TestBackend() = default;

// Takes mutex_ itself, so the callers release their own lock before they get here.
void TestBackend::record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

bool TestBackend::startup() {
    Call call;
    call.kind = CallKind::Startup;
    bool result;
    {
        std::lock_guard lock(mutex_);
        result = startupResult_;
    }
    call.result = result;
    record(std::move(call));
    return result;
}

void TestBackend::shutdown() {
    Call call;
    call.kind = CallKind::Shutdown;
    record(std::move(call));
}

void TestBackend::setReceiver(MessageCallback* receiver) {
    Call call;
    call.kind = CallKind::SetCallback;
    call.enabled = receiver != nullptr;
    {
        std::lock_guard lock(mutex_);
        receiver_ = receiver;
    }
    // Called with mutex_ released: whatever the queue waits for here can still use the backend's
    // other methods. The call is recorded after the queue has the new receiver.
    delivery_->setReceiver(receiver);
    record(std::move(call));
}

namespace {
// Only the type id and a copy of the message are taken while the caller
// waits; the class name and JSON text are made from the copy when a test
// reads the calls (describeRecorded), which keeps a Send cheap for code that
// sends often.
TestBackend::Call messageCall(TestBackend::CallKind kind, const immessage::BaseMessage& message) {
    TestBackend::Call call;
    call.kind = kind;
    call.type = message.type();
    call.message = message.clone();
    return call;
}
}  // namespace

// The caller holds mutex_. described_ counts the leading calls already looked at, so each is
// converted once: with 5 calls and described_ at 3, indexes 3 and 4 are done now. Calls without a
// message are passed over but still counted.
void TestBackend::describeRecorded() const {
    for (; described_ < calls_.size(); ++described_) {
        Call& call = calls_[described_];
        if (call.message == nullptr) continue;
        call.typeName = call.message->typeName();
        call.json = call.message->toJson().toString(false, true, 0);
    }
}

bool TestBackend::send(const immessage::BaseMessage& message) {
    // Cloned before the lock is taken, so copying a large message does not hold up other threads.
    std::shared_ptr<const immessage::BaseMessage> copy = message.clone();
    std::lock_guard lock(mutex_);
    // A result set for the type wins over the default: with the default true and type 7 set to
    // false, a Send of type 7 returns false, one of a type without an entry true.
    auto it = sendResults_.find(message.type());
    const bool result = it != sendResults_.end() ? it->second : defaultSendResult_;
    // Built in place: a Send is recorded without moving a Call around.
    Call& call = calls_.emplace_back();
    call.kind = CallKind::Send;
    call.type = message.type();
    call.message = std::move(copy);
    call.result = result;
    return result;
}

bool TestBackend::sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                              int timeoutSeconds) {
    Call call = messageCall(CallKind::SendAndWait, request);
    call.timeoutSeconds = timeoutSeconds;
    // Shared ownership keeps the script alive while it runs, even when another thread replaces or
    // erases it meanwhile.
    std::shared_ptr<const AnswerFunction> script;
    {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(request.type());
        if (it != answers_.end()) script = it->second;
    }
    bool result = false;
    // Run without mutex_, so a script may call send() or inject(); a Send it makes is recorded
    // ahead of this call. With no script, or an empty one, the result is false at once:
    // timeoutSeconds is recorded, not waited for.
    if (script && *script) {
        call.answered = true;
        result = (*script)(request, ack);
    }
    call.result = result;
    // Taken after the script, so it shows the acknowledgement as the script left it.
    call.ackJson = ack.toJson().toString(false, true, 0);
    record(std::move(call));
    return result;
}

void TestBackend::logParamsChanged(const std::string& path, immessage::LogLevel level,
                                   int maxSizeKb, int fileCount) {
    Call call;
    call.kind = CallKind::SetLogParams;
    call.logPath = path;
    call.logLevel = level;
    call.logMaxSizeKb = maxSizeKb;
    call.logFileCount = fileCount;
    record(std::move(call));
}

std::vector<TestBackend::Call> TestBackend::calls() const {
    std::lock_guard lock(mutex_);
    describeRecorded();
    return calls_;
}

std::vector<TestBackend::Call> TestBackend::sent() const {
    std::vector<Call> out;
    std::lock_guard lock(mutex_);
    describeRecorded();
    for (const Call& call : calls_) {
        if (call.kind == CallKind::Send || call.kind == CallKind::SendAndWait) out.push_back(call);
    }
    return out;
}

std::vector<std::string> TestBackend::callNames() const {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    describeRecorded();
    out.reserve(calls_.size());
    for (const Call& call : calls_) out.push_back(call.name());
    return out;
}

std::optional<TestBackend::Call> TestBackend::lastLogParams() const {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
        if (it->kind == CallKind::SetLogParams) return *it;
    }
    return std::nullopt;
}

void TestBackend::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    // Must go back with the list: left at 5, it would keep the next five calls from being
    // described.
    described_ = 0;
}

MessageCallback* TestBackend::receiver() const {
    std::lock_guard lock(mutex_);
    return receiver_;
}

void TestBackend::answer(std::uint32_t requestType, AnswerFunction fill) {
    auto script = std::make_shared<const AnswerFunction>(std::move(fill));
    std::lock_guard lock(mutex_);
    answers_[requestType] = std::move(script);
}

void TestBackend::refuse(std::uint32_t requestType) {
    // Differs from leaveUnanswered(): sendAndWait() returns false either way, but here the call is
    // recorded as answered.
    answer(requestType,
           [](const immessage::BaseMessage&, immessage::AckMessage&) { return false; });
}

void TestBackend::leaveUnanswered(std::uint32_t requestType) {
    std::lock_guard lock(mutex_);
    answers_.erase(requestType);
}

void TestBackend::clearAnswers() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

void TestBackend::setSendResult(bool accepted) {
    std::lock_guard lock(mutex_);
    defaultSendResult_ = accepted;
}

void TestBackend::setSendResult(std::uint32_t type, bool accepted) {
    std::lock_guard lock(mutex_);
    sendResults_[type] = accepted;
}

void TestBackend::setStartupResult(bool result) {
    std::lock_guard lock(mutex_);
    startupResult_ = result;
}

void TestBackend::inject(std::unique_ptr<immessage::BaseMessage> message) {
    // The queue takes the message over; injections are not recorded as calls.
    delivery_->push(std::move(message));
}

void TestBackend::inject(const immessage::BaseMessage& message) {
    inject(message.clone());
}

void TestBackend::injectLinkLoss(LinkLoss loss) {
    delivery_->pushLoss(std::move(loss));
}

void TestBackend::waitIdle() {
    delivery_->waitIdle();
}

void TestBackend::setSilenceLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    silenceLimit_ = limit;
}

std::chrono::milliseconds TestBackend::silenceLimit() const {
    std::lock_guard lock(mutex_);
    return silenceLimit_;
}

void TestBackend::setLastConnectFailure(const std::string& text) {
    std::lock_guard lock(mutex_);
    lastConnectFailure_ = text;
}

std::string TestBackend::lastConnectFailure() const {
    std::lock_guard lock(mutex_);
    return lastConnectFailure_;
}

}  // namespace imservice
