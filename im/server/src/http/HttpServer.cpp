/*
 * Serves HTTP connections on one Asio strand. start() binds the listener and posts accept(), which
 * hands each socket to serve(); from there an Exchange carries the connection through readBody(),
 * dispatch() and answer() to close(). The handlers of pending operations hold the shared pointers
 * that keep an Exchange alive, while live_ holds weak ones for counting and for stop(). A request
 * that fails a check goes straight to answer() with a JSON error, and one timer per Exchange is
 * armed anew for each stage. stop() blocks until work posted to the strand has run, so it must not
 * be called from the strand itself.
 */
#include "http/HttpServer.h"

#include <asio.hpp>
#include <charconv>
#include <future>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ctk/wipe.h"

namespace imserver {

namespace {

using asio::ip::tcp;

// Delay before accepting again after a failed accept, so that a lasting error does not turn the
// accept loop into a busy one.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Changes ASCII letters only, independent of the locale; other bytes pass unchanged.
// parseRequestHead stores header names in this form, which is why header() must be asked in lower
// case.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which percentDecode takes as a broken
// escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded (and '+' as a space in a query); false for a broken escape.
bool percentDecode(std::string_view text, bool query, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, "%4" is
            // refused.
            if (i + 2 >= text.size()) return false;
            int high = hexDigit(text[i + 1]);
            int low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += char(high * 16 + low);
            // Together with the loop's own step this passes the whole escape, so a decoded '%' is
            // never decoded a second time.
            i += 2;
        } else if (query && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return true;
}

// Builds the whole response as one string. Content-Length is the body's size in bytes, and the
// common headers come before the response's own; a name present in both is sent twice.
std::string render(const HttpResponse& response,
                   const std::vector<std::pair<std::string, std::string>>& common) {
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + statusText(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : common) out += name + ": " + value + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

// The text is put into the JSON as it stands, so it must hold nothing that needs escaping, such as
// a quote or a backslash.
HttpResponse plain(int status, const std::string& text) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = "{\"error\":\"" + text + "\"}";
    return response;
}

}  // namespace

std::string HttpRequest::header(const std::string& lowerCaseName) const {
    auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::cookie(const std::string& name) const {
    // The view below points into this string, so the copy returned by header() has to live in a
    // named variable for the whole loop.
    const std::string header = this->header("cookie");
    std::string_view all = header;
    while (!all.empty()) {
        std::size_t semicolon = all.find(';');
        std::string_view pair = trim(all.substr(0, semicolon));
        all = semicolon == std::string_view::npos ? std::string_view() : all.substr(semicolon + 1);
        std::size_t equals = pair.find('=');
        // The first cookie of that name wins. The name is compared exactly, and the value runs to
        // the next semicolon, further equals signs included: "a=b=c" gives "b=c" for a.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return std::string(pair.substr(equals + 1));
        }
    }
    return std::string();
}

// Codes not listed get the phrase "Error", so render can form a status line for any number.
const char* statusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Fills request piece by piece, so after a false return it may be partly set. For example "GET
// /a%20b?x=1+2&y HTTP/1.1" gives the path "/a b" and the query x = "1 2", y = "".
bool parseRequestHead(std::string_view head, HttpRequest& request) {
    std::size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    request.method = std::string(line.substr(0, first));
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    // The version is everything after the second space, so a target containing a raw space fails
    // here too.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    if (request.method.empty() || target.empty() || target.front() != '/') return false;
    std::size_t question = target.find('?');
    if (!percentDecode(target.substr(0, question), false, request.path)) return false;
    // Tested after decoding, because a NUL written as %00 shows only then.
    if (request.path.find('\0') != std::string::npos) return false;
    if (question != std::string_view::npos) {
        std::string_view rest = target.substr(question + 1);
        while (!rest.empty()) {
            // The query is split at '&' and '=' before anything is decoded, so an escaped %26 or
            // %3D stays part of its name or value.
            std::size_t amp = rest.find('&');
            std::string_view pair = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            std::size_t equals = pair.find('=');
            std::string name, value;
            if (!percentDecode(pair.substr(0, equals), true, name) ||
                !percentDecode(equals == std::string_view::npos ? "" : pair.substr(equals + 1),
                               true, value)) {
                return false;
            }
            // A repeated name keeps its last value, and a pair without a name is dropped.
            if (!name.empty()) request.query[name] = value;
        }
    }
    std::string_view rest = end == std::string_view::npos ? "" : head.substr(end + 2);
    while (!rest.empty()) {
        std::size_t next = rest.find("\r\n");
        std::string_view field = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
        // The empty line ends the head. A head that simply runs out without one is accepted as
        // well.
        if (field.empty()) break;
        std::size_t colon = field.find(':');
        // A field needs a colon with a name before it. This also refuses a continuation line that
        // has no colon.
        if (colon == std::string_view::npos || colon == 0) return false;
        // Names differing only in case fall on one key, and the later field replaces the earlier.
        request.headers[lower(field.substr(0, colon))] = std::string(trim(field.substr(colon + 1)));
    }
    return true;
}

// Everything runs on one strand: admin requests are few and short.
class HttpServer::Impl : public std::enable_shared_from_this<Impl> {
  public:
    Impl(asio::io_context& io, const char* purpose, HttpLimits limits, Handler handler,
         std::vector<std::pair<std::string, std::string>> commonHeaders)
        : purpose_(purpose),
          limits_(limits),
          strand_(asio::make_strand(io)),
          acceptor_(strand_),
          pause_(strand_),
          handler_(std::move(handler)),
          common_(std::move(commonHeaders)) {}

