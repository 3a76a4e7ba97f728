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

void DeliveryQueue::stop() {
    std::lock_guard life(lifeMutex_);
    std::deque<std::unique_ptr<immessage::BaseMessage>> dropped;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        dropped.swap(queue_);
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

void DeliveryQueue::push(std::unique_ptr<immessage::BaseMessage> message) {
    if (!message) return;
    {
        std::lock_guard lock(mutex_);
        if (stop_) return;  // no thread to deliver it: dropped like the queued ones at stop
        queue_.push_back(std::move(message));
    }
    wake_.notify_one();
}

void DeliveryQueue::discardPending() {
    std::deque<std::unique_ptr<immessage::BaseMessage>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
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
        std::unique_ptr<immessage::BaseMessage> message = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        {
            std::lock_guard call(callMutex_);
            if (receiver_ != nullptr) {
                try {
                    receiver_->onMessage(message.get());
                } catch (...) {
                    // A receiver's failure must not end delivery for the messages after it.
                    servicelog::write(
                        immessage::LogLevel::Error,
                        std::string("receiver threw while handling ") + message->typeName());
                }
            }
        }
        message.reset();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    busy_ = false;
    queue_.clear();
    idle_.notify_all();
}

}  // namespace imservice
