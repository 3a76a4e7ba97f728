// The sessions benchmark: many logged-in sessions held open on one server,
// and what they cost it in resident memory and, while idle, in processor
// time, read from the server's /proc entries.
#pragma once

#include <sys/types.h>

#include "Load.h"

namespace imload {

struct SessionsResult {
    int wanted = 0, loggedIn = 0;
    double loginSeconds = 0;
    long rssBeforeKiB = 0, rssAfterKiB = 0;  // the server's VmRSS
    double bytesPerSession = 0;
    double idleSeconds = 0, idleCpuSeconds = 0;  // the server's user and system time
};

// Logs settings.clients users in (prefix0..), in waves of wave connections,
// holds them, and measures the server process pid.
SessionsResult runSessions(const LoadSettings& settings, pid_t pid, int wave, double idleSeconds);

}  // namespace imload
