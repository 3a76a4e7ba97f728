// The server's clock and its time-stamp texts.
//
// Change stamps are milliseconds since 1970 (UTC). The time stamps handed to
// clients for incremental sync are 14-digit texts "YYYYMMDDhhmmss" (UTC); a
// sync from a stamp returns everything changed in or after that second, so a
// change made in the same second as the stamp is sent again rather than lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace imserver {

std::int64_t nowMs();
// "YYYYMMDDhhmmss" of the second holding ms.
std::string formatTimeStamp(std::int64_t ms);
// The first millisecond of the stamp's second; 0 for an empty, malformed or
// pre-1970 stamp (such as the "19000000000000" of a full sync).
std::int64_t parseTimeStamp(std::string_view text);

}  // namespace imserver
