// A plain (non-recursive) mutex of the toolkit; BasicLockable, so
// std::lock_guard<ctk::Mutex> works.
#pragma once

#include <mutex>

namespace ctk {

class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::mutex mutex_;
};

}  // namespace ctk
