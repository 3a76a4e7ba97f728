#include "AdminClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace imadmin {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or the deadline passes.
bool await(int fd, short events, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, int(left.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

int connectTo(const AdminUrl& url, Clock::time_point deadline, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(url.port);
    if (int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + url.host + ": " + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      at->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, at->ai_addr, at->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS && await(fd, POLLOUT, deadline)) {
            int soError = 0;
            socklen_t size = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size);
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc != 0) {
            error = std::string("cannot connect: ") + (errno ? std::strerror(errno) : "timed out");
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

}  // namespace

bool parseAdminUrl(const std::string& text, AdminUrl& url) {
    std::string_view rest = text;
    if (!rest.starts_with("http://")) return false;
    rest.remove_prefix(7);
    if (rest.ends_with("/")) rest.remove_suffix(1);
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string_view port = rest.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (host.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535 || host.find('/') != std::string_view::npos) {
        return false;
    }
    url.host = std::string(host);
    url.port = std::uint16_t(value);
    return true;
}

AdminReply callAdmin(const AdminUrl& url, const std::string& token, const std::string& method,
                     const std::string& path, const std::string& body, int timeoutSeconds) {
    AdminReply reply;
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int fd =
        connectTo(url, std::min(deadline, Clock::now() + std::chrono::seconds(5)), reply.error);
    if (fd < 0) return reply;
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + url.host +
                          "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n";
    if (!body.empty()) {
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    }
    request += "\r\n" + body;
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && await(fd, POLLOUT, deadline)) {
            continue;
        } else {
            reply.error = "the server closed the connection";
            ::close(fd);
            return reply;
        }
    }
    std::string answer;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, std::size_t(n));
        } else if (n == 0) {
            break;
        } else if ((errno == EAGAIN || errno == EINTR) && await(fd, POLLIN, deadline)) {
            continue;
        } else {
            break;
        }
    }
    ::close(fd);
    std::size_t end = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.") || answer.size() < 12 || end == std::string::npos) {
        reply.error = answer.empty() ? "no answer from the server" : "not an HTTP answer";
        return reply;
    }
    reply.reached = true;
    std::from_chars(answer.data() + 9, answer.data() + 12, reply.status);
    reply.body = answer.substr(end + 4);
    return reply;
}

}  // namespace imadmin
