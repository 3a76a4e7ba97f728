// Operating-system services the engine uses: threads and a recursive mutex,
// with a C-style face for the code that keeps handles.
#pragma once

#include <cstdint>
#include <mutex>

namespace qal::os {

// An opaque thread handle; 0 means "no thread".
using ThreadHandle = std::uintptr_t;

// Starts entry(arg) on a new thread. Returns 0 and sets *handle on success,
// else an errno-style code with *handle = 0.
int threadCreate(ThreadHandle* handle, void* (*entry)(void*), void* arg);
// Waits for the thread to end and releases its handle. 0 on success, else an
// errno-style code (EINVAL for 0 or an unknown handle, EDEADLK for a thread
// joining itself).
int threadJoin(ThreadHandle handle);

// A mutex the owning thread may lock again; BasicLockable.
// A mutex is made on its own and alone on its cache line: a small heap
// block next to it (a queued text, say) written by another thread would
// otherwise pull the line away between a lock and its unlock.
class alignas(64) RecursiveMutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
};

// C-style making and release: 0 on success, EINVAL for a null pointer,
// ENOMEM when the mutex cannot be made. Destroy sets *mutex to null.
int recursiveMutexInit(RecursiveMutex** mutex);
int recursiveMutexDestroy(RecursiveMutex** mutex);

}  // namespace qal::os