    void start(const std::string& address, std::uint16_t port) {
        asio::error_code ec;
        asio::ip::address ip = asio::ip::make_address(address, ec);
        if (ec) throw std::runtime_error(std::string(purpose_) + ": not an IP address: " + address);
        tcp::endpoint endpoint(ip, port);
        acceptor_.open(endpoint.protocol(), ec);
        // Each step runs only if those before it succeeded, so ec still holds the first failure
        // when it is reported below.
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(16, ec);
        if (ec) {
            throw std::runtime_error(std::string("cannot listen for ") + purpose_ + " on " +
                                     address + ":" + std::to_string(port) + ": " + ec.message());
        }
        // Read back from the socket, because with port 0 the system picks the number.
        port_ = acceptor_.local_endpoint().port();
        started_ = true;
        // Posted so that the first accept, like all later work on the acceptor, runs on the strand
        // and not on the caller's thread.
        asio::post(strand_, [self = shared_from_this()] { self->accept(); });
    }

    void stop() {
        if (!started_) return;
        // Cleared before the wait, so a second stop(), such as the destructor's after an explicit
        // one, returns at once.
        started_ = false;
        std::promise<void> done;
        // Capturing done by reference is sound because this function does not return before
        // set_value() has been called.
        asio::post(strand_, [this, &done] {
            asio::error_code ignored;
            acceptor_.close(ignored);
            pause_.cancel();
            stopped_ = true;
            // close() takes each out of live_.
            std::vector<std::shared_ptr<Exchange>> open;
            // Strong pointers are gathered first: closing inside this loop would erase the entry
            // the iterator stands on.
            for (auto& [raw, weak] : live_) {
                if (auto exchange = weak.lock()) open.push_back(std::move(exchange));
            }
            for (auto& exchange : open) exchange->close();
            live_.clear();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::uint16_t port() const { return port_; }

  private:
    struct Exchange : std::enable_shared_from_this<Exchange> {
        // The timer takes its strand from the parameter owner, which is still intact then: members
        // are built in declaration order, and the member owner, which moves from it, comes last.
        Exchange(tcp::socket socket, std::shared_ptr<Impl> owner)
            : socket(std::move(socket)), timer(owner->strand_), owner(std::move(owner)) {}
        // On the strand. An exchange may be destroyed on any I/O thread (the
        // last reference may be an operation's copy of a handler), so only
        // close() touches live_.
        void close() {
            // A second call finds no entry here and ignores the socket errors, so close() may run
            // twice, as when an answer arrives after a timeout and its write fails.
            owner->live_.erase(this);
            asio::error_code ignored;
            timer.cancel();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }

        tcp::socket socket;
        asio::steady_timer timer;
        std::string in;
        // async_write only borrows these bytes, so they have to live in the Exchange until the
        // write has ended.
        std::string out;
        HttpRequest request;
        bool answered = false;
        // Keeps the Impl alive while an exchange is pending. No cycle arises, since live_ refers
        // back only weakly.
        std::shared_ptr<Impl> owner;
    };
    using ExchangePtr = std::shared_ptr<Exchange>;

    void accept() {
        // The captured self keeps the Impl alive while an accept is pending. Passing the strand
        // makes it the executor of the new socket as well. The loop ends once stop() has closed
        // the acceptor.
        acceptor_.async_accept(
            strand_, [self = shared_from_this()](const asio::error_code& ec, tcp::socket socket) {
                if (!self->acceptor_.is_open()) return;
                if (!ec) {
                    self->serve(std::move(socket));
                    return self->accept();
                }
                self->pause_.expires_after(kAcceptPause);
                self->pause_.async_wait([self](const asio::error_code& waited) {
                    if (!waited && self->acceptor_.is_open()) self->accept();
                });
            });
    }

    // Setting a new expiry cancels the wait before it, whose handler then sees an error and
    // returns, so one timer serves every stage. The weak pointer keeps a waiting timer from
    // prolonging the exchange's life.
    void arm(const ExchangePtr& exchange, std::chrono::seconds timeout) {
        exchange->timer.expires_after(timeout);
        exchange->timer.async_wait(
            [weak = std::weak_ptr<Exchange>(exchange)](const asio::error_code& ec) {
                if (ec) return;
                if (auto alive = weak.lock()) alive->close();
            });
    }

    void serve(tcp::socket socket) {
        // An Exchange can die without close(), for instance when the handler drops its respond
        // callback unused. Its entry then stays behind and would count against maxExchanges if it
        // were not removed here.
        std::erase_if(live_, [](const auto& entry) { return entry.second.expired(); });
        if (live_.size() >= limits_.maxExchanges) {
            asio::error_code ignored;
            socket.close(ignored);
            return;
        }
        auto exchange = std::make_shared<Exchange>(std::move(socket), shared_from_this());
        live_.emplace(exchange.get(), exchange);
        asio::error_code ignored;
        // The error overload is used because the client may be gone already, and a throw here
        // would leave the accept handler before it accepts again.
        exchange->request.peer = exchange->socket.remote_endpoint(ignored).address().to_string();
        arm(exchange, limits_.requestTimeout);
        asio::async_read_until(
            exchange->socket, asio::dynamic_buffer(exchange->in, limits_.maxHeadBytes), "\r\n\r\n",
            asio::bind_executor(strand_, [exchange](const asio::error_code& ec, std::size_t size) {
                Impl& owner = *exchange->owner;
                if (ec) {
                    // not_found means the buffer reached maxHeadBytes without an empty line. Other
                    // errors mean the connection ended or was closed, so there is nobody to
                    // answer.
                    if (ec != asio::error::not_found) return exchange->close();
                    return owner.answer(exchange, plain(431, "request head too large"));
                }
                owner.readBody(exchange, size);
            }));
    }

    // headSize counts the head with its empty line. The read may have taken in more than that, so
    // the bytes after it in exchange->in are the start of the body.
    void readBody(const ExchangePtr& exchange, std::size_t headSize) {
        HttpRequest& request = exchange->request;
        if (!parseRequestHead(std::string_view(exchange->in).substr(0, headSize), request)) {
            return answer(exchange, plain(400, "malformed request"));
        }
        if (!request.header("transfer-encoding").empty()) {
            return answer(exchange, plain(411, "a body needs Content-Length"));
        }
        std::string lengthText = request.header("content-length");
        std::size_t length = 0;
        if (!lengthText.empty()) {
            auto [end, error] =
                std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
            // The whole text must be digits that fit a size_t: "12x" stops early, "-1" is no
            // unsigned number and an overlong one is out of range. Without the header the length
            // stays 0.
            if (error != std::errc() || end != lengthText.data() + lengthText.size()) {
                return answer(exchange, plain(400, "bad Content-Length"));
            }
        }
        // Checked before the body is resized to the announced length, so a client's number alone
        // cannot make the server allocate more than the limit.
        if (length > limits_.maxBodyBytes)
            return answer(exchange, plain(413, "request body too large"));
        request.body = exchange->in.substr(headSize);
        ctk::wipeString(exchange->in);  // the body may hold a password
        // Bytes beyond the announced length are dropped; no second request is read from a
        // connection.
        if (request.body.size() > length) request.body.resize(length);
        // With a length of 10 and 4 bytes already read, 6 are missing. The body is grown to 10 and
        // the read fills it from index 4.
        std::size_t missing = length - request.body.size();
        if (missing == 0) return dispatch(exchange);
        std::size_t have = request.body.size();
        request.body.resize(length);
        asio::async_read(
            exchange->socket, asio::buffer(&request.body[have], missing),
            asio::bind_executor(strand_, [exchange](const asio::error_code& ec, std::size_t) {
                if (ec) return exchange->close();
                exchange->owner->dispatch(exchange);
            }));
    }

    void dispatch(const ExchangePtr& exchange) {
        // Replaces the request's deadline, which has done its part once the body is complete.
        arm(exchange, limits_.answerTimeout);
        HttpRequest request = std::move(exchange->request);
        // The handler occupies the strand until it returns, holding up the other exchanges, so
        // slow work belongs elsewhere. Posting the response back to the strand is what allows
        // respond to be called from any thread.
        handler_(std::move(request), [exchange](HttpResponse response) {
            Impl& owner = *exchange->owner;
            asio::post(owner.strand_, [exchange, response = std::move(response)]() mutable {
                exchange->owner->answer(exchange, std::move(response));
            });
        });
    }

    void answer(const ExchangePtr& exchange, HttpResponse response) {
        // Only the first answer is written, and none once stop() has run.
        if (exchange->answered || stopped_) return;
        exchange->answered = true;
        exchange->out = render(response, common_);
        arm(exchange, limits_.requestTimeout);
        asio::async_write(
            exchange->socket, asio::buffer(exchange->out),
            asio::bind_executor(
                strand_, [exchange](const asio::error_code&, std::size_t) { exchange->close(); }));
    }

    // Only the pointer is kept, so the caller's text must outlive the server.
    const char* const purpose_;
    const HttpLimits limits_;
    // Declared before the acceptor and the pause timer, which are constructed from it.
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    const Handler handler_;
    const std::vector<std::pair<std::string, std::string>> common_;
    std::uint16_t port_ = 0;
    bool started_ = false;  // the caller's thread
    bool stopped_ = false;  // on the strand
    // The exchanges not yet closed; on the strand.
    std::map<Exchange*, std::weak_ptr<Exchange>> live_;
};

HttpServer::HttpServer(asio::io_context& io, const char* purpose, HttpLimits limits,
                       Handler handler,
                       std::vector<std::pair<std::string, std::string>> commonHeaders)
    : impl_(std::make_shared<Impl>(io, purpose, limits, std::move(handler),
                                   std::move(commonHeaders))) {}

// Handlers still queued may hold the Impl beyond this point; stop() has by then closed its
// sockets.
HttpServer::~HttpServer() {
    impl_->stop();
}

void HttpServer::start(const std::string& address, std::uint16_t port) {
    impl_->start(address, port);
}
void HttpServer::stop() {
    impl_->stop();
}
std::uint16_t HttpServer::port() const {
    return impl_->port();
}

}  // namespace imserver
