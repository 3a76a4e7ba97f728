// Drives the library through its exports on the real network backend, as a
// host does: start-up, direct connects, JSON requests run from host threads,
// the texts it queues and the TLS states it reports through the callback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qal_im_json.h"

namespace reliabilitytest {

// A response, as far as these tests look at it.
struct Response {
    std::uint32_t sno = 0;
    int result = -1;
    std::string text;
};

class NetworkHost : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // ImConnectToServer to 127.0.0.1 without TLS and proxy; its result.
    static int connectPlain(std::uint16_t port);
    // Runs command 0x59 (server UTC time) in the caller's thread.
    static void requestUtcTime(std::uint32_t sno);
    // Takes and frees every text queued now.
    static std::vector<std::string> collect();
    // The responses among texts (those with "rsp"), in queue order.
    static std::vector<Response> responsesIn(const std::vector<std::string>& texts);
    // Waits until the TLS callback has reported count states in all; those.
    static std::vector<int> tlsStates(std::size_t count,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    static void recordTlsState(int state);
    static std::mutex tlsMutex_;
    static std::vector<int> tlsStates_;
};

}  // namespace reliabilitytest
