// Fuzz target: the import path and the whole command table.
//
// Input: a request text, then optionally a zero byte and the bytes from which
// every acknowledgement of the run is made (see AckFiller). Each run hands the
// request to IMRecvMsgImport, runs whatever it queued through processCmd as
// the worker thread would, and drains the outbound queue, requiring every
// queued text to be a JSON object. The engine and the test backend live for
// the whole process, as they do in a host.
//
// Codes 0x03 (server address: resolves host names through DNS) and 0x51
// (log parameters: creates log files at the given path) reach outside the
// process and are left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "AckFiller.h"
#include "ByteSource.h"
#include "ctk/json.h"
#include "imService/MsgQueues.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "immessage/BaseMessage.h"
#include "immessage/Registry.h"
#include "imservice/TestBackend.h"
#include "qal_im_json.h"

namespace {

qalfuzz::ByteSource g_ackBytes;

imservice::TestBackend& backend() {
    static imservice::TestBackend* installed = [] {
        auto* testBackend = static_cast<imservice::TestBackend*>(
            imservice::UseBackend(std::make_unique<imservice::TestBackend>()));
        for (const auto& message : immessage::allMessages()) {
            if (message.direction != immessage::Direction::Request &&
                message.direction != immessage::Direction::Both)
                continue;
            testBackend->answer(message.type,
                                [](const immessage::BaseMessage&, immessage::AckMessage& ack) {
                                    const bool returned = g_ackBytes.flag();
                                    qalfuzz::fillAck(ack, g_ackBytes);
                                    return returned;
                                });
        }
        // Command 1: the engine becomes the notification target and the
        // service starts, so error reports are produced too.
        IMSendCmd("{\"cmd\":1,\"sno\":1}");
        return testBackend;
    }();
    return *installed;
}

[[noreturn]] void fail(const char* what, const char* text) {
    std::fprintf(stderr, "import fuzz: %s: %s\n", what, text);
    std::abort();
}

// The command code, or -1 when the text does not parse.
long codeOf(const char* text) {
    try {
        ctk::json::JsonInputStream input(text);
        return long(commandCodeOf(input.unit()));
    } catch (...) {
        return -1;
    }
}

void runQueuedRequests(qalImCmd& engine) {
    char* text = nullptr;
    while (engine.queues().popInbound(&text)) {
        engine.processCmd(text);
        std::memset(text, 0, std::strlen(text));
        releaseQueuedText(text);
    }
}

void drainOutbound() {
    char* text = nullptr;
    while (IMSendMsgExport(&text)) {
        try {
            ctk::json::JsonInputStream output(text);
            if (!output.unit().isObject()) fail("queued text is not an object", text);
        } catch (const ctk::json::DecodeException&) {
            fail("queued text does not parse", text);
        }
        IMFreeExportMsg(text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imservice::TestBackend& testBackend = backend();
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textLength = end == nullptr ? size : std::size_t(end - data);
    g_ackBytes = end == nullptr ? qalfuzz::ByteSource()
                                : qalfuzz::ByteSource(end + 1, size - textLength - 1);

    std::vector<char> request(data, data + textLength);
    request.push_back('\0');
    const long code = codeOf(request.data());
    if (code == 0x03 || code == 0x51) return -1;

    qalImCmd* engine = ensureEngine();
    IMRecvMsgImport(request.data(), int(textLength));
    // A request that parsed and is not the forced logout is queued and the
    // caller's copy wiped.
    if (code >= 0 && code != 98) {
        for (std::size_t i = 0; i < textLength; ++i)
            if (request[i] != '\0') fail("request not wiped", request.data());
    }
    runQueuedRequests(*engine);
    drainOutbound();
    testBackend.clear();
    return 0;
}
