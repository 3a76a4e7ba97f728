#include "DeliveryQueue.h"

#include <string>

#include "ServiceLog.h"

namespace imservice {

DeliveryQueue::DeliveryQueue() : thread_([this] { run(); }) {}

DeliveryQueue::~DeliveryQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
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
