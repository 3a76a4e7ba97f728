/*
 * Keeps the counts behind the server's memory budgets and wakes waiting code when a count falls
 * back under a limit. A Charge adds its bytes when made and takes them away when released; add()
 * and addCore() change the atomics and tell from the value before whether this change crossed a
 * limit. Making a charge never fails, so callers ask hasRoom() or coreHasRoom() first and wait
 * through whenRoom() or whenCoreRoom(). A wake-up means only that there may be room: the woken
 * code must ask again.
 */
#include "net/MemoryBudget.h"

#include <algorithm>

namespace imserver {

namespace {

// The table of holders is swept of dead entries once it has grown to this,
// then each time it doubled since the last sweep (a sweep reads it whole).
constexpr std::size_t kSweepAt = 4096;
// An account holding more than its budget over this is heavy.
constexpr std::size_t kHeavyShare = 8;

}  // namespace

// Takes the list under the lock but runs it without, so a wake may register itself again on the
// same waiters without deadlock; it then joins a new list.
void MemoryBudget::Waiters::wakeAll(std::mutex& lock) {
    std::unique_ptr<std::vector<std::function<void()>>> woken;
    {
        std::lock_guard<std::mutex> held(lock);
        woken.swap(waiting_);
    }
    if (!woken) return;
    for (auto& wake : *woken) wake();
}

MemoryBudget::Charge& MemoryBudget::Charge::operator=(Charge&& other) noexcept {
    // Without this check release() would drop the very count that is being moved.
    if (this == &other) return *this;
    release();
    budget_ = other.budget_;
    holder_ = std::move(other.holder_);
    bytes_ = other.bytes_;
    inCoreQueue_ = other.inCoreQueue_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
    other.inCoreQueue_ = false;
    return *this;
}

// Adjusts the holder's and the server's counts, not the core queue's. leaveCoreQueue() subtracts
// bytes_ as it stands, so a frame's charge must leave the queue before it is resized.
void MemoryBudget::Charge::resize(std::size_t bytes) {
    if (budget_ == nullptr || !holder_) return;
    budget_->add(*holder_, std::int64_t(bytes) - std::int64_t(bytes_));
    bytes_ = bytes;
}

void MemoryBudget::Charge::leaveCoreQueue() {
    if (!inCoreQueue_ || budget_ == nullptr) return;
    inCoreQueue_ = false;
    budget_->addCore(-1, -std::int64_t(bytes_));
}

void MemoryBudget::Charge::release() {
    if (budget_ == nullptr) return;
    // Must come before the fields are cleared, as it needs budget_ and bytes_. A second release()
    // finds budget_ null and does nothing.
    leaveCoreQueue();
    if (holder_ && bytes_ != 0) budget_->add(*holder_, -std::int64_t(bytes_));
    budget_ = nullptr;
    holder_.reset();
    bytes_ = 0;
}

std::shared_ptr<MemoryBudget::Holder> MemoryBudget::holder(const std::string& key) {
    std::lock_guard<std::mutex> lock(holdersMutex_);
    // A new key gets an empty slot here, and lock() gives null for it just as for a holder that
    // has died, so both are filled the same way below.
    std::weak_ptr<Holder>& slot = holders_[key];
    std::shared_ptr<Holder> found = slot.lock();
    if (found) return found;
    found = std::make_shared<Holder>();
    slot = found;
    // The new holder survives the sweep because found keeps it alive. If 3000 entries are left,
    // the next sweep comes at 6000; if 1000 are left, at 4096.
    if (holders_.size() >= sweepAt_) {
        std::erase_if(holders_, [](const auto& entry) { return entry.second.expired(); });
        sweepAt_ = std::max(kSweepAt, 2 * holders_.size());
    }
    return found;
}

MemoryBudget::Charge MemoryBudget::charge(const std::shared_ptr<Holder>& holder,
                                          std::size_t bytes) {
    Charge charge;
    charge.budget_ = this;
    charge.holder_ = holder;
    charge.bytes_ = bytes;
    add(*holder, std::int64_t(bytes));
    return charge;
}

MemoryBudget::Charge MemoryBudget::chargeFrame(const std::shared_ptr<Holder>& holder,
                                               std::size_t bytes) {
    Charge charge = this->charge(holder, bytes);
    charge.inCoreQueue_ = true;
    addCore(1, std::int64_t(bytes));
    return charge;
}

void MemoryBudget::add(Holder& holder, std::int64_t bytes) {
    const std::int64_t account = std::int64_t(settings_.accountBytes);
    const std::int64_t light = std::int64_t(settings_.accountBytes / kHeavyShare);
    const std::int64_t server = std::int64_t(settings_.serverBytes);
    std::int64_t before = holder.bytes_.fetch_add(bytes, std::memory_order_acq_rel);
    std::int64_t serverBefore = serverBytes_.fetch_add(bytes, std::memory_order_acq_rel);
    if (bytes >= 0) return;
    // Fell back under a budget (or to light): whoever waits for room looks again.
    std::int64_t after = before + bytes;
    // The comparisons mirror hasRoom() and heavy(). With a budget of 32 MiB the light limit is 4
    // MiB: a fall from 33 to 31 wakes, from 31 to 5 does not, from 5 to 4 does. As fetch_add
    // orders the changes, just one thread sees each crossing.
    if ((before >= account && after < account) || (before > light && after <= light)) {
        holder.waiters_.wakeAll(lockOf(holder));
    }
    if (serverBefore >= server && serverBefore + bytes < server) {
        serverWaiters_.wakeAll(serverLock_);
    }
}

void MemoryBudget::addCore(std::int64_t frames, std::int64_t bytes) {
    std::int64_t framesBefore = coreFrames_.fetch_add(frames, std::memory_order_acq_rel);
    std::int64_t bytesBefore = coreBytes_.fetch_add(bytes, std::memory_order_acq_rel);
    if (frames >= 0) return;
    const std::int64_t maxFrames = std::int64_t(settings_.coreFrames);
    const std::int64_t maxBytes = std::int64_t(settings_.coreBytes);
    bool framesFreed = framesBefore >= maxFrames && framesBefore + frames < maxFrames;
    bool bytesFreed = bytesBefore >= maxBytes && bytesBefore + bytes < maxBytes;
    // Either limit clearing is enough to wake, though the other may still be reached.
    if (framesFreed || bytesFreed) coreWaiters_.wakeAll(coreLock_);
}

// Looks at what is held now, not at the size of what comes next, so a charge made after a yes can
// pass the budget.
bool MemoryBudget::hasRoom(const Holder& holder) const {
    return holder.bytes() < std::int64_t(settings_.accountBytes) &&
           (serverBytes_.load(std::memory_order_acquire) < std::int64_t(settings_.serverBytes) ||
            !heavy(holder));
}

bool MemoryBudget::heavy(const Holder& holder) const {
    return holder.bytes() > std::int64_t(settings_.accountBytes / kHeavyShare);
}

bool MemoryBudget::coreHasRoom() const {
    return coreFrames_.load(std::memory_order_acquire) < std::int64_t(settings_.coreFrames) &&
           coreBytes_.load(std::memory_order_acquire) < std::int64_t(settings_.coreBytes);
}

void MemoryBudget::whenRoom(const std::shared_ptr<Holder>& holder, std::function<void()> wake) {
    const std::int64_t account = std::int64_t(settings_.accountBytes);
    if (holder->bytes() >= account) {
        // Woken when the holder falls under; it looks at the server then.
        holder->waiters_.add(lockOf(*holder), std::move(wake),
                             [&] { return holder->bytes() < account; });
        return;
    }
    // Heavy past the server's budget: woken when either changes, once.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // The same wake goes into two lists, and the shared flag lets only the first call through. The
    // spent copy stays in the other list, with all it captured, until that list is next woken.
    auto once = [fired, wake = std::move(wake)] {
        if (!fired->exchange(true)) wake();
    };
    // The condition is tested under the lock wakeAll() takes, so room made just before registering
    // is not missed. wake may then run right here, on the caller's thread.
    holder->waiters_.add(lockOf(*holder), once, [&] { return !heavy(*holder); });
    serverWaiters_.add(serverLock_, once, [&] {
        return serverBytes_.load(std::memory_order_acquire) < std::int64_t(settings_.serverBytes);
    });
}

void MemoryBudget::whenCoreRoom(std::function<void()> wake) {
    coreWaiters_.add(coreLock_, std::move(wake), [&] { return coreHasRoom(); });
}

bool MemoryBudget::beyond(const Holder& holder, std::size_t bytes, std::size_t slack) const {
    // A negative count is taken as 0, since as a size_t it would look enormous. With a budget of
    // 100 and slack of 20, a holder at 90 may add 30 but not 31.
    return std::size_t(std::max<std::int64_t>(0, holder.bytes())) + bytes >
           settings_.accountBytes + slack;
}

bool MemoryBudget::serverBeyond(std::size_t bytes, std::size_t slack) const {
    return serverBytes() + bytes > settings_.serverBytes + slack;
}

}  // namespace imserver
