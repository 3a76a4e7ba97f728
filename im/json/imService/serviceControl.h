// Starting and stopping the message service, for command 1 and ImInit, for
// command 2 and ImUnInit, and for an unload without a shut-down. The
// started flag lasts for the process; the host runs start-up and shut-down
// alone.
#pragma once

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
