// Start-up and shut-down of the engine around one benchmark, with the
// in-process test backend (or another backend) behind the message service.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imservice/Service.h"

namespace bench {

// ImInit on construction, ImUnInit on destruction. The backend is installed
// first; a null backend means the in-process TestBackend.
class EngineSession {
  public:
    explicit EngineSession(std::unique_ptr<imservice::Backend> backend = nullptr);
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    imservice::Backend& backend() { return *backend_; }

    // Takes and frees every text queued now; returns how many there were.
    static int drain();

  private:
    imservice::Backend* backend_ = nullptr;
};

// A request text as the host hands it in: IMRecvMsgImport wipes the buffer,
// so each import copies the text into a reusable buffer first.
class Importer {
  public:
    explicit Importer(std::string_view request);
    // IMRecvMsgImport of a fresh copy of the request.
    void import();

  private:
    std::string request_;
    std::vector<char> buffer_;
};

}  // namespace bench
