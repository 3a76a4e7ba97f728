/*
 * Keeps the server's counters and histograms and turns them, with the gauges sampled by the
 * caller, into one Prometheus text page. Updates are relaxed atomic additions made while requests
 * and logins are handled; render() later loads the values one by one, so a page is not a snapshot
 * of one moment and related figures may differ slightly. The label tables are matched to the
 * counter arrays by position alone. The helpers append to one string that render() passes along, a
 * metric's header before its samples.
 */
#include "metrics/Metrics.h"

#include <algorithm>
#include <cstdio>

namespace imserver {

namespace {

// The label of each error code as an outcome, by its value.
constexpr const char* kOutcomes[] = {
    "ok",
    "not_logged_in",
    "bad_credentials",
    "unsupported_auth_type",
    "not_found",
    "not_permitted",
    "invalid_request",
    "already_exists",
    "group_full",
    "store_failure",
    "too_large",
    "invalid_text",
    "too_many_attempts",
    "quota_exceeded",
    "rate_limited",
    "busy",
    "store_read_only",
    "account_disabled",
    "limit_reached",
};
// Indexed by the slot countLogin() picks, so this order, its switch and the size of logins_ must
// change together.
constexpr const char* kLoginOutcomes[] = {"accepted", "refused", "throttled", "busy", "failed"};

// help goes out unescaped, so it must hold no line break or backslash.
void header(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// labels is what stands between the braces, already quoted, such as outcome="ok"; when it is empty
// the braces are left out too. Seventeen significant digits let a double be read back exactly, but
// a count above 2^53 may already be rounded by its conversion to double.
void sample(std::string& out, const char* name, const std::string& labels, double value) {
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", value);
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += ' ';
    out += number;
    out += '\n';
}

void single(std::string& out, const char* name, const char* type, const char* help,
            std::uint64_t value) {
    header(out, name, type, help);
    sample(out, name, "", double(value));
}

}  // namespace

// One bucket more than there are bounds, so that a value above the last bound has a place. bounds_
// is declared before buckets_ and is therefore filled by the time its size is read.
Histogram::Histogram(std::vector<std::uint64_t> bounds, double scale)
    : bounds_(std::move(bounds)), scale_(scale), buckets_(bounds_.size() + 1) {}

void Histogram::observe(std::uint64_t value) {
    // Finds the first bound not less than value, so bounds are inclusive, as le requires: with
    // bounds 50, 100, 250 a value of 100 goes to bucket 1 and 101 to bucket 2. A value above them
    // all gives bounds_.size(), the extra bucket.
    std::size_t bucket =
        std::size_t(std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    // A scrape may see one of these two additions without the other.
    sum_.fetch_add(value, std::memory_order_relaxed);
}

void Histogram::render(std::string& out, const char* name, const char* help) const {
    header(out, name, "histogram", help);
    std::string bucketName = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    char bound[32];
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        // Stored buckets each count their own range, while Prometheus expects running totals:
        // stored counts 3, 2, 1 go out as 3, 5, 6.
        cumulative += buckets_[i].load(std::memory_order_relaxed);
        std::snprintf(bound, sizeof bound, "%.17g", double(bounds_[i]) * scale_);
        sample(out, bucketName.c_str(), std::string("le=\"") + bound + "\"", double(cumulative));
    }
    // The count below reuses this total instead of a counter of its own, so it equals the +Inf
    // bucket even while observe() runs on another thread.
    cumulative += buckets_.back().load(std::memory_order_relaxed);
    sample(out, bucketName.c_str(), "le=\"+Inf\"", double(cumulative));
    sample(out, (std::string(name) + "_sum").c_str(), "",
           double(sum_.load(std::memory_order_relaxed)) * scale_);
    sample(out, (std::string(name) + "_count").c_str(), "", double(cumulative));
}

// Latency bounds are in microseconds and go out as 0.00005 to 10 seconds; batch sizes go out
// unscaled. Both lists must ascend, since observe() searches them by halving.
ServerMetrics::ServerMetrics()
    : requestLatency({50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000,
                      500000, 1000000, 2500000, 10000000},
                     1e-6),
      commitBatch({1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 4096}, 1) {}

void ServerMetrics::countLogin(ErrorCode outcome) {
    // Slot 4, "failed", takes every outcome the switch does not name, so a new error code lands
    // there until it gets a case.
    std::size_t i = 4;
    switch (outcome) {
        case ErrorCode::None:
            i = 0;
            break;
        case ErrorCode::BadCredentials:
        case ErrorCode::UnsupportedAuthType:
            i = 1;
            break;
        case ErrorCode::TooManyAttempts:
            i = 2;
            break;
        case ErrorCode::Busy:
            i = 3;
            break;
        default:
            break;
    }
    logins_[i].add();
}

std::string ServerMetrics::render(const Sampled& sampled) const {
    std::string out;
    out.reserve(8192);
    single(out, "imserver_sessions_logged_in", "gauge", "Sessions logged in on this node.",
           sampled.sessionsLoggedIn);
    single(out, "imserver_connections_open", "gauge", "Client connections open.",
           sampled.connectionsOpen);
    single(out, "imserver_connections_unauthenticated", "gauge",
           "Client connections that have not logged in yet.", sampled.connectionsUnauthenticated);
    single(out, "imserver_chat_messages_received_total", "counter",
           "Chat messages received from clients.", chatsReceived.value());
    single(out, "imserver_chat_messages_delivered_total", "counter",
           "Chat messages handed to online recipients' connections as they were sent.",
           chatsDelivered.value());
    header(out, "imserver_requests_total", "counter", "Requests handled, by outcome.");
    // kOutcomes needs a label for each of the kCodes values, in the order of the enum. Outcomes
    // that never happened are written as 0, so their series exist from the first scrape.
    for (std::size_t i = 0; i < kCodes; ++i) {
        sample(out, "imserver_requests_total", std::string("outcome=\"") + kOutcomes[i] + "\"",
               double(requests_[i].value()));
    }
    header(out, "imserver_logins_total", "counter", "Logins decided, by outcome.");
    for (std::size_t i = 0; i < logins_.size(); ++i) {
        sample(out, "imserver_logins_total", std::string("outcome=\"") + kLoginOutcomes[i] + "\"",
               double(logins_[i].value()));
    }
    // A counter by type, yet read from sampled like the gauges: its total is kept outside this
    // class.
    single(out, "imserver_login_lockouts_total", "counter",
           "Pairs of account and source address locked out after failed logins.",
           sampled.loginLockouts);
    single(out, "imserver_core_queue_frames", "gauge",
           "Frames read and parsed, waiting for the core thread.", sampled.framesWaitingForCore);
    single(out, "imserver_send_queue_bytes", "gauge",
           "Bytes queued for all connections, not yet written to their sockets.",
           sampled.sendQueueBytes);
    single(out, "imserver_memory_held_bytes", "gauge",
           "Bytes the clients hold of the memory budgets: frames read and not yet handled, "
           "answers and pushes not yet written, watch lists.",
           sampled.memoryHeldBytes);
    single(out, "imserver_hash_queue_logins", "gauge", "Logins waiting for a hash thread.",
           sampled.hashQueue);
    single(out, "imserver_commit_failures_total", "counter",
           "Batches whose commit failed (their connections were closed).", commitFailures.value());
    commitBatch.render(out, "imserver_commit_batch_requests",
                       "Requests handled between two commits of the store.");
    requestLatency.render(out, "imserver_request_duration_seconds",
                          "From a request's frame read off its socket to its answer handed to "
                          "the connection.");
    return out;
}

}  // namespace imserver
