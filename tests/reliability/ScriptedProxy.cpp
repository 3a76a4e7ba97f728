/*
 * Listens on a loopback port and serves one client at a time on its own thread, from request head
 * to fixed reply. The constructor has the port ready before it returns, and the destructor stops
 * the thread through an atomic flag. The recorded heads are shared with the test under a mutex.
 */
#include "ScriptedProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace reliabilitytest {

ScriptedProxy::ScriptedProxy(std::string statusLine) : statusLine_(std::move(statusLine)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // sin_port is still 0, so the system picks a free port and getsockname reads it back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind/listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ScriptedProxy::~ScriptedProxy() {
    stopping_.store(true, std::memory_order_release);
    // Joined before the listener is closed, since serve() still polls it; its 20 ms timeout bounds
    // the wait when idle.
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> ScriptedProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedProxy::serve() {
    while (!stopping_.load(std::memory_order_acquire)) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::string head;
        char buffer[512];
        // A head may arrive in pieces, so the whole text so far is searched for the blank line.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0) break;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, std::size_t(n));
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply, so a client that has its answer finds its request in
            // requests().
            requests_.push_back(head);
        }
        const std::string reply = statusLine_ + "\r\nContent-Length: 0\r\n\r\n";
        [[maybe_unused]] const ssize_t written = ::write(client, reply.data(), reply.size());
        ::close(client);
    }
}

}  // namespace reliabilitytest
