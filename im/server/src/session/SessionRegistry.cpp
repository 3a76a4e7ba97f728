#include "session/SessionRegistry.h"

namespace imserver {

void SessionRegistry::add(const std::shared_ptr<Session>& session) {
    sessions_[session->id] = session;
}

void SessionRegistry::remove(const Session& session) {
    sessions_.erase(session.id);
}

void SessionRegistry::bind(Session& session, const std::string& account) {
    session.account = account;
}

void SessionRegistry::unbind(Session& session) {
    session.account.clear();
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
    auto it = presence_.find(account);
    if (it == presence_.end() || !online(account)) return Presence{};
    return it->second;
}

void SessionRegistry::setPresence(const std::string& account, Presence presence) {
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

}  // namespace imserver
