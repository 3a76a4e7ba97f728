// What an operator scrapes from the metrics endpoint: counters and
// histograms the server updates as it works, and the gauges it samples when
// asked. Updates are relaxed atomic additions (nearly all of them on the
// core thread, so their cache lines stay put); a scrape reads them from an
// I/O thread. One ServerMetrics lives as long as its server.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imserver/ErrorCodes.h"

namespace imserver {

class Counter {
  public:
    void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> value_{0};
};

// Observations in whole units (microseconds, requests) counted into buckets
// with the given upper bounds; rendered in units of scale (1e-6: seconds).
class Histogram {
  public:
    Histogram(std::vector<std::uint64_t> bounds, double scale);

    void observe(std::uint64_t value);
    // Appends the Prometheus text of the histogram called name.
    void render(std::string& out, const char* name, const char* help) const;

  private:
    const std::vector<std::uint64_t> bounds_;  // ascending
    const double scale_;
    std::vector<std::atomic<std::uint64_t>> buckets_;  // one more than bounds_: the rest
    std::atomic<std::uint64_t> sum_{0};
};

// Values read from their owners at each scrape.
struct Sampled {
    std::uint64_t sessionsLoggedIn = 0;
    std::uint64_t connectionsOpen = 0;
    std::uint64_t connectionsUnauthenticated = 0;
    std::uint64_t framesWaitingForCore = 0;
    std::uint64_t sendQueueBytes = 0;
    std::uint64_t memoryHeldBytes = 0;
    std::uint64_t hashQueue = 0;
    std::uint64_t loginLockouts = 0;
};

class ServerMetrics {
  public:
    ServerMetrics();

    // One request answered (or not answered) with outcome.
    void countRequest(ErrorCode outcome) { requests_[index(outcome)].add(); }
    // One login decided with outcome (None: accepted).
    void countLogin(ErrorCode outcome);

    Counter chatsReceived;   // chat messages received from clients
    Counter chatsDelivered;  // chat messages handed to recipients' connections
    Counter commitFailures;  // batches whose commit failed (their connections were closed)
    // From a frame read off its socket to its answer handed to the
    // connection, in microseconds.
    Histogram requestLatency;
    // Requests handled between two commits of the store.
    Histogram commitBatch;

    // The whole exposition text (Prometheus text format 0.0.4).
    std::string render(const Sampled& sampled) const;

  private:
    static constexpr std::size_t kCodes = std::size_t(ErrorCode::LimitReached) + 1;
    static std::size_t index(ErrorCode code) {
        auto i = std::size_t(code);
        return i < kCodes ? i : std::size_t(ErrorCode::InvalidRequest);
    }

    std::array<Counter, kCodes> requests_;
    // accepted, refused (bad credentials or type), throttled, busy, other
    std::array<Counter, 5> logins_;
};

}  // namespace imserver
