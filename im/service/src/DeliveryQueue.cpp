#include "DeliveryQueue.h"

#include <string>

#include "ServiceLog.h"

namespace imservice {

DeliveryQueue::DeliveryQueue(Start when) {
    if (when == Start::Now) start();
}

DeliveryQueue::~DeliveryQueue() {
    stop();
    // A thread told to stop from inside its own receiver was left to end on
    // its own; it has to be joined before the members it uses go away.
    std::lock_guard life(lifeMutex_);
    if (thread_.joinable()) thread_.join();
}

void DeliveryQueue::start() {
    std::lock_guard life(lifeMutex_);
    if (onDeliveryThread()) {
        // Started again from inside onMessage after a stop there: the thread
        // has not ended yet, so it simply keeps running.
        std::lock_guard lock(mutex_);
        stop_ = false;
        return;
    }
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            if (!stop_) return;  // runs already
        }
        thread_.join();  // stopped from inside onMessage and still ending
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

std::deque<DeliveryQueue::Entry> DeliveryQueue::takeQueueLocked() {
    std::deque<Entry> taken;
    taken.swap(queue_);
    std::size_t bytes = 0;
    for (const Entry& entry : taken) bytes += entry.bytes;
    pendingBytes_.store(pendingBytes_.load(std::memory_order_relaxed) - bytes,
                        std::memory_order_relaxed);
    return taken;
}

void DeliveryQueue::stop() {
    std::lock_guard life(lifeMutex_);
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        dropped = takeQueueLocked();
    }
    wake_.notify_all();
    idle_.notify_all();
    if (!thread_.joinable() || onDeliveryThread()) return;
    thread_.join();
    deliveryThread_.store(std::thread::id(), std::memory_order_release);
}

void DeliveryQueue::setReceiver(MessageCallback* receiver) {
    if (onDeliveryThread()) {
        // The delivery thread holds callMutex_ while it runs the receiver.
        receiver_ = receiver;
        return;
    }
    std::lock_guard call(callMutex_);
    receiver_ = receiver;
}

void DeliveryQueue::push(std::unique_ptr<immessage::BaseMessage> message, std::size_t bytes) {
    if (!message) return;
    pushEntry(Entry{std::move(message), bytes, {}});
}

void DeliveryQueue::pushLoss(LinkLoss loss) {
    pushEntry(Entry{nullptr, 0, std::move(loss)});
}

bool DeliveryQueue::pushEntry(Entry entry) {
    {
        std::lock_guard lock(mutex_);
        if (stop_) return false;  // no thread to deliver it: dropped like the queued ones at stop
        pendingBytes_.store(pendingBytes_.load(std::memory_order_relaxed) + entry.bytes,
                            std::memory_order_relaxed);
        queue_.push_back(std::move(entry));
    }
    wake_.notify_one();
    return true;
}

void DeliveryQueue::discardPending() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = takeQueueLocked();
        if (!busy_) idle_.notify_all();
    }
}

void DeliveryQueue::waitIdle() {
    if (onDeliveryThread()) return;  // would wait for itself
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return stop_ || (queue_.empty() && !busy_); });
}

void DeliveryQueue::run() {
    deliveryThread_.store(std::this_thread::get_id(), std::memory_order_release);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        const std::size_t bytes = entry.bytes;
        busy_ = true;
        lock.unlock();
        {
            std::lock_guard call(callMutex_);
            if (receiver_ != nullptr) {
                try {
                    if (entry.message) {
                        receiver_->onMessage(entry.message.get());
                    } else {
                        receiver_->onLinkLost(entry.loss);
                    }
                } catch (...) {
                    // A receiver's failure must not end delivery for the messages after it.
                    servicelog::write(
                        immessage::LogLevel::Error,
                        std::string("receiver threw while handling ") +
                            (entry.message ? entry.message->typeName() : "a lost connection"));
                }
            }
        }
        entry.message.reset();
        lock.lock();
        // Delivered: what it became now waits in the receiver's owner.
        pendingBytes_.store(pendingBytes_.load(std::memory_order_relaxed) - bytes,
                            std::memory_order_relaxed);
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    busy_ = false;
    const std::deque<Entry> dropped = takeQueueLocked();
    idle_.notify_all();
}

}  // namespace imservice
