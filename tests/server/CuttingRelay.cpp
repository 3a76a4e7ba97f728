/*
 * Accepts loopback connections on one thread and gives each its own thread, which copies replies
 * back unread and splits what the client sends into PostgreSQL messages to find the statement
 * texts. cutAt arms a prefix that works once: the first relay thread whose statement matches it in
 * cuts disarms it and ends its own connection, while the others go on. mutex_ guards what these
 * threads share. The destructor ends the acceptor before the relays, so that the list of threads
 * no longer grows while it is joined.
 */
#include "CuttingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace imserver::test {

namespace {

std::uint32_t bigEndian32(const char* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return ntohl(value);
}

// The text of a NUL-terminated string at offset of body; offset moves past it.
std::string cString(const std::string& body, std::size_t& offset) {
    // For a body that starts with "\0s1\0", the first call returns an empty text and leaves offset
    // at 1, the second returns "s1" and leaves it at 4.
    std::size_t end = body.find('\0', offset);
    if (end == std::string::npos) end = body.size();
    std::string text = body.substr(offset, end - offset);
    offset = end + 1;
    return text;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// result instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

}  // namespace

CuttingRelay::CuttingRelay(std::uint16_t databasePort) : databasePort_(databasePort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in address is still 0, so bind lets the kernel pick a free one, and getsockname
    // reads back which it was.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("the relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptAll(); });
}

CuttingRelay::~CuttingRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept. The listener is closed only after this join, so
    // accept never runs on a reused descriptor number.
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding mutex_, because each relay takes it on its way out to remove its
    // sockets from open_.
    for (std::thread& relay : relays_) relay.join();
}

void CuttingRelay::cutAt(const std::string& word) {
    std::lock_guard<std::mutex> lock(mutex_);
    word_ = word;
    cut_ = false;
}

bool CuttingRelay::cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cut_;
}

bool CuttingRelay::cuts(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // rfind from position 0 matches only at the start of the text, and case counts: "COMMIT" does
    // not match "commit".
    if (word_.empty() || text.rfind(word_, 0) != 0) return false;
    word_.clear();
    cut_ = true;
    return true;
}

void CuttingRelay::acceptAll() {
    while (!stopping_) {
        int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void CuttingRelay::relay(int client) {
    int database = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(databasePort_);
    if (::connect(database, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(database);
        ::close(client);
        return;
    }
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(database, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back(client);
        open_.push_back(database);
    }
    std::string fromClient;                       // bytes not yet a whole message
    bool started = false;                         // past the start-up messages (no type byte)
    std::map<std::string, std::string> prepared;  // statement name -> text
    bool open = true;
    // Testing stopping_ here also ends a relay that added its sockets after the destructor had
    // gone through open_.
    while (open && !stopping_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {database, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0) break;
        char buffer[65536];
        if (fds[1].revents != 0) {
            ssize_t got = ::recv(database, buffer, sizeof buffer, 0);
            open = got > 0 && sendAll(client, buffer, std::size_t(got));
        }
        if (!open || fds[0].revents == 0) continue;
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        fromClient.append(buffer, std::size_t(got));
        // Passes on every whole message, unless it carries the statement to cut at.
        std::size_t passed = 0;
        for (;;) {
            const char* message = fromClient.data() + passed;
            std::size_t left = fromClient.size() - passed;
            std::size_t header = started ? 5 : 4;
            if (left < header) break;
            std::size_t length = bigEndian32(message + header - 4);
            // The length counts its own four bytes but not the type byte. A simple query "BEGIN"
            // has length 4 + 6 = 10 with its NUL, so the whole message is 11 bytes.
            std::size_t whole = (started ? 1 : 0) + length;
            if (length < 4 || left < whole) break;
            std::string text;
            if (!started) {
                // An SSL or GSS request comes before the start-up message.
                std::uint32_t code = bigEndian32(message + 4);
                // After either request another message without a type byte follows, so the
                // four-byte header stays in use until the real start-up message.
                started = code != 80877103 && code != 80877104;
            } else {
                std::string body(message + 5, whole - 5);
                std::size_t at = 0;
                if (message[0] == 'Q') {
                    text = cString(body, at);
                } else if (message[0] == 'P') {
                    std::string name = cString(body, at);
                    text = prepared[name] = cString(body, at);
                } else if (message[0] == 'B') {
                    cString(body, at);  // the portal
                    // A bind carries only the statement's name, so the text comes from the earlier
                    // parse. An unknown name gives an empty text, which cuts nothing.
                    text = prepared[cString(body, at)];
                }
            }
            if (!text.empty() && cuts(text)) {
                open = false;
                break;
            }
            passed += whole;
        }
        // On a cut nothing from this buffer is sent, not even whole messages ahead of the matching
        // one.
        if (open) open = sendAll(database, fromClient.data(), passed);
        fromClient.erase(0, passed);
    }
    {
        // The sockets leave open_ before they are closed, so the destructor cannot shut down a
        // number that was given out again.
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(std::remove(open_.begin(), open_.end(), client), open_.end());
        open_.erase(std::remove(open_.begin(), open_.end(), database), open_.end());
    }
    ::close(client);
    ::close(database);
}

}  // namespace imserver::test
