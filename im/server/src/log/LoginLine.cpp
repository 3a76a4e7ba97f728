/*
 * Reduces a login's error code to one outcome word and logs it at Info level with the session's
 * address and id.
 */
#include "log/LoginLine.h"

#include "imserver/ServerLog.h"

namespace imserver {

const char* loginOutcome(ErrorCode code) {
    switch (code) {
        case ErrorCode::None:
            return "accepted";
        // Both cases read "refused"; the numeric code in the same line still tells them apart.
        case ErrorCode::BadCredentials:
        case ErrorCode::UnsupportedAuthType:
            return "refused";
        case ErrorCode::TooManyAttempts:
            return "throttled";
        case ErrorCode::Busy:
            return "busy";
        case ErrorCode::AccountDisabled:
            return "disabled";
        default:
            return "failed";
    }
}

void logLogin(const Session& session, const std::string& account, std::int32_t authType,
              std::int32_t clientType, ErrorCode code) {
    // The code function needs its namespace here, since the parameter of the same name hides it.
    logEvent(LogLevel::Info, "login",
             {{"account", account},
              {"address", session.address},
              {"session", session.id},
              {"auth-type", authType},
              {"client-type", clientType},
              {"outcome", loginOutcome(code)},
              {"code", imserver::code(code)}});
}

}  // namespace imserver
