// A small HTTP/1.1 server for the admin address and the metrics port: one
// request per connection (every answer closes it), on an Asio I/O context it
// is given (the network's). It faces whoever reaches its address, so its
// work is bounded (HttpLimits): a request must arrive whole within
// requestTimeout, its head within maxHeadBytes (else 431) and its body
// within maxBodyBytes (else 413, given by Content-Length; no chunked
// bodies), at most maxExchanges are served at once (a connection beyond is
// closed at once), an answer must be ready within answerTimeout and then
// taken within requestTimeout.
//
// The handler runs on the server's strand and answers through the respond
// callback it is given, from any thread, once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace asio {
class io_context;
}

namespace imserver {

struct HttpLimits {
    std::size_t maxHeadBytes;
    std::size_t maxBodyBytes;
    std::chrono::seconds requestTimeout;
    std::chrono::seconds answerTimeout;
    std::size_t maxExchanges;
};

struct HttpRequest {
    std::string method;
    std::string path;                            // decoded, without the query
    std::map<std::string, std::string> query;    // decoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string peer;  // the client's IP address

    // The header's value, or empty.
    std::string header(const std::string& lowerCaseName) const;
    // The value of a cookie of the Cookie header, or empty.
    std::string cookie(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the usual ones
};

// The reason phrase of a status code.
const char* statusText(int status);

// Parses a request head (up to its empty line); false when it is not one
// (method, target and version, then headers). Exposed for tests.
bool parseRequestHead(std::string_view head, HttpRequest& request);

class HttpServer {
  public:
    using Respond = std::function<void(HttpResponse)>;
    using Handler = std::function<void(HttpRequest request, Respond respond)>;
    // Every response gets commonHeaders too (security headers); purpose
    // names the server in errors ("the admin API").
    HttpServer(asio::io_context& io, const char* purpose, HttpLimits limits, Handler handler,
               std::vector<std::pair<std::string, std::string>> commonHeaders = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts accepting; throws std::runtime_error when the address
    // cannot be bound.
    void start(const std::string& address, std::uint16_t port);
    // Closes the listener and every exchange, and waits for that; the
    // context must still be running.
    void stop();
    std::uint16_t port() const;

  private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace imserver
