#include "imService/workerLoop.h"

#include <cstring>

#include "imService/MsgQueues.h"
#include "imService/imService.h"
#include "platform/safeString.h"

int Worker::start() {
    if (thread_ != 0) return 0;
    // Must precede the thread's creation: after an earlier stop the flag is still true and the new
    // loop would end at once.
    stopRequested_.store(false, std::memory_order_release);
    return qal::os::threadCreate(&thread_, &Worker::threadMain, this);
}

int Worker::stop() {
    if (thread_ == 0) return 0;
    // Set before the wake-up, so that a woken worker finds it true instead of going back to sleep.
    stopRequested_.store(true, std::memory_order_release);
    engine_.queues().wakeInboundWaiters();
    const int result = qal::os::threadJoin(thread_);
    thread_ = 0;
    return result;
}

void* Worker::threadMain(void* worker) {
    static_cast<Worker*>(worker)->loop();
    return nullptr;
}

void Worker::loop() {
    MsgQueues& queues = engine_.queues();
    while (!stopRequested_.load(std::memory_order_acquire)) {
        char* text = nullptr;
        if (!queues.popInbound(&text)) {
            queues.waitForInboundOrStop(stopRequested_);
            continue;
        }
        engine_.processCmd(text);
        // Request texts may carry secrets: wiped before they are released.
        const std::size_t length = std::strlen(text);
        qal::memset_s(text, length, 0, length);
        releaseQueuedText(text);
    }
}
