// One call to imserver's admin API over HTTP/1.1 (plain TCP: the admin
// address is on loopback or a private network), with the bearer token.
#pragma once

#include <cstdint>
#include <string>

namespace imadmin {

struct AdminUrl {
    std::string host;  // a name or an address ("::1" without brackets)
    std::uint16_t port = 0;
};

// Reads http://HOST:PORT[/] ([IPv6] in brackets); false when it is not one.
bool parseAdminUrl(const std::string& text, AdminUrl& url);

struct AdminReply {
    bool reached = false;  // false: no answer (error says why)
    int status = 0;
    std::string body;
    std::string error;
};

// Sends the call and waits for its answer (up to timeoutSeconds).
AdminReply callAdmin(const AdminUrl& url, const std::string& token, const std::string& method,
                     const std::string& path, const std::string& body, int timeoutSeconds);

}  // namespace imadmin
