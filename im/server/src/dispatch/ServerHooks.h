// What the session handlers need from the server beyond a request context:
// ending another session after its last message went out.
#pragma once

#include "session/Session.h"

namespace imserver {

class ServerHooks {
  public:
    virtual ~ServerHooks() = default;
    // Closes the session's connection once what is queued for it is written.
    virtual void endSession(Session& session) = 0;
};

}  // namespace imserver
