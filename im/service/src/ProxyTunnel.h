// The HTTP CONNECT exchange that opens a tunnel through a proxy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace imservice {

// The request asking the proxy for a tunnel to host:port, with Basic
// credentials when auth is set.
std::string proxyConnectRequest(const std::string& host, std::uint16_t port, bool auth,
                                const std::string& user, const std::string& password);

// The status code of the proxy's reply, given its header up to the blank
// line; 0 when it does not begin with an HTTP status line.
int proxyReplyStatus(std::string_view header);

// Largest reply header accepted from a proxy.
inline constexpr std::size_t kMaxProxyReplyHeader = 16 * 1024;

}  // namespace imservice
