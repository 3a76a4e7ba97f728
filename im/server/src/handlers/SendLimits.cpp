/*
 * Refills each account's bucket when it is asked for, from the time since its last call, so no
 * timer is needed.
 */
#include "handlers/SendLimits.h"

#include <algorithm>

namespace imserver {

SendLimits::SendLimits(const ServerConfig& config)
    : rate_(config.messageRate), burst_(config.messageBurst) {}

ErrorCode SendLimits::admit(const std::string& account, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = accounts_.try_emplace(account);
    Account& state = it->second;
    if (added) {
        state.tokens = burst_;
        state.refilled = now;
    }
    std::chrono::duration<double> elapsed = now - state.refilled;
    // With rate 2, 0.5 tokens grow to 1.3 after 0.4 s: admitted, 0.3 left.
    state.tokens = std::min(burst_, state.tokens + elapsed.count() * rate_);
    state.refilled = now;
    if (state.tokens < 1) return ErrorCode::RateLimited;
    state.tokens -= 1;
    return ErrorCode::None;
}

}  // namespace imserver
