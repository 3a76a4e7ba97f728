// What one account may send: chat messages per second (a token bucket with
// a burst) and bytes of stored chat messages (the storage quota). The bytes
// an account has stored are read from the store once per server run and
// counted on from there. Safe to use from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imserver/ErrorCodes.h"
#include "imserver/ServerConfig.h"
#include "imserver/store/Store.h"

namespace imserver {

class SendLimits {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SendLimits(const ServerConfig& config);

    // None, and the message counted, when account may store one more message
    // of about bytes; RateLimited or QuotaExceeded when not.
    ErrorCode admit(Store& store, const std::string& account, std::int64_t bytes,
                    Clock::time_point now = Clock::now());

  private:
    struct Account {
        double tokens = 0;
        Clock::time_point refilled;
        std::int64_t storedBytes = -1;  // not yet read from the store
    };

    const double rate_;
    const double burst_;
    const std::int64_t quota_;
    std::mutex mutex_;
    std::unordered_map<std::string, Account> accounts_;  // guarded by mutex_
};

}  // namespace imserver
