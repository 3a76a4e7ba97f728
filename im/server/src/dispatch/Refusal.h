// A request refused part way by a limit of the server (the account's
// storage quota, its memory budget): thrown by a handler before it wrote
// anything, and answered by the request runner with the code, in the
// request's acknowledgement, or for a request without one in a general
// notice (type 109: title "refused", code, and text).
#pragma once

#include <stdexcept>
#include <string>

#include "imserver/ErrorCodes.h"

namespace imserver {

class Refusal : public std::runtime_error {
  public:
    Refusal(ErrorCode code, const std::string& text) : std::runtime_error(text), code(code) {}
    const ErrorCode code;
};

}  // namespace imserver
