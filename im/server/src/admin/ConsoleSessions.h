// The web console's sign-ins: a random session id for the HttpOnly cookie
// and a random CSRF token that every change must carry in a header. In
// memory only (a restart signs everyone out), bounded in number (the
// oldest sign-in goes first) and in time (idle and in all).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace imserver {

class ConsoleSessions {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxSessions = 64;
    static constexpr std::chrono::minutes kIdle{30};
    static constexpr std::chrono::hours kLongest{12};

    struct SignIn {
        std::string id;    // the cookie's value
        std::string csrf;  // the token of its changes
    };

    SignIn create(Clock::time_point now = Clock::now());
    // The CSRF token of a live sign-in (its idle time starts again).
    std::optional<std::string> csrfOf(const std::string& id, Clock::time_point now = Clock::now());
    void remove(const std::string& id);

  private:
    struct Entry {
        std::string csrf;
        Clock::time_point created;
        Clock::time_point used;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // guarded by mutex_
};

}  // namespace imserver
