// What a host does to fill the library's fixed structures: texts into
// fixed-size fields, tokens in Base64.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ctk/base64.h"
#include "ctk/string.h"
#include "qal_im_json.h"
#include "service/TestCertificates.h"

namespace reliabilitytest {

inline std::string base64(const std::string& bytes) {
    ctk::String text;
    ctk::Base64::encode(ctk::istr(bytes), text, false);
    return std::string(text.c_str(), text.size());
}

// The text and its zero into the field; a text that does not fit fails the test.
template <std::size_t N>
void copyField(char (&field)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// A proxy on this machine at port, with Basic credentials.
inline ImProxyConfig localProxy(std::uint16_t port, const std::string& user,
                                const std::string& password) {
    ImProxyConfig proxy{};
    copyField(proxy.proxyIp, "127.0.0.1");
    proxy.proxyPort = port;
    copyField(proxy.proxyUsername, user);
    copyField(proxy.proxyPwd, password);
    return proxy;
}

// TLS that verifies the server against the test CA and presents the test
// client certificate, whose key is encrypted with keyPassword.
inline ImTlsConfig clientCertificateTls(const servicetest::TestCertificates& certs,
                                        const std::string& keyPassword) {
    ImTlsConfig tls{};
    tls.tlsVerifyMode = 1;
    copyField(tls.rootCertPath, certs.caCert);
    copyField(tls.clientCertPath, certs.clientCert);
    copyField(tls.clientKeyPath, certs.clientKey);
    copyField(tls.clientPrivkeyPwd, keyPassword);
    return tls;
}

}  // namespace reliabilitytest
