// Finds secrets left on the stacks of threads.
//
// The test binary replaces pthread_create with one that records the stack of
// every thread it starts (the library's worker, the service's I/O and
// delivery threads, the timer thread). searchStacks() reads the main
// thread's stack and every recorded stack that is still mapped (a joined
// thread's stack stays cached for the next thread) through /proc/self/mem,
// the parts of dead frames below the live ones included, and reports the
// needles it finds. Plain Linux builds only, like the released-memory
// detector.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace secretstest {

struct StackSecret {
    std::size_t needle = 0;  // index into the needles given
    std::string where;       // "main thread" or "thread N", and the offset
};

// Forgets the stacks recorded so far (threads started from now on count),
// and zeroes the unused part of the caller's stack below its frame, so that
// what a search finds there later was left by what ran in between.
void startStackSearch();
std::vector<StackSecret> searchStacks(const std::vector<const char*>& needles);

}  // namespace secretstest
