// Loopback ports for the servers the tests start (PostgreSQL, Redis,
// tinyproxy). A port found free stays free only until another process binds
// it, and parallel test jobs start many servers at once; so a server is
// started on the port, checked to be the one listening there, and started
// again on another port when the port was taken in between. A test shows
// that with a port it holds itself (HeldPort).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

// Sends request to 127.0.0.1:port and returns the answer read until
// complete(answer) holds, the peer closed, or timeoutMs passed (a server
// that is not the one expected may never answer).
inline std::string askLoopback(std::uint16_t port, const std::string& request, int timeoutMs,
                               const std::function<bool(const std::string&)>& complete) {
    std::string answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        while (!complete(answer)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd ready{fd, POLLIN, 0};
            char chunk[4096];
            if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0) break;
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) break;
            answer.append(chunk, std::size_t(got));
        }
    }
    ::close(fd);
    return answer;
}

// A port the test holds bound and listening on 127.0.0.1, never answering,
// as another test job's server would; port 0: any free one.
class HeldPort {
  public:
    explicit HeldPort(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int on = 1;  // the port a stopped server left may still have closing connections
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot hold port " + std::to_string(port));
        }
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }
    // How many connections reached the port since the last call (each is
    // accepted and closed).
    int takeConnections() {
        int count = 0;
        for (int peer; (peer = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(peer);
        return count;
    }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The held port first, as the free-port search can hand out a port that is
// taken a moment later; free ones after it.
inline PortPicker heldPortFirst(std::uint16_t held) {
    return [held, first = true]() mutable {
        if (!first) return freeLoopbackPort();
        first = false;
        return held;
    };
}

}  // namespace testsupport
