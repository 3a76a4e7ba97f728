#include "imService/hostOptions.h"

void HostOptions::setReconnect(ReconnectPolicy policy) {
    maxDelayMs_.store(
        policy.maxDelayMs > 0 ? policy.maxDelayMs : ReconnectPolicy::kDefaultMaxDelayMs,
        std::memory_order_release);
    reconnect_.store(policy.enabled, std::memory_order_release);
}

HostOptions& hostOptions() {
    static HostOptions options;
    return options;
}
