/*
 * Writes HTTP/1.1 requests as plain text, sends each over a connection of its own and splits the
 * raw answer into status, head and body. adminCall adds the token and hands on to httpCall, which
 * hands the finished text to httpExchange for the socket work.
 */
#include "AdminHttp.h"

#include "RawClient.h"

namespace imserver::test {

rapidjson::Document HttpReply::json() const {
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    // A body that does not parse, an empty one included, becomes an empty object.
    if (document.HasParseError()) document.SetObject();
    return document;
}

std::string HttpReply::header(const std::string& name) const {
    std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    // For the last header find gives npos, and substr then runs to the end of head.
    return head.substr(at, head.find("\r\n", at) - at);
}

HttpReply httpExchange(std::uint16_t port, const std::string& request) {
    HttpReply reply;
    RawClient http(port);
    if (!http.connected()) return reply;
    http.sendBytes(request);
    std::string answer;
    char buffer[4096];
    ssize_t size = 0;
    while ((size = recv(http.fd(), buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, std::size_t(size));
    }
    std::size_t end = answer.find("\r\n\r\n");
    // An answer cut off before the blank line counts as none: status stays 0.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
    // "HTTP/1.1 " is 9 characters, so "HTTP/1.1 200 OK" gives 200.
    reply.status = std::stoi(answer.substr(9, 3));
    reply.head = answer.substr(0, end);
    reply.body = answer.substr(end + 4);
    return reply;
}

HttpReply httpCall(std::uint16_t port, const std::string& method, const std::string& path,
                   const std::string& body, const std::vector<std::string>& headers) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    // A POST or PATCH without a body still states Content-Length: 0.
    if (!body.empty() || method == "POST" || method == "PATCH") {
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    }
    request += "\r\n" + body;
    return httpExchange(port, request);
}

HttpReply adminCall(std::uint16_t port, const std::string& token, const std::string& method,
                    const std::string& path, const std::string& body) {
    return httpCall(port, method, path, body, {"Authorization: Bearer " + token});
}

}  // namespace imserver::test
