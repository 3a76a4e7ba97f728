/*
 * Keeps the engine running for a session object's lifetime, with its backend installed before
 * start-up and replaced after shut-down, and replays one request text into it.
 */
#include "engineSession.h"

#include <cstring>

#include "imservice/TestBackend.h"
#include "qal_im_json.h"

namespace bench {

EngineSession::EngineSession(std::unique_ptr<imservice::Backend> backend) {
    if (!backend) backend = std::make_unique<imservice::TestBackend>();
    backend_ = imservice::UseBackend(std::move(backend));
    ImInit();
    // Drops texts queued during start-up, so a benchmark does not collect them as its own.
    drain();
}

EngineSession::~EngineSession() {
    ImUnInit();
    // Back to the default so that a later session starts from scratch.
    imservice::UseBackend(nullptr);
}

int EngineSession::drain() {
    int count = 0;
    char* text = nullptr;
    while (IMSendMsgExport(&text)) {
        IMFreeExportMsg(text);
        ++count;
    }
    return count;
}

Importer::Importer(std::string_view request) : request_(request), buffer_(request.size() + 1) {}

void Importer::import() {
    // The extra byte is std::string's terminating null; the length passed below leaves it out.
    std::memcpy(buffer_.data(), request_.data(), request_.size() + 1);
    IMRecvMsgImport(buffer_.data(), static_cast<int>(request_.size()));
}

}  // namespace bench
