// Slows down password and token guessing. Failed logins are counted per
// account and per source address: after a number of free failures each
// further attempt has to wait a delay that doubles with every failure, and
// at the lockout count every attempt is refused until the lockout ends. A
// success clears the account's count; an address's count runs out when the
// address stays quiet for the lockout time. Attempts that are refused for
// waiting are not counted, and cost no hash.
//
// Counts live in memory only (a restart forgets them). Safe to use from
// several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imserver/ServerConfig.h"

namespace imserver {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(const ServerConfig& config);

    // 0 when an attempt of account from address may be checked now, else
    // the milliseconds until it may.
    std::int64_t waitMs(const std::string& account, const std::string& address,
                        Clock::time_point now = Clock::now());
    void failed(const std::string& account, const std::string& address,
                Clock::time_point now = Clock::now());
    void succeeded(const std::string& account);
    // Accounts and addresses that reached the lockout count, since the start.
    std::uint64_t lockouts();

  private:
    struct Policy {
        const char* kind;  // what the table counts by, as the log names it
        int freeFailures;
        int lockoutFailures;
    };
    struct Record {
        int failures = 0;
        Clock::time_point last;
        Clock::time_point next;  // no attempt before this
    };
    using Table = std::unordered_map<std::string, Record>;

    std::int64_t waitOf(Table& table, const std::string& key, Clock::time_point now);
    void count(Table& table, const Policy& policy, const std::string& key, Clock::time_point now);
    void forgetQuiet(Table& table, Clock::time_point now);

    const Policy account_;
    const Policy address_;
    const std::chrono::milliseconds delay_;
    const std::chrono::seconds lockout_;
    std::mutex mutex_;
    Table accounts_;              // guarded by mutex_
    Table addresses_;             // guarded by mutex_
    std::uint64_t lockouts_ = 0;  // guarded by mutex_
};

}  // namespace imserver
