// Blocking TCP sockets on loopback for the load generator and its relay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace imload {

// A connected socket (TCP_NODELAY); -1 when the connection failed.
int connectTo(const std::string& address, std::uint16_t port);
// A listening socket on address (port 0: any); the port chosen.
int listenOn(const std::string& address, std::uint16_t& port);
// Writes everything; false when the peer is gone.
bool sendAll(int fd, std::string_view bytes);
void closeSocket(int fd);
// Turns Nagle's delay off on an accepted socket.
void noDelay(int fd);

}  // namespace imload
