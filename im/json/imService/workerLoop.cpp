#include "imService/workerLoop.h"

#include <cstring>

#include "imService/MsgQueues.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "platform/osAdapter.h"
#include "platform/safeString.h"

namespace {
// Longest idle pause; the stop flag is tested at least this often. A request
// handed in meanwhile ends the pause early.
constexpr unsigned kIdleSleepMs = 5;
}  // namespace

void* workerMain(void* /*unused*/) {
    while (!workerStopRequested()) {
        qalImCmd* engine = currentEngine();
        char* text = nullptr;
        if (engine != nullptr && engine->queues().popInbound(&text)) {
            engine->processCmd(text);
            // Request texts may carry secrets: wiped before they are released.
            const std::size_t length = std::strlen(text);
            qal::memset_s(text, length, 0, length);
            releaseQueuedText(text);
        } else if (engine != nullptr) {
            engine->queues().waitForInbound(kIdleSleepMs);
        } else {
            qal::os::sleepMs(kIdleSleepMs);
        }
    }
    destroyEngine();
    return nullptr;
}
