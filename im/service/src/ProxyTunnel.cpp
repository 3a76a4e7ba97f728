#include "ProxyTunnel.h"

#include <openssl/evp.h>

#include <vector>

#include "ctk/wipe.h"

namespace imservice {
namespace {

// The credentials pass through here: every buffer is wiped before it goes.
std::string base64(std::string_view bytes) {
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  int(bytes.size()));
    std::string text(reinterpret_cast<const char*>(out.data()), std::size_t(n));
    ctk::wipeBytes(out.data(), out.size());
    return text;
}

}  // namespace

std::string proxyConnectRequest(const std::string& host, std::uint16_t port, bool auth,
                                const std::string& user, const std::string& password) {
    // An IPv6 literal goes in brackets so that its colons are not read as the port's.
    const std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                  ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (auth) {
        std::string credentials = user + ":" + password;
        std::string encoded = base64(credentials);
        ctk::wipeString(credentials);
        // Reserved at once, so that no growing step leaves a copy behind.
        request.reserve(request.size() + encoded.size() + 32);
        request += "Proxy-Authorization: Basic ";
        request += encoded;
        request += "\r\n";
        ctk::wipeString(encoded);
    }
    request += "\r\n";
    return request;
}

int proxyReplyStatus(std::string_view header) {
    // "HTTP/1.1 200 Connection established"
    if (!header.starts_with("HTTP/")) return 0;
    const std::size_t space = header.find(' ');
    if (space == std::string_view::npos || header.size() < space + 4) return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = header[i];
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    if (header.size() > space + 4) {
        const char after = header[space + 4];
        if (after != ' ' && after != '\r' && after != '\n') return 0;
    }
    return status;
}

}  // namespace imservice
