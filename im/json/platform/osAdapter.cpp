// Threads and mutexes on the standard library.
#include "platform/osAdapter.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

namespace qal::os {

namespace {
// What a handle points to: the std::thread running the entry function.
struct ThreadBox {
    // Must be joined before the box is deleted: destroying a joinable std::thread ends the
    // program.
    std::thread thread;
};
}  // namespace

int threadCreate(ThreadHandle* handle, void* (*entry)(void*), void* arg) {
    if (handle == nullptr) return EINVAL;
    *handle = 0;
    if (entry == nullptr) return EINVAL;
    // Frees the box on the error returns below; release() hands it to the handle only once the
    // thread has started.
    auto box = std::unique_ptr<ThreadBox>(new (std::nothrow) ThreadBox);
    if (!box) return ENOMEM;
    try {
        // Only the pointer arg is copied, so what it points to must live as long as entry uses it.
        // The result of entry is dropped.
        box->thread = std::thread([entry, arg] { entry(arg); });
    } catch (const std::system_error& e) {
        // Falls back to EAGAIN so that a failure never returns 0.
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    *handle = reinterpret_cast<ThreadHandle>(box.release());
    return 0;
}

int threadJoin(ThreadHandle handle) {
    if (handle == 0) return EINVAL;
    auto* box = reinterpret_cast<ThreadBox*>(handle);
    if (!box->thread.joinable()) return EINVAL;
    if (box->thread.get_id() == std::this_thread::get_id()) return EDEADLK;
    try {
        box->thread.join();
    } catch (const std::system_error& e) {
        // The box is kept on failure, so the handle stays valid.
        return e.code().value() != 0 ? e.code().value() : EINVAL;
    }
    delete box;
    return 0;
}

int recursiveMutexInit(RecursiveMutex** mutex) {
    if (mutex == nullptr) return EINVAL;
    *mutex = new (std::nothrow) RecursiveMutex;
    // The nothrow form gives null instead of throwing, which becomes ENOMEM.
    return *mutex == nullptr ? ENOMEM : 0;
}

int recursiveMutexDestroy(RecursiveMutex** mutex) {
    if (mutex == nullptr || *mutex == nullptr) return EINVAL;
    // No thread may hold the mutex or wait for it here.
    delete *mutex;
    *mutex = nullptr;
    return 0;
}

}  // namespace qal::os
