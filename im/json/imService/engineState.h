// Process-wide lifecycle of the engine: the one engine the exports work on
// (the message service's start and stop are serviceControl.h's).
//
// The engine owns its queues, its worker thread and its place as the
// receiver's event sink; destroying it ends them in order (see qalImCmd).
// The host runs the start-up and shut-down exports alone, so those are the
// only ones that create or destroy the engine (IMSendCmd also creates it
// when none exists). Every other export holds an EngineUse while it works on
// the engine, and destroying the engine waits for those to end, after
// letting go the host threads that wait in IMWaitMsgExport.
#pragma once

#include <cstdint>

class qalImCmd;

// The engine, or null: for the host thread that starts and stops it.
qalImCmd* currentEngine();
// The engine, created (without a worker thread) when none exists.
qalImCmd* ensureEngine();

// The engine for one export call: it is not destroyed before the use ends.
class EngineUse {
  public:
    EngineUse();
    ~EngineUse();
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;

    explicit operator bool() const { return engine_ != nullptr; }
    qalImCmd* operator->() const { return engine_; }
    qalImCmd& operator*() const { return *engine_; }

  private:
    qalImCmd* engine_;
};

// IMServiceStartup: creates the engine when needed and starts its worker
// thread; 0 when it runs (also when it already ran), else the thread-create
// error (the engine stays).
int serviceStartup();
// IMServiceShutDown: stops and joins the worker thread, then destroys the
// engine. Returns the join result; 0 (and nothing done) when no worker runs.
int serviceShutdown();
