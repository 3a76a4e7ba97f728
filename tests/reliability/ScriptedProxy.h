// An HTTP proxy that refuses: it accepts connections on 127.0.0.1, reads each
// request head and answers it with a fixed status line, then closes. It
// records the request heads it read.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reliabilitytest {

class ScriptedProxy {
  public:
    // statusLine without its CRLF, "HTTP/1.1 407 Proxy Authentication Required".
    explicit ScriptedProxy(std::string statusLine);
    ~ScriptedProxy();
    ScriptedProxy(const ScriptedProxy&) = delete;
    ScriptedProxy& operator=(const ScriptedProxy&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<std::string> requests() const;

  private:
    void serve();

    std::string statusLine_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace reliabilitytest
