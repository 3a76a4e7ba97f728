// The heartbeat of the one receiver, for the code that starts and stops it:
// the direct login starts it; the forced logout, and incoming logout and
// kick-out messages, stop it.
#pragma once

// Starts the 30-second heartbeat unless it already runs; returns 0.
int startHeartbeat();
// Stops it; nothing when it is stopped.
void stopHeartbeat();
