// Where the bus of a cluster is, and what a node may be called: checked when
// the command line is read, so that a bad --bus or --node is refused before
// the server starts (built with or without the Redis engine).
#pragma once

#include <string>

namespace imserver {

struct BusAddress {
    std::string host;
    int port = 6379;
    std::string user;
    std::string password;  // empty: Redis asks for none
};

// Reads redis://[[USER]:PASSWORD@]HOST[:PORT] (a trailing '/' allowed; an IPv6
// HOST in brackets).
// Throws std::runtime_error with a reason that never repeats the address
// (it may hold a password).
BusAddress parseBusAddress(const std::string& location);

// 1-64 letters, digits, '-', '_' or '.': a name that fits Redis's keys and
// channels as it is.
bool validNodeName(const std::string& node);

}  // namespace imserver
