// What one account may keep in the store: bytes of chat messages and of
// every other kind it stores (short messages, performance reports, push
// registrations, group files, images, contacts, user groups, groups, pins,
// settings, its profile), together at most the quota. An item of another
// kind counts the bytes of its texts plus kStoredItemOverhead, so that
// empty items cost too. The bytes an account has stored are read from the
// store once per server run and counted on from there: a write counts in
// full (a replacement too), and what is deleted is given back only at the
// next run. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "imserver/ErrorCodes.h"
#include "imserver/store/Store.h"

namespace imserver {

// The bytes an item of these texts counts.
std::int64_t itemBytes(std::initializer_list<std::string_view> texts);

class StorageQuota {
  public:
    explicit StorageQuota(std::int64_t quotaBytes) : quota_(quotaBytes) {}

    // None, and the bytes counted, when account may store bytes more;
    // QuotaExceeded, nothing counted, when not.
    ErrorCode admit(Store& store, const std::string& account, std::int64_t bytes);

  private:
    const std::int64_t quota_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::int64_t> stored_;  // guarded by mutex_
};

}  // namespace imserver
