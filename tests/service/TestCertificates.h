// Certificates made for the TLS tests with the openssl command, once per
// test run, in a temporary directory removed at exit.
#pragma once

#include <string>

#include "imtestpeer/TestPeer.h"

namespace servicetest {

inline constexpr const char* kOpensslPath = "/usr/bin/openssl";

struct TestCertificates {
    bool opensslFound = false;  // tests skip only when the command is missing
    bool ok = false;
    std::string error;  // why they could not be made
    std::string dir;
    std::string caCert;       // the CA that signs everything below
    std::string otherCaCert;  // a CA that signs nothing here
    std::string serverCert;   // for localhost and 127.0.0.1, RSA
    std::string serverKey;
    std::string otherHostCert;  // for otherhost.example only
    std::string otherHostKey;
    std::string clientCert;  // CN=qal-client
    std::string clientKey;   // encrypted with kClientKeyPassword
    static constexpr const char* kClientKeyPassword = "key-secret-4711";
};

// Made on first use; ok is false when the openssl command is missing or failed.
// Tests use it as: if (!certs.opensslFound) GTEST_SKIP(); ASSERT_TRUE(certs.ok).
const TestCertificates& testCertificates();

// A TLS test server for localhost with the server certificate, which requires
// a client certificate signed by the test CA.
inline imtestpeer::TlsServerOptions clientVerifyingServer(const TestCertificates& certs) {
    imtestpeer::TlsServerOptions options;
    options.certPath = certs.serverCert;
    options.keyPath = certs.serverKey;
    options.clientCaPath = certs.caCert;
    options.requireClientCert = true;
    return options;
}

}  // namespace servicetest
