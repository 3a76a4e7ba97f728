// The additions a host turns on through the direct interface
// (ImSetResponseDetail, ImSetReconnect): process-wide, off when the library
// is loaded, and kept for the life of the process like the connection
// settings, with or without an engine. With every one off the library's
// texts and callbacks are those of the 30 exports alone.
#pragma once

#include <atomic>

// What ImSetReconnect asked for.
struct ReconnectPolicy {
    static constexpr int kDefaultMaxDelayMs = 30000;

    bool enabled = false;
    int maxDelayMs = kDefaultMaxDelayMs;  // the longest delay between two attempts
};

class HostOptions {
  public:
    // Responses to requests the server refused carry its "error_code" (and
    // "retry_after").
    bool responseDetail() const { return responseDetail_.load(std::memory_order_acquire); }
    void setResponseDetail(bool on) { responseDetail_.store(on, std::memory_order_release); }

    ReconnectPolicy reconnect() const {
        return {reconnect_.load(std::memory_order_acquire),
                maxDelayMs_.load(std::memory_order_acquire)};
    }
    // A maxDelayMs of 0 or less means the default.
    void setReconnect(ReconnectPolicy policy);

  private:
    std::atomic<bool> responseDetail_{false};
    std::atomic<bool> reconnect_{false};
    std::atomic<int> maxDelayMs_{ReconnectPolicy::kDefaultMaxDelayMs};
};

// The one instance.
HostOptions& hostOptions();
