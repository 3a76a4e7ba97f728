// IPv4 resolution through getaddrinfo.
#include "platform/dns.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdio>
#include <memory>

namespace qal::dns {

#if defined(_WIN32)
namespace {
// Winsock must be started in the process before getaddrinfo; one start for
// the library's lifetime (WSAStartup counts, so hosts' own starts are kept).
bool winsockStarted() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
}  // namespace
#endif

bool resolveIPv4(const char* hostName, std::string& dottedQuad) {
    if (hostName == nullptr || hostName[0] == '\0') return false;
#if defined(_WIN32)
    if (!winsockStarted()) return false;
#endif
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* it = found; it != nullptr; it = it->ai_next) {
        if (it->ai_family != AF_INET || it->ai_addr == nullptr) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
        // The address bytes in memory order are the network order: a.b.c.d.
        const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr);
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        dottedQuad = text;
        return true;
    }
    return false;
}

}  // namespace qal::dns
