// Back-pressure in bytes: how much of what the server sent still waits for
// the host.
//
// Messages the network backend has read wait in its delivery queue; once
// delivered, the receiver's owner (the engine) turns them into texts that
// wait in its own queue until the host collects them. The backend stops
// reading from the server while the bytes waiting in both come to more than
// the budget, and reads on once the host has collected enough: TCP then holds
// the server back, and nothing is dropped because of a flood. The budget is
// QAL_HOST_BACKLOG_BYTES when the library was built (64 MiB unless the build
// sets it), and SetBacklogBudget changes it. A host's resident memory under
// a flood then stays within the budget and a constant (the frame in hand,
// its decoding, buffers: about 96 MiB with 1 MiB pushes; see
// docs/reliability.md).
#pragma once

#include <cstddef>

namespace imservice {

// Implemented by the receiver's owner.
class HostBacklog {
  public:
    virtual ~HostBacklog() = default;
    // Bytes of texts made from delivered messages that the host has not
    // taken yet. Called on the backend's I/O thread; must not block.
    virtual std::size_t waitingBytes() const = 0;
};

// The backlog asked before every read (null: none, only the delivery queue
// counts). The backlog must stay valid until it is withdrawn with null or
// the service is shut down.
void SetHostBacklog(const HostBacklog* backlog);
std::size_t HostWaitingBytes();

// Bytes that may wait before reading stops (0: no limit).
void SetBacklogBudget(std::size_t bytes);
std::size_t BacklogBudget();
// The budget the library was built with.
std::size_t DefaultBacklogBudget();

}  // namespace imservice
