// What the event reference says about the error notification
// (IM_E_EVENT_IM_ERROR_NOTIFY): which failures make one, what its members
// hold then, and the server's error codes a refused login or request
// carries.
#pragma once

#include <cstdint>
#include <span>
#include <sstream>

namespace refdoc {

// One error code of imserver (docs/server.md, "Error codes").
struct ServerCodeRow {
    std::int32_t code;
    const char* name;
    const char* meaning;
};

std::span<const ServerCodeRow> serverCodeRows();

// The section's text after the ErrorNotify member list.
void writeErrorReports(std::ostringstream& out);

// What imserver's kick-out (IM_E_EVENT_IM_KICKOUT_NOTIFY) says in "reason"
// and "desc".
void writeKickOutReasons(std::ostringstream& out);

}  // namespace refdoc
