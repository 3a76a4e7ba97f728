/*
 * Converts between milliseconds since the Unix epoch and 14-digit UTC texts, year first.
 * Formatting drops the milliseconds, and parsing answers 0 for a text it refuses, which is also
 * what the epoch itself gives.
 */
#include "imserver/TimeText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace imserver {

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string formatTimeStamp(std::int64_t ms) {
    std::time_t seconds = std::time_t(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::int64_t parseTimeStamp(std::string_view text) {
    // The widths below add up to 14, so this check keeps every text[at] in range.
    if (text.size() != 14) return 0;
    int values[6];
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        int value = 0;
        for (int d = 0; d < widths[i]; ++d, ++at) {
            char c = text[at];
            if (c < '0' || c > '9') return 0;
            value = value * 10 + (c - '0');
        }
        values[i] = value;
    }
    if (values[0] < 1970 || values[1] < 1 || values[1] > 12 || values[2] < 1 || values[2] > 31 ||
        values[3] > 23 || values[4] > 59 || values[5] > 60) {
        return 0;
    }
    std::tm parts{};
    parts.tm_year = values[0] - 1900;
    parts.tm_mon = values[1] - 1;
    parts.tm_mday = values[2];
    parts.tm_hour = values[3];
    parts.tm_min = values[4];
    parts.tm_sec = values[5];
    // timegm reads the fields as UTC and carries a second of 60 into the next minute:
    // 20240101000060 gives 1704067260000.
    return std::int64_t(timegm(&parts)) * 1000;
}

}  // namespace imserver
