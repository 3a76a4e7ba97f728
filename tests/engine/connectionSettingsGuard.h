// Saves the process-wide connection settings and puts them back when the
// test ends, so tests that change them leave the next test the same state.
#pragma once

#include <cstdint>
#include <vector>

#include "imService/connectionSettings.h"

class ConnectionSettingsGuard {
  public:
    ConnectionSettingsGuard()
        : mode_(connectionSettings().netAccessMode()),
          tls_(connectionSettings().tlsConfig()),
          ciphers_(connectionSettings().cipherList()) {}
    ~ConnectionSettingsGuard() {
        connectionSettings().setNetAccessMode(mode_);
        connectionSettings().setTlsConfig(tls_);
        connectionSettings().updateCipherList(ciphers_, false);
    }
    ConnectionSettingsGuard(const ConnectionSettingsGuard&) = delete;
    ConnectionSettingsGuard& operator=(const ConnectionSettingsGuard&) = delete;

  private:
    std::int32_t mode_;
    ImTlsConfig tls_;
    std::vector<std::int32_t> ciphers_;
};
