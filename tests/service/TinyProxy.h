// A real HTTP proxy for the tests: Debian's tinyproxy, started on a free
// loopback port with a generated configuration and stopped when destroyed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loopbackPort.h"

namespace servicetest {

inline constexpr const char* kTinyproxyPath = "/usr/bin/tinyproxy";

struct TinyProxyConfig {
    std::string user;  // Basic authentication; empty: none asked
    std::string password;
    std::vector<std::uint16_t> connectPorts;  // ports CONNECT may reach
};

class TinyProxy {
  public:
    static bool available();

    // On a port from pickPort; another when tinyproxy found it taken.
    explicit TinyProxy(const TinyProxyConfig& config,
                       testsupport::PortPicker pickPort = testsupport::freeLoopbackPort);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // True once the proxy accepts connections.
    bool running() const { return running_; }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }

  private:
    // tinyproxy on port, kept once what answers there is this proxy (its
    // error page carries this proxy's directory).
    testsupport::PortAttempt startOn(const TinyProxyConfig& config, std::uint16_t port);
    bool answersOn(std::uint16_t port) const;

    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool running_ = false;
    std::string error_;
};

}  // namespace servicetest
