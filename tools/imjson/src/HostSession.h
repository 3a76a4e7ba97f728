// One imjson session: library start, connect, login, the request lines,
// the waits, logout and shut-down, with a receiver thread printing every
// text the library hands out.
#pragma once

#include <atomic>

#include "Library.h"
#include "LineSource.h"
#include "Options.h"
#include "Transcript.h"

namespace imjson {

enum ExitStatus {
    kExitDone = 0,
    kExitFailed = 1,
    kExitBadInput = 2,
    kExitWaitTimedOut = 3,
    kExitWaitFailed = 4,
    kExitInterrupted = 130,
};

// Runs the session with the request lines of input; interrupted is set by
// the Ctrl-C handler and ends it with a clean logout.
int runSession(const Options& options, const std::string& password, const LibraryApi& api,
               LineSource& input, Transcript& transcript, const std::atomic<bool>& interrupted);

}  // namespace imjson
