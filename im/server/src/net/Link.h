// One client connection as the rest of the server sees it: bytes out, close.
// Implemented over plain TCP and over TLS (Listener.cpp). Used only on the
// server's I/O thread.
#pragma once

#include <string>

namespace imserver {

class Link {
  public:
    virtual ~Link() = default;
    // Queues the bytes of one or more frames; they go out in order.
    virtual void sendBytes(std::string bytes) = 0;
    // Closes once everything queued so far is written.
    virtual void closeAfterFlush() = 0;
    // Closes at once; queued bytes are dropped.
    virtual void close() = 0;
};

}  // namespace imserver
