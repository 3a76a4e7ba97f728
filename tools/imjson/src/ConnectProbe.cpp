/*
 * Retraces a failed connect one step at a time and reports where it stops. The host name is
 * resolved to a list of addresses, then each IPv4 or IPv6 address gets the port written in and one
 * TCP attempt with a time limit. The first attempt that opens ends the search, since the fault
 * must then lie in what follows TCP. If none opens, the errors of the attempts are joined into one
 * line.
 */
#include "ConnectProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace imjson {
namespace {

std::string numericAddress(const addrinfo& info, std::uint16_t port) {
    char host[INET6_ADDRSTRLEN] = {};
    getnameinfo(info.ai_addr, info.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    const bool v6 = info.ai_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + std::to_string(port);
}

// 0 when a TCP connection to the address opens within patience, else the
// errno of the failure (ETIMEDOUT when it took too long).
int tryTcp(const addrinfo& info, std::chrono::milliseconds patience) {
    // Non-blocking, so connect returns at once with EINPROGRESS and the poll below can limit the
    // wait.
    const int fd =
        socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol);
    if (fd < 0) return errno;
    int error = 0;
    if (connect(fd, info.ai_addr, info.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            const int ready = poll(&wait, 1, static_cast<int>(patience.count()));
            if (ready <= 0) {
                error = ready == 0 ? ETIMEDOUT : errno;
            } else {
                // POLLOUT only says that the attempt is over. SO_ERROR holds its outcome: 0 for an
                // open connection, else an errno such as ECONNREFUSED.
                socklen_t size = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
        }
    }
    close(fd);
    return error;
}

}  // namespace

std::string explainConnectFailure(const ServerAddress& server, bool tls,
                                  std::chrono::milliseconds patience) {
    const std::string named = server.host + ":" + std::to_string(server.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(server.host.c_str(), nullptr, &hints, &found);
    if (resolved != 0) {
        // EAI_SYSTEM means the cause is in errno, so it is read before another call can change it.
        const std::string cause =
            resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
        return "connect to " + named + " failed resolving " + server.host + ": " + cause;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::string failures;
    for (addrinfo* info = found; info != nullptr; info = info->ai_next) {
        if (info->ai_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(info->ai_addr)->sin_port = htons(server.port);
        } else if (info->ai_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(info->ai_addr)->sin6_port = htons(server.port);
        } else {
            continue;
        }
        const std::string address = numericAddress(*info, server.port);
        // The patience counts per address: two silent addresses at 5 s each take about 10 s.
        const int error = tryTcp(*info, patience);
        if (error == 0) {
            return "connect to " + named + " failed after the TCP connection to " + address +
                   " opened: " +
                   (tls ? "the TLS handshake or the server's connect answer failed"
                        : "the server did not answer the connect exchange") +
                   " (the library's log, ImSetLogParams, has the details)";
        }
        if (!failures.empty()) failures += "; ";
        failures += address + ": " + std::strerror(error);
    }
    return "connect to " + named + " failed at the TCP connect: " + failures;
}

}  // namespace imjson
