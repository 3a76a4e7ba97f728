// Error reports: an ErrorNotify emitted as event kind 50
// ("IM_E_EVENT_IM_ERROR_NOTIFY"), queued for the host like any notification.
#pragma once

// Fills source_, detail_ and message_ from the non-null texts (null leaves
// the member empty) and flag_ = (flag != 0), then emits the event. Dropped
// while no notification target exists. Callable from any thread.
void _notifyError(const char* source, const char* detail, const char* message, int flag);

// The report of a request that failed while being parsed or run: source
// "cmd = 0x<code>" (upper-case hexadecimal) once a non-zero code is known,
// else the request text itself; no detail; flag 1.
void reportRequestError(unsigned code, const char* text, const char* message);
