/*
 * Decides for each message whether its sender may store it, from a token bucket refilled by
 * elapsed time and a running byte count.
 */
#include "handlers/SendLimits.h"

#include <algorithm>

namespace imserver {

SendLimits::SendLimits(const ServerConfig& config)
    : rate_(config.messageRate), burst_(config.messageBurst), quota_(config.storageQuotaBytes) {}

ErrorCode SendLimits::admit(Store& store, const std::string& account, std::int64_t bytes,
                            Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = accounts_.try_emplace(account);
    Account& state = it->second;
    if (added) {
        state.tokens = burst_;
        state.refilled = now;
    }
    if (state.storedBytes < 0) state.storedBytes = store.bytesStoredBy(account);
    std::chrono::duration<double> elapsed = now - state.refilled;
    // With rate 2 and burst 10, 3 tokens and 1.5 s give 6; after 20 s it stops at 10.
    state.tokens = std::min(burst_, state.tokens + elapsed.count() * rate_);
    state.refilled = now;
    if (state.tokens < 1) return ErrorCode::RateLimited;
    if (state.storedBytes + bytes > quota_) return ErrorCode::QuotaExceeded;
    // Charged only once both checks have passed, so a refused message costs neither a token nor
    // quota.
    state.tokens -= 1;
    state.storedBytes += bytes;
    return ErrorCode::None;
}

}  // namespace imserver
