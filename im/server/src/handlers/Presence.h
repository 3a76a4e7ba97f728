// Presence changes that other code paths cause (login, logout, a closed
// connection): the new status goes to everyone watching the account.
#pragma once

#include <string>

#include "session/SessionRegistry.h"

namespace imserver {

// Pushes account's current presence (a status list of one) to its watchers.
void announcePresence(SessionRegistry& sessions, const std::string& account);

}  // namespace imserver
