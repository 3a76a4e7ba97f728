// The additions a host turns on through the direct interface
// (ImSetResponseDetail): process-wide, off when the library is loaded, and
// kept for the life of the process like the connection settings, with or
// without an engine. With every one off the library's texts and callbacks
// are those of the 30 exports alone.
#pragma once

#include <atomic>

class HostOptions {
  public:
    // Responses to requests the server refused carry its "error_code" (and
    // "retry_after").
    bool responseDetail() const { return responseDetail_.load(std::memory_order_acquire); }
    void setResponseDetail(bool on) { responseDetail_.store(on, std::memory_order_release); }

  private:
    std::atomic<bool> responseDetail_{false};
};

// The one instance.
HostOptions& hostOptions();
