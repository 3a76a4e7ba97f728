// The log line of a login decided: who, from where, and how it ended.
#pragma once

#include <cstdint>
#include <string>

#include "imserver/ErrorCodes.h"
#include "session/Session.h"

namespace imserver {

// "accepted", "refused" (wrong account, password, token or login type),
// "throttled", "busy", "disabled" or "failed" (anything else).
const char* loginOutcome(ErrorCode code);

void logLogin(const Session& session, const std::string& account, std::int32_t authType,
              std::int32_t clientType, ErrorCode code);

}  // namespace imserver
