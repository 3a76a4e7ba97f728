// What the session handlers need from the server beyond a request context:
// ending another session after its last message went out, and running slow
// work (a password hash) off the core thread.
#pragma once

#include <functional>

#include "dispatch/RequestContext.h"
#include "session/Session.h"

namespace imserver {

class ServerHooks {
  public:
    virtual ~ServerHooks() = default;
    // Closes the session's connection once what is queued for it is written.
    virtual void endSession(Session& session) = 0;
    // Runs work on the hash pool, then then() on the core thread with a
    // context for the same request, when the session is still connected.
    // The session's later requests wait until then() has run. work must not
    // touch the store or the sessions. False when the pool's queue is full:
    // nothing runs and the caller answers "busy".
    virtual bool offload(RequestContext& context, std::function<void()> work,
                         std::function<void(RequestContext&)> then) = 0;
};

}  // namespace imserver
