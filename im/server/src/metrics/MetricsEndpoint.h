// The metrics endpoint: GET /metrics answered with the exposition text, 404
// for any other path, over the server's small HTTP server (HttpServer.h) on
// an Asio I/O context it is given (the network's), off by default. It is
// still a socket an attacker may reach: a request must arrive whole within a
// few seconds and a few KiB, few scrapes are served at once, and every
// answer closes its connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
}

namespace imserver {

class MetricsEndpoint {
  public:
    using Render = std::function<std::string()>;  // called on an I/O thread

    MetricsEndpoint(asio::io_context& io, Render render);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Binds and starts accepting (once the context runs); throws
    // std::runtime_error when the address cannot be bound.
    void start(const std::string& address, std::uint16_t port);
    // Closes the listener and every scrape under way, and waits for that;
    // the context must still be running.
    void stop();
    std::uint16_t port() const;

  private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace imserver
