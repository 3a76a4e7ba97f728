// TLS for the client side of a connection: the context built from the
// connect's settings, and what a handshake's failure means.
#pragma once

#include <asio/ssl/context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ctk/wipe.h"
#include "imservice/NetworkBackend.h"

namespace imservice {

struct TlsSettings {
    std::int32_t version = 0;
    std::int32_t verifyMode = 0;
    std::string rootCertPath;
    std::string clientCertPath;
    std::string clientKeyPath;
    std::string clientKeyPassword;  // never logged
    std::vector<std::int32_t> cipherList;

    TlsSettings() = default;
    TlsSettings(const TlsSettings&) = default;
    TlsSettings(TlsSettings&&) = default;
    TlsSettings& operator=(const TlsSettings&) = default;
    TlsSettings& operator=(TlsSettings&&) = default;
    // Every copy overwrites the key password before its memory goes.
    ~TlsSettings() { ctk::wipeString(clientKeyPassword); }
};

struct TlsContextResult {
    std::shared_ptr<asio::ssl::context> context;  // null on failure
    TlsState failure = TlsState::Success;
    std::string detail;  // why it failed, for the log and the TLS-state message
};

TlsContextResult makeClientTlsContext(const TlsSettings& settings);

// True when the settings ask for the server to be verified.
bool verifiesServer(const TlsSettings& settings);

// The OpenSSL names of the TLS 1.2 suites among the values' low 16 bits, in
// order, joined by ':'; unknown numbers and TLS 1.3 suites are left out.
std::string tls12CipherNames(SSL_CTX* context, const std::vector<std::int32_t>& values);

// Prepares one connection: the name the certificate must carry (an IP
// address or a host name) and, for host names, the name sent to the server.
bool prepareClientConnection(SSL* ssl, const std::string& host, bool verify);

// What a failed handshake means, from the connection's verification result
// (only consulted when the server was to be verified).
TlsState classifyHandshakeFailure(SSL* ssl, bool verify);

// The text of the verification result or of the last TLS library error.
std::string describeTlsFailure(SSL* ssl, const std::string& fallback);

}  // namespace imservice
