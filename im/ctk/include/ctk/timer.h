// Timers: a process-wide TimerManager with its own thread calls
// ITimerObject::onTimer at each expiry; Timer_T binds such a timer to a member
// function of an owner object.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ctk/mutex.h"
#include "ctk/string.h"

namespace ctk {

// A steady-clock duration; as a time point it counts from the clock's epoch.
// Default-constructed: zero.
class Time {
  public:
    using Duration = std::chrono::steady_clock::duration;
    Time() = default;
    explicit Time(Duration value) : value_(value) {}

    Duration value() const { return value_; }
    auto operator<=>(const Time&) const = default;

  private:
    Duration value_{};
};

// Names one registered timer; empty when none.
class TimerId {
  public:
    TimerId() = default;
    bool empty() const { return value_ == 0; }
    void reset() { value_ = 0; }
    std::uint64_t value() const { return value_; }
    bool operator==(const TimerId&) const = default;

  private:
    friend class TimerManager;
    explicit TimerId(std::uint64_t value) : value_(value) {}
    std::uint64_t value_ = 0;
};

// What an expiry asks of the manager:
//   value kStop (0)   — the timer is removed, as if killed;
//   value kRepeat (1) — the timer fires again after its period;
//   any other value is taken as kRepeat.
// The time is not read: a timer always fires at its period.
struct OnTimerResult {
    static constexpr int kStop = 0;
    static constexpr int kRepeat = 1;

    OnTimerResult() = default;
    OnTimerResult(Time t, int v) : time(t), value(v) {}

    Time time;
    int value = kRepeat;
};

class TimerManager;

class ITimerObject {
  public:
    virtual ~ITimerObject() = default;
    // Called on the manager's thread at each expiry.
    virtual OnTimerResult onTimer(const TimerId& id, std::uint32_t type, void* arg) = 0;
};

class TimerManager {
  public:
    static TimerManager& instance();

    // Registers a timer that fires every periodMs until killed. A non-empty id
    // of a live timer is rescheduled with the new values; otherwise id receives
    // a new one. Starts the timer thread when it does not run (see suspend).
    // The name only labels the caller's timer; there are no settings, so
    // setting must be 0. False (id unchanged) for a
    // null object, a zero period, a non-zero setting, or after the manager has
    // shut down at unload or process exit.
    bool setTimer(TimerId& id, const String& name, std::uint32_t type, std::uint32_t periodMs,
                  ITimerObject* object, std::uint32_t setting, void* arg);
    // Removes the timer; true if it was registered. Called from any thread but
    // the timer thread, it returns only after a running expiry of this timer
    // has finished, so the timer object may be destroyed right after. Called
    // from an expiry (also the timer's own) it returns at once.
    bool killTimer(const TimerId& id);

    // Number of registered timers.
    std::size_t size() const;

    // Ends the timer thread and waits until it has ended. Registered timers
    // stay registered: they fire again once resume() or the next setTimer has
    // started a new thread. Called where the host's use of the library ends, so
    // that no thread of the library is left to join when it is unloaded (a
    // Windows DLL cannot join one then). Called from an expiry it returns at
    // once, and the thread ends when the expiry returns.
    void suspend();
    // Starts the thread again if timers are registered.
    void resume();
    // Whether the timer thread runs (it starts with the first setTimer).
    bool threadRunning() const;

    // Stops the thread for good; later setTimer calls fail. Runs when the
    // library is unloaded or the process exits.
    void shutdown();

    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

  private:
    struct Impl;
    TimerManager();
    ~TimerManager();
    std::unique_ptr<Impl> impl_;
};

// A timer calling a member function of its owner. Start registers it with the
// manager unless it already runs for that owner; stop removes it; the
// destructor stops it.
template <class Owner>
class Timer_T : public ITimerObject {
  public:
    using Callback = OnTimerResult (Owner::*)(void*);

    Timer_T(std::uint32_t type, const char* name, std::uint32_t periodMs, Callback callback,
            std::uint32_t setting = 0)
        : type_(type),
          name_(name == nullptr ? "" : name),
          period_(periodMs),
          callback_(callback),
          setting_(setting) {
        // The manager is made before the timer, so it is destroyed after it,
        // even when both are static objects: the destructor kills the timer.
        (void)TimerManager::instance();
    }
    ~Timer_T() override { stop(); }
    Timer_T(const Timer_T&) = delete;
    Timer_T& operator=(const Timer_T&) = delete;

    // 0 when the timer runs for owner afterwards (also when it already did),
    // 1 when the manager refused it (a later start tries again).
    int start(Owner* owner, void* arg) {
        Owner* currentOwner;
        TimerId id;
        {
            std::lock_guard<Mutex> guard(lock_);
            currentOwner = owner_;
            id = timerId_;
        }
        if (currentOwner == owner && !id.empty()) return 0;
        const bool ok =
            TimerManager::instance().setTimer(id, name_, type_, period_, this, setting_, arg);
        if (ok) currentOwner = owner;
        {
            std::lock_guard<Mutex> guard(lock_);
            owner_ = currentOwner;
            timerId_ = id;
        }
        return ok ? 0 : 1;
    }

    void stop() {
        Owner* currentOwner;
        TimerId id;
        {
            std::lock_guard<Mutex> guard(lock_);
            currentOwner = owner_;
            id = timerId_;
            owner_ = nullptr;
            timerId_.reset();
        }
        if (currentOwner != nullptr) TimerManager::instance().killTimer(id);
    }

    bool running() const {
        std::lock_guard<Mutex> guard(lock_);
        return owner_ != nullptr && !timerId_.empty();
    }

    // Calls the owner's callback when this is the running timer's expiry.
    OnTimerResult onTimer(const TimerId& id, std::uint32_t type, void* arg) override {
        Owner* currentOwner;
        TimerId currentId;
        {
            std::lock_guard<Mutex> guard(lock_);
            currentOwner = owner_;
            currentId = timerId_;
        }
        if (currentOwner != nullptr && callback_ != nullptr && id == currentId && type == type_) {
            return (currentOwner->*callback_)(arg);
        }
        return OnTimerResult(Time(), OnTimerResult::kRepeat);
    }

  private:
    mutable Mutex lock_;
    Owner* owner_ = nullptr;
    TimerId timerId_;
    std::uint32_t type_;
    String name_;
    std::uint32_t period_;
    Callback callback_;
    std::uint32_t setting_;
};

}  // namespace ctk
