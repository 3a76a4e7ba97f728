/*
 * Keeps sign-ins in a mutex-guarded map from session id to CSRF token and times. Expired entries
 * go when looked up or at the next create().
 */
#include "admin/ConsoleSessions.h"

#include "admin/AdminToken.h"

namespace imserver {

ConsoleSessions::SignIn ConsoleSessions::create(Clock::time_point now) {
    SignIn signIn{randomHex(32), randomHex(32)};
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [now](const auto& entry) {
        return now - entry.second.used >= kIdle || now - entry.second.created >= kLongest;
    });
    // Reached with live entries only; at 64 one is evicted, leaving 63 before the insert.
    while (entries_.size() >= kMaxSessions) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.created < oldest->second.created) oldest = it;
        }
        entries_.erase(oldest);
    }
    entries_[signIn.id] = Entry{signIn.csrf, now, now};
    return signIn;
}

std::optional<std::string> ConsoleSessions::csrfOf(const std::string& id, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    if (now - it->second.used >= kIdle || now - it->second.created >= kLongest) {
        entries_.erase(it);
        return std::nullopt;
    }
    // Only the idle limit restarts: a session used every 20 minutes still ends 12 hours after its
    // creation.
    it->second.used = now;
    return it->second.csrf;
}

void ConsoleSessions::remove(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(id);
}

}  // namespace imserver
