// Finds secrets left in memory when it is released.
//
// The test binary replaces the C library's free (every operator delete of the
// C++ library ends there too) with one that, while the detector is armed,
// searches each block about to be released for any of a few registered
// needles and records where it happened. A block released with a secret still
// in it is a copy nobody wiped. Only for plain builds: the sanitizers replace
// free themselves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace secretstest {

// A block released with a needle inside it.
struct FreedSecret {
    std::size_t needle = 0;    // index into the needles given to arm()
    std::string releasedFrom;  // the call stack of the release, one frame a line
};

// Starts searching every released block for the needles. The needles must
// stay alive (and unchanged) until disarm().
void arm(const std::vector<const char*>& needles);
// Stops searching; returns what was found while armed (at most 32 records).
std::vector<FreedSecret> disarm();

}  // namespace secretstest
