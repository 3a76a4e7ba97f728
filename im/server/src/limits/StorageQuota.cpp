/*
 * Measures items and keeps a running total per account under one mutex, which also covers the
 * first reading from the store.
 */
#include "limits/StorageQuota.h"

namespace imserver {

std::int64_t itemBytes(std::initializer_list<std::string_view> texts) {
    std::int64_t bytes = kStoredItemOverhead;
    for (std::string_view text : texts) bytes += std::int64_t(text.size());
    return bytes;
}

ErrorCode StorageQuota::admit(Store& store, const std::string& account, std::int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = stored_.try_emplace(account, 0);
    if (added) it->second = store.bytesStoredBy(account) + store.itemBytesStoredBy(account);
    // Reaching the quota exactly is allowed: with 90 of 100 stored, 10 more pass and 11 do not.
    if (it->second + bytes > quota_) return ErrorCode::QuotaExceeded;
    it->second += bytes;
    return ErrorCode::None;
}

}  // namespace imserver
