#include "auth/LoginThrottle.h"

#include <algorithm>

#include "imserver/ServerLog.h"

namespace imserver {

namespace {

// A table is swept of quiet entries once it has grown to this, then each
// time it doubled since its last sweep (a sweep reads it whole).
constexpr std::size_t kSweepAt = 4096;
// Doublings of the delay, at most (its cap comes first in practice).
constexpr int kMaxDoublings = 30;

std::string pairKey(const std::string& account, const std::string& address) {
    std::string key = account;
    key += '\0';
    key += address;
    return key;
}

}  // namespace

LoginThrottle::LoginThrottle(const ServerConfig& config)
    : delay_(config.loginDelayMs),
      lockout_(config.loginLockoutS),
      pair_{&pairs_, config.loginFreeFailures, config.loginLockoutFailures, lockout_},
      account_{&accounts_, config.accountFreeFailures, 0,
               std::chrono::milliseconds(config.loginMaxDelayMs)},
      address_{&addresses_, config.addressFreeFailures, 0,
               std::chrono::milliseconds(config.loginMaxDelayMs)} {}

LoginThrottle::Clock::time_point LoginThrottle::nextAttempt(const Rule& rule,
                                                            const Record& record) const {
    if (record.failures < rule.freeFailures) return record.last;
    if (rule.lockoutFailures > 0 && record.failures >= rule.lockoutFailures) {
        return record.last + lockout_;
    }
    int doublings = std::min(record.failures - rule.freeFailures, kMaxDoublings);
    auto delay = std::min<std::chrono::milliseconds>(delay_ * (1ll << doublings), rule.maxDelay);
    return record.last + delay;
}

std::int64_t LoginThrottle::waitOf(const Rule& rule, const std::string& key,
                                   Clock::time_point now) {
    auto it = rule.table->find(key);
    if (it == rule.table->end()) return 0;
    Clock::time_point next = nextAttempt(rule, it->second);
    if (now >= next && now - it->second.last >= lockout_) {
        rule.table->erase(it);  // quiet long enough: forgotten
        return 0;
    }
    if (now >= next) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    return std::max<std::int64_t>(1, left.count());
}

std::int64_t LoginThrottle::admit(const std::string& account, const std::string& address,
                                  Clock::time_point now) {
    const std::string pair = pairKey(account, address);
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t wait = waitOf(pair_, pair, now);
    // The others' failures hold up only an address that failed on the account.
    if (pairs_.contains(pair)) wait = std::max(wait, waitOf(account_, account, now));
    wait = std::max(wait, waitOf(address_, address, now));
    if (wait > 0) return wait;
    for (const Rule* rule : {&pair_, &account_, &address_}) sweepIfGrown(*rule, now);
    // Counted at once for the pair and the account; the address's count
    // waits for the verdict (see the header).
    for (auto [table, key] : {std::pair{&pairs_, &pair}, std::pair{&accounts_, &account}}) {
        Record& record = (*table)[*key];
        ++record.failures;
        record.last = now;
    }
    return 0;
}

void LoginThrottle::failed(const std::string& account, const std::string& address,
                           Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& pair = pairs_[pairKey(account, address)];
    // Counted when admitted; a success of the same pair meanwhile cleared it.
    if (pair.failures == 0) pair.failures = 1;
    if (pair.failures == pair_.lockoutFailures) {
        ++lockouts_;
        logEvent(LogLevel::Warn, "lockout",
                 {{"account", account},
                  {"address", address},
                  {"failures", pair.failures},
                  {"seconds", std::int64_t(lockout_.count())}});
    }
    // Delays run from the failure.
    pair.last = now;
    accounts_[account].last = now;
    Record& from = addresses_[address];
    ++from.failures;
    from.last = now;
}

void LoginThrottle::succeeded(const std::string& account, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    pairs_.erase(pairKey(account, address));
    takeBack(accounts_, account);
}

void LoginThrottle::withdrawn(const std::string& account, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    takeBack(pairs_, pairKey(account, address));
    takeBack(accounts_, account);
}

std::uint64_t LoginThrottle::lockouts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lockouts_;
}

void LoginThrottle::takeBack(Table& table, const std::string& key) {
    auto it = table.find(key);
    if (it == table.end()) return;
    if (--it->second.failures <= 0) table.erase(it);
}

void LoginThrottle::sweepIfGrown(const Rule& rule, Clock::time_point now) {
    std::size_t& at = sweepAt_[rule.table];
    if (at == 0) at = kSweepAt;
    if (rule.table->size() < at) return;
    std::erase_if(*rule.table, [&](const auto& entry) {
        return now >= nextAttempt(rule, entry.second) && now - entry.second.last >= lockout_;
    });
    at = std::max(kSweepAt, 2 * rule.table->size());
}

}  // namespace imserver
