#include "imService/engineState.h"

#include <atomic>

#include "ctk/json.h"
#include "ctk/timer.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "imService/workerLoop.h"
#include "immessage/Session.h"
#include "imservice/Service.h"
#include "notify/MessageDispatch.h"
#include "platform/osAdapter.h"

namespace {

// Written by the host's start-up and shut-down exports and by the worker as
// its last act; read by every thread.
std::atomic<qalImCmd*> gEngine{nullptr};
// Host threads only (start-up and shut-down run alone).
qal::os::ThreadHandle gWorkerThread = 0;
// Set by the host to end the worker loop; cleared before a worker starts.
std::atomic<bool> gStopFlag{false};
std::atomic<qalImNotify*> gNotificationTarget{nullptr};
// Makes startImService and stopImService idempotent.
std::atomic<bool> gServiceStarted{false};

}  // namespace

qalImCmd* currentEngine() {
    return gEngine.load(std::memory_order_acquire);
}

qalImCmd* ensureEngine() {
    qalImCmd* engine = currentEngine();
    if (engine != nullptr) return engine;
    // Builds the command table now, so a family registering a code twice is
    // caught (debug builds) at start-up rather than at the first request.
    (void)commandHandler(0);
    engine = new qalImCmd();
    gEngine.store(engine, std::memory_order_release);
    return engine;
}

bool workerStopRequested() {
    return gStopFlag.load(std::memory_order_acquire);
}

void destroyEngine() {
    // Unpublished first, so nothing that still looks finds a dying engine.
    qalImCmd* engine = gEngine.exchange(nullptr, std::memory_order_acq_rel);
    delete engine;
}

int serviceStartup() {
    // A heartbeat left running at the last shut-down fires again.
    ctk::TimerManager::instance().resume();
    if (gWorkerThread != 0) return 0;
    ensureEngine();
    gStopFlag.store(false, std::memory_order_release);
    return qal::os::threadCreate(&gWorkerThread, &workerMain, nullptr);
}

int serviceShutdown() {
    int result = 0;
    if (gWorkerThread != 0) {
        gStopFlag.store(true, std::memory_order_release);
        result = qal::os::threadJoin(gWorkerThread);
        gWorkerThread = 0;
    }
    // The worker parsed its last request: the document blocks kept for the
    // next ones go back to the allocator.
    ctk::json::releaseSpareDocuments();
    // Last, once nothing of the engine can start a timer: the timer thread
    // ends here, in the host's call, so the library can be unloaded with no
    // thread of its own left to join.
    ctk::TimerManager::instance().suspend();
    return result;
}

qalImNotify* notificationTarget() {
    return gNotificationTarget.load(std::memory_order_acquire);
}

void setNotificationTarget(qalImNotify* target) {
    gNotificationTarget.store(target, std::memory_order_release);
}

void clearNotificationTarget(const qalImNotify* engine) {
    qalImNotify* expected = const_cast<qalImNotify*>(engine);
    gNotificationTarget.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

int startImService() {
    if (gServiceStarted.load(std::memory_order_acquire)) return 0;
    (void)imservice::Startup();
    imservice::SetCallback(&messageDispatch(), true);
    sendDispatchMessageNotify(0);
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
    notify.isDispatch_ = (value == 1);
    (void)imservice::Send(notify);
    return 0;
}

int cancelAllSending() {
    immessage::CancelAllSendingMessage cancel;
    (void)imservice::Send(cancel);
    return 0;
}
