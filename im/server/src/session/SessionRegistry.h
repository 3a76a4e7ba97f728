// The sessions of the server by account, the users' presence, and who
// watches whose presence. Presence and subscriptions are not stored: they
// describe the running server only. An account's watch list is shared by
// its sessions here and counts against its memory budget. Used only on the
// core thread, except loggedInCount().
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/MemoryBudget.h"
#include "session/ChatsInFlight.h"
#include "session/Session.h"

namespace imserver {

// Presence codes handed out in status lists.
inline constexpr std::uint32_t kStatusOffline = 0;
inline constexpr std::uint32_t kStatusOnline = 1;

struct Presence {
    std::uint32_t status = kStatusOffline;
    std::string desc;
};

class NodeBus;

class SessionRegistry {
  public:
    // With a bus, logins and ends of sessions are announced to the other
    // nodes, and presence includes theirs (set before any session exists).
    void setBus(NodeBus* bus) { bus_ = bus; }
    NodeBus* bus() const { return bus_; }
    // Watch lists count against the budget (set before any session exists).
    void setBudget(MemoryBudget* budget) { budget_ = budget; }

    void add(const std::shared_ptr<Session>& session);
    void remove(const Session& session);
    // The session with this id; null when it is gone.
    std::shared_ptr<Session> find(std::uint64_t id) const;

    // Marks session logged in as account (with its clientType set first).
    void bind(Session& session, const std::string& account);
    // Forgets the login of session (the connection stays).
    void unbind(Session& session);
    // The logged-in sessions of account on this node, oldest first.
    std::vector<std::shared_ptr<Session>> sessionsOf(const std::string& account) const;
    bool online(const std::string& account) const;
    std::vector<std::shared_ptr<Session>> all() const;
    // Sessions logged in now; from any thread.
    std::size_t loggedInCount() const { return loggedIn_.load(std::memory_order_relaxed); }

    // account's presence here, else (with a bus) on the other nodes.
    Presence presence(const std::string& account) const;
    void setPresence(const std::string& account, Presence presence);

    void subscribe(const std::string& watcher, const std::string& account);
    void unsubscribe(const std::string& watcher, const std::string& account);
    // Whether watcher watches account.
    bool watches(const std::string& watcher, const std::string& account) const;
    // How many accounts watcher watches.
    std::size_t watchCount(const std::string& watcher) const;
    // Ends watcher's watch list when it has no session here any more (its
    // last one closed, logged out or was ended from another node); a login
    // that replaces a session keeps it.
    void endWatchListIfGone(const std::string& watcher);
    // Accounts watching account, in name order.
    std::vector<std::string> watchersOf(const std::string& account) const;
    // Accounts some user here watches, in name order.
    std::vector<std::string> watchedAccounts() const;

    ChatsInFlight& chatsInFlight() { return chatsInFlight_; }

  private:
    // The login of session (as account) ended.
    void loggedOut(const Session& session, const std::string& account);
    // The index of logged-in sessions by account, kept in id order.
    void index(const std::shared_ptr<Session>& session);
    void unindex(const Session& session);

    struct WatchList {
        std::set<std::string> accounts;
        MemoryBudget::Charge charge;  // their names, against the watcher's budget
    };

    NodeBus* bus_ = nullptr;
    MemoryBudget* budget_ = nullptr;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    // The logged-in ones among them by account: every chat looks its
    // receivers up here.
    std::unordered_map<std::string, std::vector<std::shared_ptr<Session>>> byAccount_;
    std::atomic<std::size_t> loggedIn_{0};  // written on the core thread only
    std::map<std::string, Presence> presence_;
    std::map<std::string, std::set<std::string>> watchers_;  // by the account watched
    std::map<std::string, WatchList> watching_;              // by the watcher
    ChatsInFlight chatsInFlight_;
};

}  // namespace imserver
