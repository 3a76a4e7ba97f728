// The metrics endpoint of a real imserver process, scraped over a socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "imserver/Server.h"
#include "imserver/ServerConfig.h"

namespace imserver::test {
namespace {

using namespace immessage;

// Sends request to the metrics port and reads until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
    RawClient http(port);
    if (!http.connected()) return "";
    if (!request.empty()) http.sendBytes(request);
    std::string answer;
    char buffer[4096];
    ssize_t size = 0;
    while ((size = recv(http.fd(), buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, std::size_t(size));
    return answer;
}

std::string scrape(std::uint16_t port) {
    return exchange(port, "GET /metrics HTTP/1.1\r\nHost: test\r\n\r\n");
}

// The value of the sample named exactly series ("name" or "name{labels}"); -1 when absent.
double valueOf(const std::string& text, const std::string& series) {
    std::size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + series.size() + 2, nullptr);
}

// Scrapes until series has the value want (the counts of a batch move once
// its answers are out, a closed connection's once the core thread heard).
double awaitValue(std::uint16_t port, const std::string& series, double want) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    double value = -1;
    while ((value = valueOf(scrape(port), series)) != want &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return value;
}

TEST(MetricsEndpoint, CountsMoveWithLoginsAndAChat) {
    ServerProcess server({"--metrics", "0"});
    ASSERT_NE(server.port(), 0);
    ASSERT_NE(server.metricsPort(), 0);
    std::string before = scrape(server.metricsPort());
    ASSERT_NE(before.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << before;
    EXPECT_NE(before.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    EXPECT_EQ(valueOf(before, "imserver_sessions_logged_in"), 0);
    EXPECT_EQ(valueOf(before, "imserver_chat_messages_received_total"), 0);

    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    {
        Client bob(server.port());
        bob.loginOk("bob", "bob-pw");
        SendIMArg chat;
        chat.target_ = "bob";
        chat.content_ = "hello";
        chat.localMsgID_ = "m1";
        alice.send(chat);
        EXPECT_EQ(alice.waitFor<MessageSendAckNotify>().resultCode_, 0);
        EXPECT_EQ(bob.waitFor<ChatMessageNotify>().chatInfo_.content_, "hello");

        std::uint16_t port = server.metricsPort();
        EXPECT_EQ(awaitValue(port, "imserver_chat_messages_delivered_total", 1), 1);
        // The client may read a frame before the server heard that its
        // write finished: the queue empties a moment later.
        EXPECT_EQ(awaitValue(port, "imserver_send_queue_bytes", 0), 0);
        // bob's receipt of the chat is on its way in (nothing answers it),
        // and a written frame gives its bytes back just after it left the
        // send queue: what the clients hold goes to nothing a moment later.
        EXPECT_EQ(awaitValue(port, "imserver_memory_held_bytes", 0), 0);
        std::string during = scrape(port);
        struct Expected {
            const char* series;
            double value;  // exactly, or with atLeast at least
            bool atLeast;
        };
        const Expected expected[] = {
            {"imserver_sessions_logged_in", 2, false},
            {"imserver_connections_open", 2, false},
            {"imserver_connections_unauthenticated", 0, false},
            {"imserver_chat_messages_received_total", 1, false},
            {"imserver_logins_total{outcome=\"accepted\"}", 2, false},
            // Two connects, two logins, the chat.
            {"imserver_requests_total{outcome=\"ok\"}", 5, true},
            {"imserver_request_duration_seconds_count", 5, true},
            {"imserver_request_duration_seconds_bucket{le=\"+Inf\"}", 5, true},
            {"imserver_request_duration_seconds_sum", 1e-6, true},
            {"imserver_commit_batch_requests_count", 1, true},
            {"imserver_send_queue_bytes", 0, false},
            {"imserver_core_queue_frames", 0, false},
            // Everything read was handled and everything sent written.
            {"imserver_memory_held_bytes", 0, false},
            {"imserver_hash_queue_logins", 0, false},
        };
        for (const Expected& one : expected) {
            double value = valueOf(during, one.series);
            if (one.atLeast) {
                EXPECT_GE(value, one.value) << one.series;
            } else {
                EXPECT_EQ(value, one.value) << one.series;
            }
        }
    }
    // bob's connection closed; a wrong password is counted as refused.
    EXPECT_EQ(awaitValue(server.metricsPort(), "imserver_sessions_logged_in", 1), 1);
    Client mallory(server.port());
    EXPECT_FALSE(mallory.login("carol", "wrong").result_);
    std::string after = scrape(server.metricsPort());
    EXPECT_EQ(valueOf(after, "imserver_logins_total{outcome=\"refused\"}"), 1);
    EXPECT_EQ(valueOf(after, "imserver_requests_total{outcome=\"bad_credentials\"}"), 1);
    EXPECT_EQ(valueOf(after, "imserver_connections_open"), 2);
    EXPECT_EQ(valueOf(after, "imserver_connections_unauthenticated"), 1);
}

TEST(MetricsEndpoint, AnswersOnlyGetMetricsAndBoundsWhatItReads) {
    ServerProcess server({"--metrics", "127.0.0.1:0"});
    ASSERT_NE(server.metricsPort(), 0);
    struct Case {
        const char* request;
        const char* status;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"GET /metricsx HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(exchange(server.metricsPort(), one.request).rfind(one.status, 0), 0u)
            << one.request;
    }
    // A head without end beyond the bound is refused, not buffered.
    std::string endless = "GET /metrics HTTP/1.1\r\nX: " + std::string(8192, 'a');
    EXPECT_EQ(exchange(server.metricsPort(), endless).rfind("HTTP/1.1 431 ", 0), 0u);
    // A scraper that never finishes its request is closed after a few seconds.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(server.metricsPort(), "GET /metrics HTTP/1.1\r\n"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
    // Beyond 8 scrapes at once, a connection is closed unanswered; once
    // they are gone, scrapes are answered again.
    {
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawClient>(server.metricsPort()));
            held.back()->sendBytes("GET /metrics HTTP/1.1\r\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(scrape(server.metricsPort()), "");
    }
    EXPECT_EQ(awaitValue(server.metricsPort(), "imserver_connections_open", 0), 0);
    // The chat port is untouched by all this.
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
}

// Scrapes read from an I/O thread what the core thread counts: under the
// thread sanitizer, a scrape loop beside chatting clients shows that they
// share nothing unguarded, and every message is counted once.
TEST(MetricsConcurrency, ScrapesWhileClientsChatCountEveryMessage) {
    ServerConfig config;
    config.metricsAddress = "127.0.0.1";
    auto server = startServer(":memory:", true, config);
    ASSERT_NE(server->metricsPort(), 0);
    Client alice(server->port());
    alice.loginOk("alice", "alice-pw");
    Client bob(server->port());
    bob.loginOk("bob", "bob-pw");
    std::atomic<bool> chatting{true};
    int scrapes = 0;
    std::thread scraper([&] {
        while (chatting) {
            EXPECT_GE(valueOf(scrape(server->metricsPort()), "imserver_sessions_logged_in"), 0);
            ++scrapes;
        }
    });
    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i) {
        SendIMArg chat;
        chat.target_ = i % 2 == 0 ? "bob" : "alice";
        chat.content_ = std::to_string(i);
        chat.localMsgID_ = chat.content_;
        (i % 2 == 0 ? alice : bob).send(chat);
    }
    for (int i = 0; i < kMessages / 2; ++i) {
        bob.waitFor<ChatMessageNotify>();
        alice.waitFor<ChatMessageNotify>();
    }
    EXPECT_EQ(
        awaitValue(server->metricsPort(), "imserver_chat_messages_delivered_total", kMessages),
        kMessages);
    chatting = false;
    scraper.join();
    EXPECT_GT(scrapes, 0);
    EXPECT_EQ(valueOf(scrape(server->metricsPort()), "imserver_chat_messages_received_total"),
              kMessages);
}

TEST(MetricsEndpoint, IsOffUnlessAsked) {
    ServerProcess server({});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.metricsPort(), 0);
    EXPECT_TRUE(ServerConfig{}.metricsAddress.empty());

    struct Case {
        const char* value;
        const char* address;  // null: refused
        std::uint16_t port;
    };
    const Case cases[] = {
        {"9100", "127.0.0.1", 9100}, {"0.0.0.0:9100", "0.0.0.0", 9100},
        {"[::1]:9101", "::1", 9101}, {"127.0.0.2:0", "127.0.0.2", 0},
        {"70000", nullptr, 0},       {"host:", nullptr, 0},
        {":9100", nullptr, 0},       {"", nullptr, 0},
    };
    for (const Case& one : cases) {
        ServerConfig config;
        const char* argv[] = {"imserver", "--metrics", one.value};
        CommandLineResult result = parseCommandLine(3, argv, config);
        if (one.address == nullptr) {
            EXPECT_EQ(result.action, CommandLineAction::Error) << one.value;
            continue;
        }
        EXPECT_EQ(result.action, CommandLineAction::Run) << one.value << ": " << result.error;
        EXPECT_EQ(config.metricsAddress, one.address);
        EXPECT_EQ(config.metricsPort, one.port);
    }
}

}  // namespace
}  // namespace imserver::test
