// Loopback ports for the servers the tests start (PostgreSQL, Redis,
// tinyproxy). A port found free stays free only until another process binds
// it, and parallel test jobs start many servers at once; so a server is
// started on the port, checked to be the one listening there, and started
// again on another port when the port was taken in between.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released).
inline std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Chooses the port of each attempt to start a server.
using PortPicker = std::function<std::uint16_t()>;

// What one attempt to start a server on a port came to (any other failure
// is thrown): Taken means another process held the port and the attempt's
// server is gone again.
enum class PortAttempt { Started, Taken };

// Runs attempt on ports from pick until a server started, at most attempts
// times; returns the port it listens on. Throws std::runtime_error naming
// server and the ports tried when each of them was taken.
inline std::uint16_t startOnFreePort(const std::string& server, const PortPicker& pick,
                                     const std::function<PortAttempt(std::uint16_t)>& attempt,
                                     int attempts = 5) {
    std::string tried;
    for (int i = 0; i < attempts; ++i) {
        const std::uint16_t port = pick();
        if (attempt(port) == PortAttempt::Started) return port;
        const std::string name = std::to_string(port);
        if ((", " + tried + ", ").find(", " + name + ", ") == std::string::npos) {
            tried += (tried.empty() ? "" : ", ") + name;
        }
    }
    throw std::runtime_error(server + " did not start: another process held each port tried (" +
                             tried + ")");
}

}  // namespace testsupport
