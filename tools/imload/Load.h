// The load: simulated clients over real sockets speaking the protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imload {

struct LoadSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 7300;
    bool relay = false;  // the peer is the trivial relay, not imserver
    int clients = 100;   // each logs in as <prefix><index>
    std::string prefix = "load";
    std::string password = "load-pw";
    double rate = 0;  // messages per second over all clients; 0: as fast as the window lets
    int window = 32;  // unacknowledged messages a client may have out
    double seconds = 5;
    int bodyBytes = 200;  // padding of each message's content
};

// Percentiles of a sample in microseconds.
struct Spread {
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
    std::size_t count = 0;
};
Spread spreadOf(std::vector<double> samples);

struct ChatResult {
    std::uint64_t sent = 0, acknowledged = 0, delivered = 0;
    std::uint64_t refused = 0;  // receipts that refused the message (rate limit, quota)
    double seconds = 0;
    double deliveredPerSecond = 0;  // acknowledged and delivered in the window
    Spread ack, delivery;           // microseconds
    int failedLogins = 0;
};

// Every client sends to the next one round the ring for settings.seconds.
ChatResult runChat(const LoadSettings& settings);

struct LoginResult {
    int attempted = 0, accepted = 0;
    double seconds = 0;
    double perSecond = 0;
    Spread request;  // a logged-in user's round trips meanwhile, microseconds
};

// settings.clients logins at once (all connected first), while one more
// logged-in client measures the round trip of the clock request.
LoginResult runLoginStorm(const LoadSettings& settings);

// The seed file of the load's users: count users <prefix>0.., all with the
// same stored password hash (hashed once here, so a large seed loads fast).
std::string seedText(const std::string& prefix, const std::string& password, int count,
                     int iterations);

}  // namespace imload
