#include "TlsSetup.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cstring>
#include <string_view>

namespace imservice {
namespace {

// tlsVersion_ -> lowest (and, for 4, highest) protocol version.
void applyVersion(SSL_CTX* ctx, std::int32_t version) {
    int lowest = TLS1_2_VERSION;
    int highest = 0;  // newest the library has
    switch (version) {
        case 1:
            lowest = TLS1_VERSION;
            break;
        case 2:
            lowest = TLS1_1_VERSION;
            break;
        case 4:
            lowest = TLS1_3_VERSION;
            highest = TLS1_3_VERSION;
            break;
        default:
            break;  // 0, 3 and unknown values: TLS 1.2 or newer
    }
    SSL_CTX_set_min_proto_version(ctx, lowest);
    SSL_CTX_set_max_proto_version(ctx, highest);
}

std::string lastLibraryError(const std::string& fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fallback + ": " + text;
}

// OpenSSL's password callback: copies the lent password (up to the buffer's
// size, zero-terminated) straight into OpenSSL's buffer; none lent gives an
// empty password instead of a terminal prompt.
int lendKeyPassword(char* buffer, int size, int, void* lent) {
    if (buffer == nullptr || size <= 0) return 0;
    const char* password = lent != nullptr ? static_cast<const std::string*>(lent)->c_str() : "";
    const std::size_t length = std::min(std::strlen(password), std::size_t(size) - 1);
    std::memcpy(buffer, password, length);
    buffer[length] = '\0';
    return int(length);
}

// Lends the password to the context for one scope. asio::ssl::context
// releases whatever it finds lent at its end as its own callback object, so
// the loan must be over before the context leaves this file.
class KeyPasswordLoan {
  public:
    KeyPasswordLoan(SSL_CTX* ctx, const std::string& password) : ctx_(ctx) {
        SSL_CTX_set_default_passwd_cb_userdata(ctx_, const_cast<std::string*>(&password));
    }
    ~KeyPasswordLoan() { SSL_CTX_set_default_passwd_cb_userdata(ctx_, nullptr); }
    KeyPasswordLoan(const KeyPasswordLoan&) = delete;
    KeyPasswordLoan& operator=(const KeyPasswordLoan&) = delete;

  private:
    SSL_CTX* ctx_;
};

}  // namespace

bool verifiesServer(const TlsSettings& settings) {
    return settings.verifyMode != 2;
}

std::string tls12CipherNames(SSL_CTX* context, const std::vector<std::int32_t>& values) {
    std::string names;
    SSL* probe = SSL_new(context);
    if (probe == nullptr) return names;
    for (const std::int32_t value : values) {
        const auto suite = std::uint16_t(std::uint32_t(value) & 0xFFFF);
        const unsigned char id[2] = {static_cast<unsigned char>(suite >> 8),
                                     static_cast<unsigned char>(suite & 0xFF)};
        const SSL_CIPHER* cipher = SSL_CIPHER_find(probe, id);
        if (cipher == nullptr) continue;
        // TLS 1.3 suites are configured apart and stay as they are.
        if (std::string_view(SSL_CIPHER_get_version(cipher)) == "TLSv1.3") continue;
        const char* name = SSL_CIPHER_get_name(cipher);
        if (name == nullptr) continue;
        if (!names.empty()) names += ':';
        names += name;
    }
    SSL_free(probe);
    return names;
}

TlsContextResult makeClientTlsContext(const TlsSettings& settings) {
    TlsContextResult result;
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    // What the server sends may be secret (a login's token): OpenSSL wipes
    // its decrypted records once they were read.
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_CLEANSE_PLAINTEXT);
    applyVersion(ctx, settings.version);

    asio::error_code ec;
    if (verifiesServer(settings)) {
        context->set_verify_mode(asio::ssl::verify_peer, ec);
        if (!settings.rootCertPath.empty()) {
            context->load_verify_file(settings.rootCertPath, ec);
            if (ec) {
                result.failure = TlsState::RootCertificateInvalid;
                result.detail =
                    "cannot load root certificate " + settings.rootCertPath + ": " + ec.message();
                return result;
            }
        } else {
            context->set_default_verify_paths(ec);
        }
    } else {
        context->set_verify_mode(asio::ssl::verify_none, ec);
    }

    // Always set, so that an encrypted key never makes the library prompt on
    // a terminal. The password is lent to the context only while the key is
    // read: no copy of it stays behind.
    SSL_CTX_set_default_passwd_cb(ctx, &lendKeyPassword);
    const KeyPasswordLoan loan(ctx, settings.clientKeyPassword);
    if (!settings.clientCertPath.empty()) {
        const std::string& keyPath =
            settings.clientKeyPath.empty() ? settings.clientCertPath : settings.clientKeyPath;
        context->use_certificate_chain_file(settings.clientCertPath, ec);
        if (ec) {
            result.failure = TlsState::ClientCertificateInvalid;
            result.detail =
                "cannot load client certificate " + settings.clientCertPath + ": " + ec.message();
            return result;
        }
        context->use_private_key_file(keyPath, asio::ssl::context::pem, ec);
        if (ec || SSL_CTX_check_private_key(ctx) != 1) {
            result.failure = TlsState::ClientCertificateInvalid;
            result.detail = "cannot use client key " + keyPath +
                            " (unreadable, wrong password or not the certificate's key)";
            ERR_clear_error();
            return result;
        }
    } else if (settings.verifyMode == 1) {
        result.failure = TlsState::ClientCertificateInvalid;
        result.detail = "verify mode 1 requires a client certificate";
        return result;
    }

    if (!settings.cipherList.empty()) {
        const std::string names = tls12CipherNames(ctx, settings.cipherList);
        // With no known suite the library's own list stays: an empty list
        // would leave nothing to offer below TLS 1.3.
        if (!names.empty() && SSL_CTX_set_cipher_list(ctx, names.c_str()) != 1) {
            ERR_clear_error();
        }
    }
    result.context = std::move(context);
    return result;
}

bool prepareClientConnection(SSL* ssl, const std::string& host, bool verify) {
    asio::error_code ec;
    (void)asio::ip::make_address(host, ec);
    const bool isAddress = !ec;
    if (!isAddress) {
        // Server name indication, for host names only.
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return false;
    }
    if (!verify) return true;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (isAddress) return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

TlsState classifyHandshakeFailure(SSL* ssl, bool verify) {
    if (!verify) return TlsState::HandshakeFailed;
    switch (SSL_get_verify_result(ssl)) {
        case X509_V_OK:
            return TlsState::HandshakeFailed;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return TlsState::HostNameMismatch;
        default:
            return TlsState::CertificateRejected;
    }
}

std::string describeTlsFailure(SSL* ssl, const std::string& fallback) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        return std::string("certificate verification failed: ") +
               X509_verify_cert_error_string(verify);
    }
    return lastLibraryError(fallback);
}

}  // namespace imservice
