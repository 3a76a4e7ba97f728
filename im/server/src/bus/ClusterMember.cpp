#include "bus/ClusterMember.h"

#include <exception>
#include <set>

#include "core/CoreThread.h"
#include "dispatch/Handlers.h"
#include "dispatch/RequestContext.h"
#include "handlers/Delivery.h"
#include "handlers/DeliveryMarks.h"
#include "handlers/Presence.h"
#include "imserver/ServerLog.h"
#include "session/SessionRegistry.h"

namespace imserver {

namespace {

// After the bus returned: time for every node to reconnect (each tries every
// 200 ms) and publish its users' presence again.
constexpr int kPresenceSettleMs = 1000;

}  // namespace

void ClusterMember::join() {
    if (config_.bus.empty()) return;
    bus_ = openRedisBus(
        config_.bus, config_.node, *this,
        [this](std::function<void()> task) { core_.post(std::move(task)); },
        std::size_t(config_.busQueueBytes));
    sessions_.setBus(bus_.get());
}

void ClusterMember::leave() {
    sessions_.setBus(nullptr);
    bus_.reset();
}

void ClusterMember::onRemotePush(const std::string& account, const std::string& frame,
                                 std::int64_t messageId) {
    std::vector<std::shared_ptr<Session>> here = sessions_.sessionsOf(account);
    if (here.empty()) return;  // gone meanwhile: the message waits as pending
    if (messageId == 0) {
        for (const auto& session : here) {
            if (auto link = session->link.lock()) link->sendBytes(std::string(frame));
        }
        return;
    }
    // Marked delivered by the rule of handlers/DeliveryMarks.h; one that
    // no session here gets stays pending for the next login.
    handOut(
        store_, sessions_.chatsInFlight(), account, {messageId}, here,
        [&frame](const Session&) { return frame; }, false);
}

void ClusterMember::onRemoteKick(const std::string& account, std::int32_t clientType) {
    for (const auto& session : sessions_.sessionsOf(account)) {
        if (session->clientType == clientType) kickForLoginElsewhere(sessions_, hooks_, *session);
    }
    sessions_.endWatchListIfGone(account);
}

void ClusterMember::onRemotePresence(const std::string& account, std::uint32_t,
                                     const std::string&) {
    // Watchers here hear the account's presence over all nodes.
    if (!sessions_.online(account)) announcePresence(sessions_, account);
}

void ClusterMember::onRemoteEnd(const std::string& account, const std::string& why) {
    endSessionsByAdministrator(sessions_, hooks_, account, why);
}

void ClusterMember::onBusRestored() {
    if (!bus_) return;  // left the cluster meanwhile
    republishPresence();
    // Messages stored while the bus was away reached no session on another
    // node: they go out now as pending messages.
    for (const auto& session : sessions_.all()) {
        if (!session->loggedIn()) continue;
        RequestContext context(store_, sessions_, config_, quota_, *session, 0);
        try {
            deliverPending(context);
        } catch (const std::exception& error) {
            logEvent(LogLevel::Error, "bus-pending-failed",
                     {{"account", session->account}, {"error", error.what()}});
        }
    }
}

// Presence lives in Redis only while it runs, and changes made while it was
// away reached no other node: each node tells it its users' presence again,
// and, once the other nodes had time to do the same, tells its watchers the
// presence of the users they watch elsewhere.
void ClusterMember::republishPresence() {
    std::set<std::string> here;
    for (const auto& session : sessions_.all()) {
        if (session->loggedIn()) here.insert(session->account);
    }
    for (const std::string& account : here) {
        Presence presence = sessions_.presence(account);
        bus_->publishPresence(account, presence.status, presence.desc);
    }
    core_.runLater(kPresenceSettleMs, [this] {
        if (!bus_) return;
        for (const std::string& account : sessions_.watchedAccounts()) {
            if (!sessions_.online(account)) announcePresence(sessions_, account);
        }
    });
}

}  // namespace imserver
