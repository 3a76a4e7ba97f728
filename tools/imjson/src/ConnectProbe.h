// Why a connect failed. ImConnectToServer only answers 0 or 1, so after a
// failure imjson retraces the steps itself, resolving the name and opening
// a TCP connection, and names the first step that fails with the system's
// error; when both work the failure lies in the TLS handshake or the
// server's connect answer.
#pragma once

#include <chrono>
#include <string>

#include "Login.h"

namespace imjson {

// One line: the address, the step that failed and the system error.
std::string explainConnectFailure(const ServerAddress& server, bool tls,
                                  std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace imjson
