// The log lines of the server's start and stop.
#pragma once

#include <cstdint>

#include "imserver/ServerConfig.h"

namespace imserver {

// Where the server listens, and every setting in force (no secret).
struct Listening {
    std::uint16_t port = 0;
    std::uint16_t metricsPort = 0;  // 0: off
    std::uint16_t adminPort = 0;    // 0: off
};

void logStarted(const ServerConfig& config, const Listening& listening);
void logStopped(std::uint16_t port);

}  // namespace imserver
