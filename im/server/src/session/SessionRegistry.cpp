#include "session/SessionRegistry.h"

#include "imserver/bus/NodeBus.h"

namespace imserver {

void SessionRegistry::add(const std::shared_ptr<Session>& session) {
    sessions_[session->id] = session;
}

void SessionRegistry::remove(const Session& session) {
    if (sessions_.erase(session.id) == 0) return;
    if (session.loggedIn()) {
        loggedIn_.fetch_sub(1, std::memory_order_relaxed);
        loggedOut(session, session.account);
    }
}

std::shared_ptr<Session> SessionRegistry::find(std::uint64_t id) const {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

void SessionRegistry::bind(Session& session, const std::string& account) {
    if (session.loggedIn()) unbind(session);
    session.account = account;
    if (sessions_.contains(session.id)) loggedIn_.fetch_add(1, std::memory_order_relaxed);
    if (bus_ != nullptr) bus_->announce(account, session.clientType);
}

void SessionRegistry::unbind(Session& session) {
    if (!session.loggedIn()) return;
    std::string account = std::move(session.account);
    session.account.clear();
    if (sessions_.contains(session.id)) loggedIn_.fetch_sub(1, std::memory_order_relaxed);
    loggedOut(session, account);
}

void SessionRegistry::loggedOut(const Session& session, const std::string& account) {
    if (bus_ == nullptr) return;
    bus_->withdraw(account, session.clientType);  // one withdrawal per announcement
    if (!online(account)) bus_->publishPresence(account, kStatusOffline, "");
}

std::vector<std::shared_ptr<Session>> SessionRegistry::sessionsOf(
    const std::string& account) const {
    std::vector<std::shared_ptr<Session>> found;
    if (account.empty()) return found;
    for (const auto& [id, session] : sessions_) {
        if (session->connected && session->account == account) found.push_back(session);
    }
    return found;
}

std::vector<std::shared_ptr<Session>> SessionRegistry::all() const {
    std::vector<std::shared_ptr<Session>> found;
    for (const auto& [id, session] : sessions_) found.push_back(session);
    return found;
}

Presence SessionRegistry::presence(const std::string& account) const {
    if (!online(account)) {
        Presence remote;
        if (bus_ != nullptr) remote.status = bus_->remoteStatus(account, &remote.desc);
        return remote;
    }
    auto it = presence_.find(account);
    if (it == presence_.end()) return Presence{};
    return it->second;
}

void SessionRegistry::setPresence(const std::string& account, Presence presence) {
    if (bus_ != nullptr && online(account)) {
        bus_->publishPresence(account, presence.status, presence.desc);
    }
    if (presence.status == kStatusOffline && presence.desc.empty()) {
        presence_.erase(account);
    } else {
        presence_[account] = std::move(presence);
    }
}

void SessionRegistry::subscribe(const std::string& watcher, const std::string& account) {
    watchers_[account].insert(watcher);
}

void SessionRegistry::unsubscribe(const std::string& watcher, const std::string& account) {
    auto it = watchers_.find(account);
    if (it == watchers_.end()) return;
    it->second.erase(watcher);
    if (it->second.empty()) watchers_.erase(it);
}

std::vector<std::string> SessionRegistry::watchersOf(const std::string& account) const {
    auto it = watchers_.find(account);
    if (it == watchers_.end()) return {};
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

std::vector<std::string> SessionRegistry::watchedAccounts() const {
    std::vector<std::string> accounts;
    for (const auto& [account, watchers] : watchers_) accounts.push_back(account);
    return accounts;
}

}  // namespace imserver
