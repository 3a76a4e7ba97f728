#include "imService/engineState.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ctk/timer.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "imService/serviceControl.h"
#include "imservice/HostBacklog.h"
#include "imservice/Service.h"
#include "notify/MessageDispatch.h"

namespace {

// What the message service holds back for: the texts in the engine's
// outbound queue. Asked on the service's I/O thread before every read while
// the service runs; registered for as long as the slot lives.
class OutboundBacklog final : public imservice::HostBacklog {
  public:
    std::size_t waitingBytes() const override {
        const EngineUse engine;
        return engine ? engine->queues().outboundBytes() : 0;
    }
};

// The one engine pointer the exports need, the export calls using it, and
// the backlog the service asks while it runs.
class EngineSlot {
  public:
    // Made at load after the receiver and the service's state, so both
    // outlive the engine that the slot destroys when the library is unloaded
    // without a shut-down: the worker may still send, and the service's
    // delivery thread, stopped with its state, calls the receiver. (Making
    // sure the receiver is not registered makes the state and asks nothing
    // of a backend.)
    EngineSlot() {
        imservice::SetCallback(&messageDispatch(), false);
        imservice::SetHostBacklog(&backlog_);
    }
    // Unloaded without a shut-down (see the definition). The backlog, a
    // member, is withdrawn and destroyed after the body has stopped the
    // service.
    ~EngineSlot();
    EngineSlot(const EngineSlot&) = delete;
    EngineSlot& operator=(const EngineSlot&) = delete;

    qalImCmd* get() const { return engine_.load(std::memory_order_acquire); }

    qalImCmd* ensure() {
        if (qalImCmd* engine = get()) return engine;
        // Builds the command table now, so a family registering a code twice
        // is caught (debug builds) at start-up rather than at the first
        // request.
        (void)commandRow(1);
        auto made = std::make_unique<qalImCmd>();
        qalImCmd* expected = nullptr;
        // Two host threads in IMSendCmd may both find none: one engine wins.
        if (!engine_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
            return expected;
        }
        return made.release();
    }

    qalImCmd* enter() {
        users_.fetch_add(1, std::memory_order_seq_cst);
        return engine_.load(std::memory_order_seq_cst);
    }
    void leave() { users_.fetch_sub(1, std::memory_order_release); }

    // Unpublishes the engine (later exports find none), lets go the host
    // threads waiting for a text, waits for the export calls still using
    // it, then destroys it.
    void destroy() {
        std::unique_ptr<qalImCmd> engine(engine_.exchange(nullptr, std::memory_order_seq_cst));
        if (!engine) return;
        engine->queues().closeOutboundWaits();
        while (users_.load(std::memory_order_seq_cst) != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        engine.reset();
    }

  private:
    std::atomic<qalImCmd*> engine_{nullptr};
    std::atomic<int> users_{0};  // EngineUse objects alive
    const OutboundBacklog backlog_;
};

EngineSlot gEngine;

}  // namespace

#if defined(_WIN32)
// A Windows DLL cannot join a thread while it is being unloaded: there the
// host must shut down first.
EngineSlot::~EngineSlot() {
    imservice::SetHostBacklog(nullptr);
}
#else
EngineSlot::~EngineSlot() {
    // The service this library started is stopped while everything it uses
    // is still there (the backlog its I/O thread asks before every read
    // among them), also when a shut-down without ImUnInit has destroyed the
    // engine already; then the engine goes as a shut-down ends it.
    stopImService();
    destroy();
    imservice::SetHostBacklog(nullptr);
}
#endif

qalImCmd* currentEngine() {
    return gEngine.get();
}

qalImCmd* ensureEngine() {
    return gEngine.ensure();
}

EngineUse::EngineUse() : engine_(gEngine.enter()) {}

EngineUse::~EngineUse() {
    gEngine.leave();
}

int serviceStartup() {
    // A heartbeat left running at the last shut-down fires again.
    ctk::TimerManager::instance().resume();
    return gEngine.ensure()->worker().start();
}

int serviceShutdown() {
    int result = 0;
    qalImCmd* engine = gEngine.get();
    if (engine != nullptr && engine->worker().running()) {
        result = engine->worker().stop();
        gEngine.destroy();
    }
    // Last, once nothing of the engine can start a timer: the timer thread
    // ends here, in the host's call, so the library can be unloaded with no
    // thread of its own left to join.
    ctk::TimerManager::instance().suspend();
    return result;
}
