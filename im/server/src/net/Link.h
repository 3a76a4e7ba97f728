// One client connection as the rest of the server sees it: bytes out, close.
// Implemented over plain TCP and over TLS (NetworkServer.cpp). Used only on
// the core thread; what it is given goes out at the end of the core thread's
// batch.
#pragma once

#include <functional>
#include <string>

namespace imserver {

// Told whether queued bytes were written (true) or dropped because the
// connection closed first (false); runs on the core thread. A close may
// follow true with false: the bytes were written but the peer had not
// acknowledged them yet.
using WriteDone = std::function<void(bool written)>;

class Link {
  public:
    virtual ~Link() = default;
    // Queues the bytes of one or more frames; they go out in order. A
    // connection whose queue would grow past its byte bound is closed (the
    // reader fell behind) and these bytes are dropped.
    virtual void sendBytes(std::string bytes, WriteDone done = nullptr) = 0;
    // Closes once everything queued so far is written.
    virtual void closeAfterFlush() = 0;
    // Should what this batch sent be dropped (the batch's writes could not
    // be kept): the frames the answers make go out instead, and the
    // connection stays open, unless closeIfDropped() was asked (a change of
    // the session that no answer takes back) or a dropped frame was one
    // whose writing someone waits to hear of (a chat whose delivery is
    // marked: the client gets it again at its next login); then it is
    // closed once the answers are written. answer() may run on any thread.
    virtual void answerIfDropped(std::function<std::string()> answer) = 0;
    virtual void closeIfDropped() = 0;
    // The session logged in (as account), or out (account empty), by the
    // request just handled (told once per change). Logged in, its frames may have the full size,
    // the login deadline is off and it counts against the account's memory
    // budget; logged out, it is a connection not logged in again (small
    // frames, a deadline, a place among them: closed when none is to be
    // had), counted against its address's.
    virtual void loginChanged(const std::string& account) = 0;
};

}  // namespace imserver
