// How long a service test waits for an answer: far beyond any real answer's
// time, so that only a hang makes a test fail on it.
#pragma once

namespace servicetest {

inline constexpr int kWaitSeconds = 30;

}  // namespace servicetest
