// How fast one account may send chat messages: a token bucket of
// messageRate per second with a burst of messageBurst. Safe to use from
// several threads.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imserver/ErrorCodes.h"
#include "imserver/ServerConfig.h"

namespace imserver {

class SendLimits {
  public:
    using Clock = std::chrono::steady_clock;

    explicit SendLimits(const ServerConfig& config);

    // None, and the message counted, when account may send one more message
    // now; RateLimited when not.
    ErrorCode admit(const std::string& account, Clock::time_point now = Clock::now());

  private:
    struct Account {
        double tokens = 0;
        Clock::time_point refilled;
    };

    const double rate_;
    const double burst_;
    std::mutex mutex_;
    std::unordered_map<std::string, Account> accounts_;  // guarded by mutex_
};

}  // namespace imserver
