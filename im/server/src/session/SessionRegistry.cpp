/*
 * Ties connections to accounts and accounts to their watchers. A session enters with add, gains
 * and loses its account in bind and unbind, and leaves with remove; the index by account follows
 * these steps, and online and sessionsOf answer from it. The end of a login goes through
 * loggedOut, which asks online, so the session must be out of the index by then. Subscriptions are
 * held twice, by watcher and by account watched, and a change must touch both maps.
 */
#include "session/SessionRegistry.h"

#include <algorithm>

#include "imserver/bus/NodeBus.h"

namespace imserver {

void SessionRegistry::add(const std::shared_ptr<Session>& session) {
    bool added = sessions_.insert_or_assign(session->id, session).second;
    if (added && session->loggedIn()) index(session);
}

namespace {

// What one name of a watch list counts against the watcher's budget: the
// name in both indexes and their nodes.
constexpr std::size_t kWatchEntryOverhead = 128;

}  // namespace

// The caller must hold its own reference to session: the erase drops the registry's, and session
// is still read below. A second call for the same id finds nothing and leaves the count and the
// bus alone.
void SessionRegistry::remove(const Session& session) {
    if (sessions_.erase(session.id) == 0) return;
    if (session.loggedIn()) {
        unindex(session);
        loggedIn_.fetch_sub(1, std::memory_order_relaxed);
        loggedOut(session, session.account);
        endWatchListIfGone(session.account);
    }
}

std::shared_ptr<Session> SessionRegistry::find(std::uint64_t id) const {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

// A session already logged in is unbound first, so loginChanges goes up twice, say from 1 to 3.
// The old account's watch list is not ended here; that takes a call of endWatchListIfGone.
void SessionRegistry::bind(Session& session, const std::string& account) {
    if (session.loggedIn()) unbind(session);
    session.account = account;
    ++session.loginChanges;
    auto it = sessions_.find(session.id);
    if (it != sessions_.end()) {
        index(it->second);
        loggedIn_.fetch_add(1, std::memory_order_relaxed);
    }
    if (bus_ != nullptr) bus_->announce(account, session.clientType, session.address);
}

void SessionRegistry::unbind(Session& session) {
    if (!session.loggedIn()) return;
    // Must come before the account is cleared, because unindex finds the list by session.account.
    if (sessions_.contains(session.id)) unindex(session);
    std::string account = std::move(session.account);
    // A moved-from string may hold anything, and loggedIn() depends on it being empty.
    session.account.clear();
    ++session.loginChanges;
    if (sessions_.contains(session.id)) loggedIn_.fetch_sub(1, std::memory_order_relaxed);
    loggedOut(session, account);
}

void SessionRegistry::loggedOut(const Session& session, const std::string& account) {
    if (bus_ == nullptr) return;
    bus_->withdraw(account, session.clientType);  // one withdrawal per announcement
    // With two clients of an account connected here, the first to leave is only withdrawn; the
    // offline status goes out with the second.
    if (!online(account)) bus_->publishPresence(account, kStatusOffline, "");
}

std::vector<std::shared_ptr<Session>> SessionRegistry::sessionsOf(
    const std::string& account) const {
    std::vector<std::shared_ptr<Session>> found;
    auto it = byAccount_.find(account);
    if (it == byAccount_.end()) return found;
    for (const auto& session : it->second) {
        // A session can still be indexed when its connection is down, so the result may be empty
        // although the account has a list.
        if (session->connected) found.push_back(session);
    }
    return found;
}

bool SessionRegistry::online(const std::string& account) const {
    auto it = byAccount_.find(account);
    if (it == byAccount_.end()) return false;
    for (const auto& session : it->second) {
        if (session->connected) return true;
    }
    return false;
}

// Inserts before the first higher id: with 3 and 7 in the list, 5 lands between them. This gives
// sessionsOf its order without sorting.
void SessionRegistry::index(const std::shared_ptr<Session>& session) {
    auto& list = byAccount_[session->account];
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const auto& other) { return other->id > session->id; });
    list.insert(at, session);
}

void SessionRegistry::unindex(const Session& session) {
    auto it = byAccount_.find(session.account);
    if (it == byAccount_.end()) return;
    std::erase_if(it->second, [&](const auto& other) { return other.get() == &session; });
    if (it->second.empty()) byAccount_.erase(it);
}

std::vector<std::shared_ptr<Session>> SessionRegistry::all() const {
    std::vector<std::shared_ptr<Session>> found;
    for (const auto& [id, session] : sessions_) found.push_back(session);
    return found;
}

// One connected session here is enough for the local entry to win over the bus. An account online
// here without an entry gets the default, kStatusOffline with an empty desc.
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
    // The default is kept as no entry, since presence() returns the same for a missing one.
    if (presence.status == kStatusOffline && presence.desc.empty()) {
        presence_.erase(account);
    } else {
        presence_[account] = std::move(presence);
    }
}

void SessionRegistry::subscribe(const std::string& watcher, const std::string& account) {
    WatchList& list = watching_[watcher];
    // A repeated subscription stops here, so it is charged once.
    if (!list.accounts.insert(account).second) return;
    watchers_[account].insert(watcher);
    // For "bob" watching "alice" this adds 5 + 3 + 128 = 136 bytes. unsubscribe must subtract the
    // same sum, or the charge drifts from the list.
    std::size_t bytes = list.charge.bytes() + account.size() + watcher.size() + kWatchEntryOverhead;
    if (list.charge.bytes() == 0 && budget_ != nullptr) {
        list.charge = budget_->charge(budget_->holder(watcher), bytes);
    } else {
        list.charge.resize(bytes);
    }
}

void SessionRegistry::unsubscribe(const std::string& watcher, const std::string& account) {
    auto list = watching_.find(watcher);
    if (list == watching_.end() || list->second.accounts.erase(account) == 0) return;
    list->second.charge.resize(list->second.charge.bytes() -
                               (account.size() + watcher.size() + kWatchEntryOverhead));
    if (list->second.accounts.empty()) watching_.erase(list);
    auto it = watchers_.find(account);
    if (it == watchers_.end()) return;
    it->second.erase(watcher);
    if (it->second.empty()) watchers_.erase(it);
}

bool SessionRegistry::watches(const std::string& watcher, const std::string& account) const {
    auto list = watching_.find(watcher);
    return list != watching_.end() && list->second.accounts.contains(account);
}

std::size_t SessionRegistry::watchCount(const std::string& watcher) const {
    auto list = watching_.find(watcher);
    return list == watching_.end() ? 0 : list->second.accounts.size();
}

void SessionRegistry::endWatchListIfGone(const std::string& watcher) {
    if (online(watcher)) return;
    auto list = watching_.find(watcher);
    if (list == watching_.end()) return;
    // The list is the record of which sets name the watcher, so they are cleaned before it is
    // erased.
    for (const std::string& account : list->second.accounts) {
        auto it = watchers_.find(account);
        if (it == watchers_.end()) continue;
        it->second.erase(watcher);
        if (it->second.empty()) watchers_.erase(it);
    }
    watching_.erase(list);
}

std::vector<std::string> SessionRegistry::watchersOf(const std::string& account) const {
    auto it = watchers_.find(account);
    if (it == watchers_.end()) return {};
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

std::vector<std::string> SessionRegistry::watchedAccounts() const {
    std::vector<std::string> accounts;
    // Sets that become empty are erased with their key, so each account listed has at least one
    // watcher.
    for (const auto& [account, watchers] : watchers_) accounts.push_back(account);
    return accounts;
}

}  // namespace imserver
