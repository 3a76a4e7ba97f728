#include "auth/LoginThrottle.h"

#include <algorithm>

#include "imserver/ServerLog.h"

namespace imserver {

namespace {

// Tables are swept of quiet entries whenever they grow past this.
constexpr std::size_t kSweepAt = 4096;

}  // namespace

LoginThrottle::LoginThrottle(const ServerConfig& config)
    : account_{"account", config.loginFreeFailures, config.loginLockoutFailures},
      address_{"address", config.addressFreeFailures, config.addressLockoutFailures},
      delay_(config.loginDelayMs),
      lockout_(config.loginLockoutS) {}

std::int64_t LoginThrottle::waitMs(const std::string& account, const std::string& address,
                                   Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::max(waitOf(accounts_, account, now), waitOf(addresses_, address, now));
}

void LoginThrottle::failed(const std::string& account, const std::string& address,
                           Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    count(accounts_, account_, account, now);
    count(addresses_, address_, address, now);
}

void LoginThrottle::succeeded(const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.erase(account);
}

std::uint64_t LoginThrottle::lockouts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockouts_;
}

std::int64_t LoginThrottle::waitOf(Table& table, const std::string& key, Clock::time_point now) {
    auto it = table.find(key);
    if (it == table.end()) return 0;
    if (now >= it->second.next && now - it->second.last >= lockout_) {
        table.erase(it);  // quiet long enough: forgotten
        return 0;
    }
    if (now >= it->second.next) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.next - now);
    return std::max<std::int64_t>(1, left.count());
}

void LoginThrottle::count(Table& table, const Policy& policy, const std::string& key,
                          Clock::time_point now) {
    if (table.size() >= kSweepAt) forgetQuiet(table, now);
    Record& record = table[key];
    if (record.failures > 0 && now >= record.next && now - record.last >= lockout_) record = {};
    ++record.failures;
    record.last = now;
    record.next = now;
    if (record.failures >= policy.lockoutFailures) {
        if (record.failures == policy.lockoutFailures) {
            ++lockouts_;
            logEvent(LogLevel::Warn, "lockout",
                     {{policy.kind, key},
                      {"failures", record.failures},
                      {"seconds", std::int64_t(lockout_.count())}});
        }
        record.next = now + lockout_;
    } else if (record.failures > policy.freeFailures) {
        int doublings = std::min(record.failures - policy.freeFailures - 1, 20);
        auto delay = std::min<std::chrono::milliseconds>(delay_ * (1ll << doublings), lockout_);
        record.next = now + delay;
    }
}

void LoginThrottle::forgetQuiet(Table& table, Clock::time_point now) {
    std::erase_if(table, [&](const auto& entry) {
        return now >= entry.second.next && now - entry.second.last >= lockout_;
    });
}

}  // namespace imserver
