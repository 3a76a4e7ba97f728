// Turning a server and proxy description into a connection.
//
// Host names become dotted-quad IPv4 texts through the platform resolver; a
// server text that already scans as four numbers 0..255 separated by dots is
// used as it is. The connect exchange adds the stored connection settings to
// a ConnectArg whose server and proxy members are filled, sends it and waits
// for the ConnectAck.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imService/connectionSettings.h"

namespace immessage {
class ConnectArg;
}

// Seconds the connect exchange waits for its acknowledgement.
inline constexpr int kConnectWaitSeconds = 30;
// Longest server address text a connect accepts.
inline constexpr std::size_t kMaxServerAddressLength = 1024;

// Resolves hostName synchronously to the dotted quad of its first IPv4
// address ("%d.%d.%d.%d" over the address bytes in memory order). False when
// the name does not resolve (or is null or empty); dottedQuad is then left
// unchanged. A text that already is a dotted quad resolves to itself.
bool resolveToDottedQuad(const char* hostName, std::string& dottedQuad);

// True when text starts with four decimal integers, each 0..255, separated
// by dots, as the scan format "%d.%d.%d.%d" reads them: each number may be
// preceded by white space and a sign, and whatever follows the fourth number
// is ignored ("10.1.2.3:80" counts, "10.1.2.300" does not). A number too
// large for its type counts as out of range.
bool scansAsDottedQuad(const char* text);

// The server text as a connect sends it: an empty text or one that scans as
// a dotted quad stays as it is, a host name is resolved in place. False when
// the name does not resolve (server is then unchanged).
bool resolveServerAddress(std::string& server);

// Fills the settings' members of arg from settings, sends it and waits up to
// kConnectWaitSeconds for the ConnectAck. Returns 0 when the acknowledgement
// says the server accepted the connect, else 1; the wait's own outcome is not
// consulted, a fresh acknowledgement simply stays refused. A non-null link
// receives the number of the connection it opened.
int connectExchange(immessage::ConnectArg& arg,
                    const ConnectionSettings& settings = connectionSettings(),
                    std::uint64_t* link = nullptr);
