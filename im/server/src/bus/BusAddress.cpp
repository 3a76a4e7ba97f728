#include "bus/BusAddress.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace imserver {

BusAddress parseBusAddress(const std::string& location) {
    const std::string scheme = "redis://";
    if (location.rfind(scheme, 0) != 0) {
        throw std::runtime_error("the bus must be a redis://HOST:PORT address");
    }
    BusAddress address;
    std::string rest = location.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // The last '@' ends the credentials, so a password may contain one: bob:x@y@host:7000 gives
    // user bob, password x@y and host:7000.
    std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        std::string credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
        std::size_t colon = credentials.find(':');
        if (colon == std::string::npos) {
            // Without a colon the whole text is the password, not the user.
            address.password = credentials;
        } else {
            address.user = credentials.substr(0, colon);
            address.password = credentials.substr(colon + 1);
        }
    }
    address.host = rest;
    std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        address.host = rest.substr(0, colon);
        char* end = nullptr;
        long value = std::strtol(rest.c_str() + colon + 1, &end, 10);
        // Refuses an empty port, trailing characters as in "63x", and numbers outside 1-65535.
        if (colon + 1 == rest.size() || *end != '\0' || value < 1 || value > 65535) {
            throw std::runtime_error("bad port in the bus address");
        }
        address.port = int(value);
    }
    // An IPv6 address is written in brackets: redis://[::1]:6379.
    if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
        address.host = address.host.substr(1, address.host.size() - 2);
    }
    if (address.host.empty() || address.host.find_first_of("/[]") != std::string::npos) {
        throw std::runtime_error("bad host in the bus address");
    }
    return address;
}

bool validNodeName(const std::string& node) {
    if (node.empty() || node.size() > 64) return false;
    for (char c : node) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

}  // namespace imserver
