/*
 * Takes each frame to its outcome. onFrame holds it or passes it to handle, which refuses what
 * could not be parsed and gives the rest to run; run calls the step and turns its exceptions into
 * answers. When a handler offloads work, the session is marked as waiting, and the pool's
 * completion posts back to resume, which finishes the request and then drains the held frames.
 * currentType_ and currentArrival_ carry the running request's details to offload and count, so
 * they must be set before a step runs.
 */
#include "core/RequestRunner.h"

#include <exception>

#include "auth/HashPool.h"
#include "core/CoreThread.h"
#include "core/FailureAnswers.h"
#include "dispatch/FrameParser.h"
#include "dispatch/Refusal.h"
#include "handlers/Presence.h"
#include "immessage/MessageTypes.h"
#include "imserver/ServerLog.h"
#include "imserver/store/StoreError.h"
#include "metrics/Metrics.h"

namespace imserver {

void RequestRunner::parse(InboundFrame& inbound) const {
    parseInbound(inbound);
}

void RequestRunner::onOpened(const std::shared_ptr<Session>& session) {
    sessions_.add(session);
}

void RequestRunner::onFrame(Session& session, InboundFrame inbound) {
    if (session.awaitingWork) {
        held_[session.id].push_back(std::move(inbound));
        return;
    }
    handle(session, std::move(inbound));
}

void RequestRunner::onClosed(Session& session) {
    held_.erase(session.id);
    // Copied first, because the name is still needed after the session is removed. Presence is
    // announced only once the registry no longer has the account online, so closing one of two
    // sessions stays silent.
    std::string account = session.account;
    sessions_.remove(session);
    if (!account.empty() && !sessions_.online(account)) announcePresence(sessions_, account);
}

void RequestRunner::endSession(Session& session) {
    if (auto link = session.link.lock()) link->closeAfterFlush();
}

bool RequestRunner::offload(RequestContext& context, std::function<void()> work,
                            std::function<void(RequestContext&)> then) {
    // The shared pointer goes into both callbacks and keeps the session alive until the work is
    // back, even if its connection closes meanwhile. For a session no longer registered, neither
    // work nor then runs.
    std::shared_ptr<Session> session = sessions_.find(context.session.id);
    if (session == nullptr) return false;
    std::uint32_t type = currentType_;
    std::uint32_t sequence = context.sequence();
    auto arrived = currentArrival_;
    bool queued = hashPool_.submit([this, work = std::move(work), then = std::move(then), session,
                                    type, sequence, arrived]() mutable {
        work();
        core_.post([this, then = std::move(then), session, type, sequence, arrived] {
            // Other requests have run since and overwrote the arrival time. Restoring it makes the
            // latency include the time spent in the pool.
            currentArrival_ = arrived;
            resume(*session, type, sequence, then);
        });
    });
    // Setting the flag after submit is in time even if the work ends at once: its completion is
    // posted to the core thread, which is still busy here.
    if (queued) session->awaitingWork = true;
    return queued;
}

void RequestRunner::handle(Session& session, InboundFrame inbound) {
    const imservice::Frame& frame = inbound.frame;
    currentArrival_ = inbound.received;
    // Counted before the parse result is looked at, so a chat with an unreadable body counts as
    // received too.
    if (frame.type == immessage::msgtype::SendIMArg) metrics_.chatsReceived.add();
    if (inbound.message == nullptr) {
        logEvent(LogLevel::Debug, "bad-message",
                 {{"session", session.id},
                  {"address", session.address},
                  {"type", frame.type},
                  {"error", inbound.error}});
        // A known type that was refused is answered; an unknown one is not.
        if (inbound.refusal != ErrorCode::None) {
            RequestContext context(store_, sessions_, config_, quota_, session, frame.sequence);
            if (auto ack = makeAckFor(frame.type)) context.reply(*ack, inbound.refusal);
            answerIfBatchDropped(session, frame.type, frame.sequence, nullptr, inbound.refusal);
            metrics_.countRequest(inbound.refusal);
            // This path does not go through run, so it does its own counting and latency entry.
            answered_.push_back(currentArrival_);
        }
        return;
    }
    // The message is held by inbound, which is gone when handle returns; a step that runs after
    // offloaded work must have its own copy of what it needs.
    const immessage::BaseMessage& message = *inbound.message;
    run(
        session, frame.type, frame.sequence,
        [&](RequestContext& context) { router_.dispatch(context, message); }, &message);
}

void RequestRunner::run(Session& session, std::uint32_t type, std::uint32_t sequence,
                        const std::function<void(RequestContext&)>& step,
                        const immessage::BaseMessage* request) {
    RequestContext context(store_, sessions_, config_, quota_, session, sequence);
    currentType_ = type;
    try {
        step(context);
    } catch (const Refusal& refusal) {
        // Refusal is a std::runtime_error, so it has to be caught ahead of std::exception, or it
        // would be logged and answered as a store error.
        if (auto ack = makeAckFor(type)) {
            context.reply(*ack, refusal.code);
        } else {
            context.refuseUnanswered(type, refusal.code, refusal.what());
        }
    } catch (const std::exception& error) {
        logEvent(LogLevel::Error, "request-failed",
                 {{"type", type}, {"account", session.account}, {"error", error.what()}});
        ErrorCode failure = storeErrorCode(error);
        if (auto ack = failureAckFor(type, failure)) context.reply(*ack);
        // Set here as well, since a request without an acknowledgement sends no reply that would
        // record the error.
        context.outcome.error = failure;
    }
    count(session, type, context.outcome);
    // A request still waiting for its work has no answer yet; the run that resumes it registers
    // the failure answer, in the batch where it ends.
    if (!session.awaitingWork) {
        answerIfBatchDropped(session, type, sequence, request, ErrorCode::StoreFailure);
    }
    // Compares counters, so several login changes in one step reach the link as one call, with the
    // account as it stands after the step.
    if (session.loginChangesTold != session.loginChanges) {
        session.loginChangesTold = session.loginChanges;
        if (auto link = session.link.lock()) link->loginChanged(session.account);
    }
}

void RequestRunner::resume(Session& session, std::uint32_t type, std::uint32_t sequence,
                           const std::function<void(RequestContext&)>& then) {
    session.awaitingWork = false;
    // If the session closed during the work, then is dropped and nobody is answered; onClosed has
    // its held frames erased.
    if (!session.connected) return;
    run(session, type, sequence, then);
    auto it = held_.find(session.id);
    // Stops as soon as a held request offloads work itself. With A, B and C held and B offloading,
    // C stays queued until the resume after B.
    while (it != held_.end() && !session.awaitingWork && session.connected) {
        if (it->second.empty()) {
            held_.erase(it);
            break;
        }
        InboundFrame next = std::move(it->second.front());
        it->second.pop_front();
        handle(session, std::move(next));
        // Looked up again, because handling a request may change held_ and leave the old iterator
        // invalid.
        it = held_.find(session.id);
    }
}

void RequestRunner::count(const Session& session, std::uint32_t type,
                          const RequestContext::Outcome& outcome) {
    // An offloaded request passes through run twice; skipping the first pass counts it once.
    if (session.awaitingWork) return;
    metrics_.countRequest(outcome.error);
    if (type == immessage::msgtype::LoginArg) metrics_.countLogin(outcome.error);
    if (outcome.chatsPushed != 0) metrics_.chatsDelivered.add(outcome.chatsPushed);
    answered_.push_back(currentArrival_);
}

}  // namespace imserver
