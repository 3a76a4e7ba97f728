/*
 * Serves the metrics page over HTTP: the handler answers each request on the thread that calls it,
 * and render_ makes the text afresh for every successful scrape. The public class forwards to an
 * Impl that owns both the callback and the HTTP server.
 */
#include "metrics/MetricsEndpoint.h"

#include "http/HttpServer.h"

namespace imserver {

namespace {

// A scrape must arrive whole within 5 s and 4 KiB, at most 8 are served at
// once.
constexpr HttpLimits kLimits{4096, 0, std::chrono::seconds(5), std::chrono::seconds(5), 8};

HttpResponse textAnswer(int status, const char* type, std::string body) {
    HttpResponse response;
    response.status = status;
    response.contentType = type;
    response.body = std::move(body);
    return response;
}

}  // namespace

class MetricsEndpoint::Impl {
  public:
    // The handler captures this, so the Impl must outlive every call http_ makes.
    Impl(asio::io_context& io, Render render)
        : render_(std::move(render)),
          http_(io, "metrics", kLimits, [this](HttpRequest request, HttpServer::Respond respond) {
              respond(answer(request));
          }) {}

    HttpServer& http() { return http_; }

  private:
    // On an I/O thread.
    HttpResponse answer(const HttpRequest& request) const {
        // The path is judged before the method: a POST to another path gets 404, and only /metrics
        // can give 405.
        if (request.path != "/metrics") return textAnswer(404, "text/plain", "not found\n");
        if (request.method != "GET") return textAnswer(405, "text/plain", "only GET\n");
        return textAnswer(200, "text/plain; version=0.0.4; charset=utf-8", render_());
    }

    const Render render_;
    HttpServer http_;  // last: its calls use render_
};

MetricsEndpoint::MetricsEndpoint(asio::io_context& io, Render render)
    : impl_(std::make_shared<Impl>(io, std::move(render))) {}

MetricsEndpoint::~MetricsEndpoint() {
    // Runs even after an explicit stop(), so stopping the HTTP server twice has to be harmless.
    impl_->http().stop();
}

void MetricsEndpoint::start(const std::string& address, std::uint16_t port) {
    impl_->http().start(address, port);
}
void MetricsEndpoint::stop() {
    impl_->http().stop();
}
std::uint16_t MetricsEndpoint::port() const {
    return impl_->http().port();
}

}  // namespace imserver
