// The service's own thread: delivers incoming messages to the registered
// receiver one at a time, in the order they were queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "imservice/Service.h"

namespace imservice {

class DeliveryQueue {
  public:
    DeliveryQueue();
    // Stops the thread; messages still queued are dropped.
    ~DeliveryQueue();
    DeliveryQueue(const DeliveryQueue&) = delete;
    DeliveryQueue& operator=(const DeliveryQueue&) = delete;

    // Messages delivered from now on go to receiver (null: dropped). Called
    // from any other thread, it also waits for a delivery in progress to end,
    // so a receiver that was replaced or withdrawn is never called again once
    // this returns. Called from inside onMessage it takes effect at once.
    void setReceiver(MessageCallback* receiver);
    void push(std::unique_ptr<immessage::BaseMessage> message);
    // Drops every message not yet delivered.
    void discardPending();
    // Returns once every message pushed so far was delivered (or dropped).
    void waitIdle();

  private:
    void run();
    bool onDeliveryThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    std::mutex mutex_;  // guards queue_, busy_, stop_
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<immessage::BaseMessage>> queue_;
    bool busy_ = false;
    bool stop_ = false;

    // Held by the delivery thread while it calls the receiver; guards receiver_.
    std::mutex callMutex_;
    MessageCallback* receiver_ = nullptr;

    std::thread thread_;  // last: starts after everything above exists
};

}  // namespace imservice
