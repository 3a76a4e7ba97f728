// The memory the server spends on its clients' behalf, counted against a
// budget per account (before a login, per source address) and one for the
// whole server: requests read and not yet handled, answers and pushes not
// yet written to their sockets, watch lists. While an account is at its
// budget, or the server at its and the account holds more than an eighth of
// its own (a heavy account: the light ones go on, so that the few who
// hold the server's memory do not stop everybody), the account's further
// requests wait: its connections are not read (TCP holds the client back)
// and what was read already waits before its handler. Apart from that, the
// frames read and waiting for the core thread are bounded in number and
// bytes, for all connections together.
//
// A Charge counts bytes against a holder for as long as it lives; a holder
// is shared by the connections of one account. Waiting code registers a
// wake-up that runs once there may be room again. Safe to use from any
// thread; charges and releases cost two atomic additions, and take a lock
// only when a count falls back under its budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace imserver {

struct BudgetSettings {
    std::size_t accountBytes = 32u << 20;  // per account, or per address before a login
    std::size_t serverBytes = 1u << 30;    // all accounts together
    std::size_t coreFrames = 65536;        // frames waiting for the core thread
    std::size_t coreBytes = 256u << 20;    // their bytes
};

class MemoryBudget {
  public:
    // Callbacks waiting for room; run once, on the thread that made room.
    // Small while nobody waits (one per account): the list is made on the
    // first wait, and the lock is one of a few the budget shares out.
    class Waiters {
      public:
        // Runs wake now when hasRoom() holds (checked under lock), else
        // keeps it for wakeAll().
        template <class HasRoom>
        void add(std::mutex& lock, std::function<void()> wake, HasRoom hasRoom) {
            std::unique_lock<std::mutex> held(lock);
            if (!hasRoom()) {
                if (!waiting_) waiting_ = std::make_unique<std::vector<std::function<void()>>>();
                waiting_->push_back(std::move(wake));
                return;
            }
            held.unlock();
            wake();
        }
        void wakeAll(std::mutex& lock);

      private:
        std::unique_ptr<std::vector<std::function<void()>>> waiting_;  // guarded by the lock
    };

    // One account's count (or one address's, before a login).
    class Holder {
      public:
        std::int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

      private:
        friend class MemoryBudget;
        std::atomic<std::int64_t> bytes_{0};
        Waiters waiters_;  // under the budget's lock for this holder
    };

    // Bytes counted against a holder (and the server) while it lives;
    // optionally one frame waiting for the core thread too, until
    // leaveCoreQueue(). Move-only.
    class Charge {
      public:
        Charge() = default;
        Charge(Charge&& other) noexcept { *this = std::move(other); }
        Charge& operator=(Charge&& other) noexcept;
        ~Charge() { release(); }
        // Counts bytes instead of what it counted so far.
        void resize(std::size_t bytes);
        // The frame was taken off the core thread's queue.
        void leaveCoreQueue();
        void release();
        std::size_t bytes() const { return bytes_; }

      private:
        friend class MemoryBudget;
        MemoryBudget* budget_ = nullptr;
        std::shared_ptr<Holder> holder_;
        std::size_t bytes_ = 0;
        bool inCoreQueue_ = false;
    };

    explicit MemoryBudget(BudgetSettings settings) : settings_(settings) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The holder of key (an account, or "@" and an address); one per key
    // while anybody holds it.
    std::shared_ptr<Holder> holder(const std::string& key);

    Charge charge(const std::shared_ptr<Holder>& holder, std::size_t bytes);
    // A frame read and parsed, waiting for the core thread.
    Charge chargeFrame(const std::shared_ptr<Holder>& holder, std::size_t bytes);

    // Whether holder may take on more: under its budget, and under the
    // server's or light.
    bool hasRoom(const Holder& holder) const;
    // Whether holder holds more than the share of its budget that goes on
    // past the server's.
    bool heavy(const Holder& holder) const;
    // Whether the core thread's queue takes another frame.
    bool coreHasRoom() const;
    // Runs wake once holder may have room again (at once when it has).
    void whenRoom(const std::shared_ptr<Holder>& holder, std::function<void()> wake);
    // Runs wake once the core thread's queue may take a frame again.
    void whenCoreRoom(std::function<void()> wake);

    // Whether bytes more for holder's connections would take it (or the
    // server) past its budget by more than slack.
    bool beyond(const Holder& holder, std::size_t bytes, std::size_t slack) const;
    bool serverBeyond(std::size_t bytes, std::size_t slack) const;

    const BudgetSettings& settings() const { return settings_; }
    std::size_t serverBytes() const { return load(serverBytes_); }
    std::size_t coreFrames() const { return load(coreFrames_); }

  private:
    static std::size_t load(const std::atomic<std::int64_t>& counter) {
        std::int64_t value = counter.load(std::memory_order_relaxed);
        return value > 0 ? std::size_t(value) : 0;
    }
    void add(Holder& holder, std::int64_t bytes);
    void addCore(std::int64_t frames, std::int64_t bytes);

    const BudgetSettings settings_;
    std::atomic<std::int64_t> serverBytes_{0};
    std::atomic<std::int64_t> coreFrames_{0};
    std::atomic<std::int64_t> coreBytes_{0};
    // The lock of a holder's waiters: one of kLocks, by its address.
    std::mutex& lockOf(const Holder& holder) {
        return holderLocks_[(reinterpret_cast<std::uintptr_t>(&holder) / sizeof(Holder)) % kLocks];
    }

    static constexpr std::size_t kLocks = 64;
    std::mutex holderLocks_[kLocks];
    std::mutex serverLock_;
    std::mutex coreLock_;
    Waiters serverWaiters_;  // under serverLock_
    Waiters coreWaiters_;    // under coreLock_
    std::mutex holdersMutex_;
    std::unordered_map<std::string, std::weak_ptr<Holder>> holders_;  // guarded by holdersMutex_
    std::size_t sweepAt_ = 4096;                                      // guarded by holdersMutex_
};

}  // namespace imserver
