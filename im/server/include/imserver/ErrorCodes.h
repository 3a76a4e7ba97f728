// The error codes the server puts into errorCode_ of a refused
// acknowledgement (result_ false) and into the result codes of its
// notifications. 0 means success everywhere.
#pragma once

#include <cstdint>

namespace imserver {

enum class ErrorCode : std::int32_t {
    None = 0,
    NotLoggedIn = 1,          // the request needs a logged-in session
    BadCredentials = 2,       // unknown account or wrong password
    UnsupportedAuthType = 3,  // login types other than 1 (password) and 4 (token)
    NotFound = 4,             // the user, contact, group, message or file does not exist
    NotPermitted = 5,         // the user may not do this (not a member, not the owner, ...)
    InvalidRequest = 6,       // a member of the request is missing or out of range
    AlreadyExists = 7,        // already a member, already a friend, already uploaded
    GroupFull = 8,            // the group has reached its capacity
    StoreFailure = 9,         // the database refused the change
    TooLarge = 10,            // the message or answer would not fit in one frame
    InvalidText = 11,         // a text of the request is not valid UTF-8
    TooManyAttempts = 12,     // logins of this account or address are delayed or locked out
    QuotaExceeded = 13,       // what the account stored reached its storage quota
    RateLimited = 14,         // the account sends messages faster than its rate allows
    Busy = 15,                // the server cannot take this now (a full queue); try again
    StoreReadOnly = 16,       // the server takes no changes until restarted (a failed disk sync)
    AccountDisabled = 17,     // an administrator disabled the account: no login
    LimitReached = 18,        // a bound of the account is reached (the names it may watch)
};

constexpr std::int32_t code(ErrorCode error) {
    return static_cast<std::int32_t>(error);
}

// loginResult_ of a LoginAck: 0 logged in, negative when refused.
inline constexpr std::int32_t kLoginAccepted = 0;
inline constexpr std::int32_t kLoginRefused = -1;

}  // namespace imserver
