// The connection settings: network access mode, TLS block and cipher list.
//
// One process-wide instance holds what every connect sends besides the server
// and proxy description. It is written by the direct connect (host thread) and
// by the set_net_access_mode, set_tls_param and set_cipher commands (worker
// thread), and read by the connect exchange on either thread. Every update
// and every copy into a ConnectArg runs under one lock, so a reader never
// sees half a cipher list or half a TLS block. The instance starts with mode
// 0, an all-zero TLS block and the four initial cipher values, and is never
// reset, not even when the engine is shut down: the last writer wins for the
// life of the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "qal_im_json.h"

namespace immessage {
class ConnectArg;
}

class ConnectionSettings {
  public:
    // TLS cipher suites 0x002F, 0x0035, 0x003C and 0x003D, in this order.
    static constexpr std::int32_t kInitialCiphers[] = {0x0300002F, 0x03000035, 0x0300003C,
                                                       0x0300003D};

    ConnectionSettings();
    ConnectionSettings(const ConnectionSettings&) = delete;
    ConnectionSettings& operator=(const ConnectionSettings&) = delete;

    // Modes above 2 are refused: 1 is returned and the stored mode is kept.
    // Any other value (negative ones included) is stored and 0 returned.
    int setNetAccessMode(std::int32_t mode);
    // Stores a copy of the whole block; returns 0.
    int setTlsConfig(const ImTlsConfig& block);
    // add true: appends each value of list, in list order, that is not stored
    // yet (a value repeated within list is added once). add false: replaces
    // the stored list by list, repeats included. Returns 1.
    int updateCipherList(const std::vector<std::int32_t>& list, bool add);

    // Fills the settings' part of a connect request, as one consistent view:
    // netAccessMode_ and connectOption_ (false); the TLS members only for
    // modes 1 and 2 (otherwise they stay as they are); cipherList_ always.
    void copyInto(immessage::ConnectArg& arg) const;

    // Snapshots of single settings, for diagnostics and tests.
    std::int32_t netAccessMode() const;
    ImTlsConfig tlsConfig() const;
    std::vector<std::int32_t> cipherList() const;

  private:
    mutable std::mutex lock_;
    std::int32_t netAccessMode_ = 0;
    ImTlsConfig tls_{};
    std::vector<std::int32_t> ciphers_;
};

// The process-wide settings, created on first use and never reset.
ConnectionSettings& connectionSettings();

// The operations on the process-wide settings, as the commands and the
// direct connect call them (see ConnectionSettings for their rules). Inside
// qalImCmd, whose 0x4E handler is also named setNetAccessMode, call them as
// ::setNetAccessMode(...) or connectionSettings().setNetAccessMode(...).
int setNetAccessMode(std::int32_t mode);
int setTlsConfig(const ImTlsConfig& block);
int updateCipherList(const std::vector<std::int32_t>& list, bool add);
