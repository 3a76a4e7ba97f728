// The requests handed in whose responses have not come yet, by "sno", so
// the end of the input can wait for them before logging out (a logout
// answers whatever is still queued with result 1).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace imjson {

class Outstanding {
  public:
    void handedIn(std::uint64_t sno);
    // A response with this "sno" arrived; one of that number is answered.
    void answered(std::uint64_t sno);
    // Waits until every request is answered, giving up once neither a
    // request nor a response has come for quiet, or once stop is set
    // (checked at least every 100 ms). The library runs requests one at a
    // time and a waiting one gives up after its own timeout, so a quiet time
    // above that timeout only ends the wait when nothing more will come.
    // Returns the numbers still unanswered, lowest first.
    std::vector<std::uint64_t> awaitAll(std::chrono::milliseconds quiet,
                                        const std::atomic<bool>& stop);

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::uint64_t, int> waiting_;  // sno -> requests with it
    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
};

}  // namespace imjson
