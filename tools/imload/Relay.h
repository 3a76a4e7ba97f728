// The baseline: a trivial TCP relay of the load generator's frames. It cuts
// frames with the same codec as the server, registers each connection by the
// sequence of its first frame (client index + 1), forwards every later frame
// to the client its sequence names and answers the sender with an empty
// acknowledgement frame; it parses no JSON and keeps nothing.
#pragma once

#include <cstdint>
#include <string>

namespace imload {

// Serves until the process ends; false when it cannot listen.
bool runRelay(const std::string& address, std::uint16_t port);

}  // namespace imload
