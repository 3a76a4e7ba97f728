// Message ids for a database several nodes share, given by the node itself
// so that storing a chat waits for no round trip: in the order of time,
// like the ids of one sequence, and never given twice.
//
// An id is the milliseconds since 2020 times 2^20 plus a number taken from
// the database's message sequence, modulo 2^20. The sequence's numbers are
// taken 1024 at a time and used for at most a second: two nodes give the
// same id only if they take numbers 2^20 apart within a second (a million
// messages a second). A node's ids only grow, even when its clock steps
// back. Ids of a database whose messages were numbered by the sequence
// alone (below 2^40) all sort before these.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace imserver {

class MessageIds {
  public:
    using Clock = std::function<std::int64_t()>;  // milliseconds since 1970
    // takeNumbers: the next numbers of the sequence (the database's nextval).
    explicit MessageIds(std::function<std::vector<std::int64_t>()> takeNumbers,
                        Clock now = systemMilliseconds);

    std::int64_t next();

    static std::int64_t systemMilliseconds();
    static constexpr int kNumberBits = 20;
    static constexpr std::int64_t kEpochMs = 1577836800000;  // 2020-01-01T00:00:00Z

  private:
    const std::function<std::vector<std::int64_t>()> takeNumbers_;
    const Clock now_;
    std::vector<std::int64_t> numbers_;  // taken, not yet used
    std::size_t used_ = 0;
    std::int64_t takenAtMs_ = 0;
    std::int64_t last_ = 0;  // the last id given
};

}  // namespace imserver
