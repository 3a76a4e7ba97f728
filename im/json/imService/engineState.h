// Process-wide lifecycle of the engine: the one engine, its worker thread,
// the notification target and the message service's start and stop.
//
// The host runs the start-up and shut-down exports alone (never concurrently
// with other exports), so those are the only writers of the engine pointer
// and the thread handle; the worker and service threads only read them.
#pragma once

#include <cstdint>

class qalImCmd;
class qalImNotify;

// The engine, or null.
qalImCmd* currentEngine();
// The engine, created (without a worker thread) when none exists.
qalImCmd* ensureEngine();

// IMServiceStartup: creates the engine when needed and starts the worker
// thread; 0 when it runs (also when it already ran), else the thread-create
// error (the engine stays).
int serviceStartup();
// IMServiceShutDown: stops and joins the worker thread, which destroys the
// engine. Returns the join result; 0 when no thread exists.
int serviceShutdown();

// The engine that receives service events and error reports, or null.
qalImNotify* notificationTarget();
void setNotificationTarget(qalImNotify* target);
// Clears the target when it is engine (the engine is going away).
void clearNotificationTarget(const qalImNotify* engine);

// Starts the message service once: Startup, SetCallback(receiver, true), one
// DispatchMessageNotify(false). Returns 0.
int startImService();
// Stops it when started: Shutdown, SetCallback(receiver, false),
// DispatchMessageNotify(false), CancelAllSendingMessage. Returns 0.
int stopImService();
// Sends DispatchMessageNotify with isDispatch_ = (value == 1); returns 0.
int sendDispatchMessageNotify(int value);
// Sends CancelAllSendingMessage; returns 0.
int cancelAllSending();

// For the worker loop: whether the host asked it to stop, and its last act.
bool workerStopRequested();
void destroyEngine();
