// The one log level enumeration of the library's loggers (ctk::Logger, the
// message service's log) and of the levels hosts pass in.
#pragma once

#include <cstdint>

namespace ctk {

// The severity of a line, lowest first. The numbers are those of the public
// header's QAL_IM_LOG_* constants and of the log levels hosts pass in.
enum class LogLevel : std::uint32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    Off = 6,
};

}  // namespace ctk
