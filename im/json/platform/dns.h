// Host-name resolution to a dotted-quad IPv4 text.
#pragma once

#include <string>

namespace qal::dns {

// Resolves hostName with one synchronous lookup restricted to IPv4 and writes
// the first address as "a.b.c.d". False (dottedQuad unchanged) for a null or
// empty name or a failed lookup.
bool resolveIPv4(const char* hostName, std::string& dottedQuad);

}  // namespace qal::dns
