// Connecting and logging in through the direct interface, and where the
// password comes from: a file (first line) or a prompt that does not echo.
// The password never appears on a command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Library.h"

namespace imjson {

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
};
// HOST:PORT; nothing when the port is missing or out of range.
std::optional<ServerAddress> parseServerAddress(const std::string& text);

// The first line of the file without its line end. A warning goes to
// warning when the file is readable by others than its owner.
std::optional<std::string> readPasswordFile(const std::string& path, std::string& error,
                                            std::string& warning);
// Asks on the terminal (/dev/tty) with echo off.
std::optional<std::string> promptPassword(const std::string& account, std::string& error);

struct TlsOptions {
    bool enabled = false;  // network access mode 1
    int version = 0;       // 0: TLS 1.2 or newer
    int verifyMode = 0;    // 2: no certificate verification
    std::string rootCertPath;
};

// ImConnectToServer without proxy; 0 connected, 1 failed.
int connectToServer(const LibraryApi& api, const ServerAddress& server, const TlsOptions& tls);
// ImLogin with account and password (authentication type 1); the password
// copy inside the structure is wiped afterwards. 0 logged in, 1 failed.
int loginWithPassword(const LibraryApi& api, const std::string& account,
                      const std::string& password, int clientType, int waitSeconds);

// Overwrites the characters of a secret before it is released.
void wipe(std::string& secret);

}  // namespace imjson
