// IMWaitMsgExport: IMSendMsgExport that waits for a text instead of
// returning false at once, so a host needs no polling loop.
#include <chrono>

#include "imService/MsgQueues.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "qal_im_json.h"

namespace {

bool waitForMessage(char** text, int timeoutMs) {
    EngineUse engine;
    if (!engine || text == nullptr) return false;
    MsgQueues& queues = engine->queues();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // A pop can also fail on a skipped empty slot while texts remain, so
        // the queue is tried again until the deadline rather than once.
        if (queues.popOutbound(text)) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // Closed: the engine is being shut down.
        if (!queues.waitForOutbound(static_cast<unsigned>(left.count()))) return false;
    }
}

}  // namespace

QAL_IM_API bool IMWaitMsgExport(char** text, int timeoutMs) {
    return waitForMessage(text, timeoutMs);
}
