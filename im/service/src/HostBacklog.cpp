/*
 * Keeps the host's backlog source and the byte budget in two process-wide atomics, set and read
 * without a lock.
 */
#include "imservice/HostBacklog.h"

#include <atomic>

// The build sets it (im/service/CMakeLists.txt); 64 MiB otherwise.
#ifndef QAL_HOST_BACKLOG_BYTES
#define QAL_HOST_BACKLOG_BYTES (64u * 1024u * 1024u)
#endif

namespace imservice {
namespace {

constexpr std::size_t kDefaultBacklogBudget = QAL_HOST_BACKLOG_BYTES;

std::atomic<const HostBacklog*> gBacklog{nullptr};
std::atomic<std::size_t> gBudget{kDefaultBacklogBudget};

}  // namespace

// Only the pointer is kept, so the object must stay alive while readers may use it. Null withdraws
// it, and the waiting count then reads 0.
void SetHostBacklog(const HostBacklog* backlog) {
    gBacklog.store(backlog, std::memory_order_release);
}

std::size_t HostWaitingBytes() {
    const HostBacklog* backlog = gBacklog.load(std::memory_order_acquire);
    return backlog != nullptr ? backlog->waitingBytes() : 0;
}

void SetBacklogBudget(std::size_t bytes) {
    // Relaxed is enough: the number publishes no other data.
    gBudget.store(bytes, std::memory_order_relaxed);
}

std::size_t DefaultBacklogBudget() {
    return kDefaultBacklogBudget;
}

std::size_t BacklogBudget() {
    return gBudget.load(std::memory_order_relaxed);
}

}  // namespace imservice
