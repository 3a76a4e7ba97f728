/*
 * Starts and stops the message service and sends it two control messages. One process-wide flag
 * makes a repeated start, or a stop without a start, return 0 without touching the service.
 */
#include "imService/serviceControl.h"

#include <atomic>

#include "immessage/Session.h"
#include "imservice/Service.h"
#include "notify/MessageDispatch.h"

namespace {

// Makes startImService and stopImService idempotent.
std::atomic<bool> gServiceStarted{false};

}  // namespace

int startImService() {
    if (gServiceStarted.load(std::memory_order_acquire)) return 0;
    (void)imservice::Startup();
    imservice::SetCallback(&messageDispatch(), true);
    sendDispatchMessageNotify(0);
    // Set last, after the whole sequence. Test and store are separate steps, so this relies on
    // start and stop not running concurrently.
    gServiceStarted.store(true, std::memory_order_release);
    return 0;
}

int stopImService() {
    if (!gServiceStarted.load(std::memory_order_acquire)) return 0;
    imservice::Shutdown();
    imservice::SetCallback(&messageDispatch(), false);
    sendDispatchMessageNotify(0);
    cancelAllSending();
    gServiceStarted.store(false, std::memory_order_release);
    return 0;
}

int sendDispatchMessageNotify(int value) {
    immessage::DispatchMessageNotify notify;
    // Only 1 gives true; 0, 2 or -1 give false.
    notify.isDispatch_ = (value == 1);
    (void)imservice::Send(notify);
    return 0;
}

int cancelAllSending() {
    immessage::CancelAllSendingMessage cancel;
    (void)imservice::Send(cancel);
    return 0;
}
