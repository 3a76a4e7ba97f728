// Where accounts have sessions on the other nodes, as a node last read it
// from the bus: a push to a known place costs no lookup. An entry lives for
// a short time and is dropped at once when the bus says the account's
// sessions moved (a login or logout somewhere) or when every node announced
// again (the bus restarted). Not thread-safe: its owner guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace imserver {

// One node holding sessions of an account of one client type.
struct SessionLocation {
    std::string node;
    std::int32_t clientType = 0;
};

class LocationCache {
  public:
    using Clock = std::chrono::steady_clock;
    using Locations = std::vector<SessionLocation>;

    explicit LocationCache(Clock::duration lifetime) : lifetime_(lifetime) {}

    // account's locations when known and fresh.
    const Locations* find(const std::string& account, Clock::time_point now) const {
        auto it = entries_.find(account);
        if (it == entries_.end() || it->second.expires <= now) return nullptr;
        return &it->second.locations;
    }
    void put(const std::string& account, Locations locations, Clock::time_point now) {
        entries_[account] = Entry{std::move(locations), now + lifetime_};
    }
    void drop(const std::string& account) { entries_.erase(account); }
    void clear() { entries_.clear(); }
    // Forgets what expired, so that the cache holds only the accounts
    // pushed to within its lifetime.
    void prune(Clock::time_point now) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            it = it->second.expires <= now ? entries_.erase(it) : std::next(it);
        }
    }
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        Locations locations;
        Clock::time_point expires;
    };
    const Clock::duration lifetime_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace imserver
