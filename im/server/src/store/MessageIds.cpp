/*
 * Makes message ids with the clock's milliseconds in the high bits and a sequence number in the
 * low ones, each id higher than the one before.
 */
#include "imserver/store/MessageIds.h"

#include <algorithm>

#include "imserver/store/StoreError.h"

namespace imserver {

namespace {

constexpr std::int64_t kNumberMask = (std::int64_t(1) << MessageIds::kNumberBits) - 1;
constexpr std::int64_t kNumbersFreshMs = 1000;

}  // namespace

MessageIds::MessageIds(std::function<std::vector<std::int64_t>()> takeNumbers, Clock now)
    : takeNumbers_(std::move(takeNumbers)), now_(std::move(now)) {}

std::int64_t MessageIds::systemMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t MessageIds::next() {
    std::int64_t now = now_();
    // A clock that went back also asks for fresh numbers, as their age is then unknown.
    if (used_ == numbers_.size() || now - takenAtMs_ > kNumbersFreshMs || now < takenAtMs_) {
        numbers_ = takeNumbers_();
        if (numbers_.empty()) throw StoreError("the message sequence gave no numbers");
        used_ = 0;
        takenAtMs_ = now;
    }
    std::int64_t number = numbers_[used_++] & kNumberMask;
    std::int64_t ms = std::max<std::int64_t>(now - kEpochMs, last_ >> kNumberBits);
    std::int64_t id = (ms << kNumberBits) | number;
    // If the last id was millisecond 5 with number 9 and number 3 follows in the same millisecond,
    // the id would be lower, so it takes millisecond 6.
    if (id <= last_) id = ((ms + 1) << kNumberBits) | number;
    last_ = id;
    return id;
}

}  // namespace imserver
