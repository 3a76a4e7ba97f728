// Calls to the admin address over a plain socket, the way any HTTP client
// makes them, and their answers.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

namespace imserver::test {

struct HttpReply {
    int status = 0;    // 0: no answer
    std::string head;  // status line and headers
    std::string body;
    rapidjson::Document json() const;
    // The value of a header (name as written by the server), or empty.
    std::string header(const std::string& name) const;
};

// Sends the request text as it is and reads the answer until the server
// closes the connection.
HttpReply httpExchange(std::uint16_t port, const std::string& request);

// One call: extra header lines ("Name: value") are added as given.
HttpReply httpCall(std::uint16_t port, const std::string& method, const std::string& path,
                   const std::string& body = "", const std::vector<std::string>& headers = {});

// A call with the bearer token.
HttpReply adminCall(std::uint16_t port, const std::string& token, const std::string& method,
                    const std::string& path, const std::string& body = "");

}  // namespace imserver::test
