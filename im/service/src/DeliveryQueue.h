// The service's own thread: delivers incoming messages, and the losses of
// connections, to the registered receiver one at a time, in the order they
// were queued.
//
// The thread can be stopped and started again, so that an owner that lives in
// a static object joins it while the process is still running normally rather
// than in the static's destructor (on Windows that destructor runs during DLL
// unload, under the loader lock, where a thread can no longer end).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "imservice/Service.h"

namespace imservice {

class DeliveryQueue {
  public:
    enum class Start { Now, Later };

    // Start::Later leaves the thread to start().
    explicit DeliveryQueue(Start when = Start::Now);
    // Stops the thread; messages still queued are dropped.
    ~DeliveryQueue();
    DeliveryQueue(const DeliveryQueue&) = delete;
    DeliveryQueue& operator=(const DeliveryQueue&) = delete;

    // Starts the delivery thread unless it runs already.
    void start();
    // Drops every message not yet delivered, waits for a delivery in progress
    // to end and joins the thread. Until the next start() pushed messages are
    // dropped. Called from inside onMessage, the thread ends once the receiver
    // returns and is joined by the next start() or the destructor.
    void stop();

    // Messages delivered from now on go to receiver (null: dropped). Called
    // from any other thread, it also waits for a delivery in progress to end,
    // so a receiver that was replaced or withdrawn is never called again once
    // this returns. Called from inside onMessage it takes effect at once.
    void setReceiver(MessageCallback* receiver);
    // bytes: what the message takes in memory until it was delivered
    // (pendingBytes).
    void push(std::unique_ptr<immessage::BaseMessage> message, std::size_t bytes = 0);
    // Tells the receiver of the loss after everything pushed before it.
    void pushLoss(LinkLoss loss);
    // Drops every message not yet delivered.
    void discardPending();
    // Returns once every message pushed so far was delivered (or dropped).
    void waitIdle();
    // The bytes of the messages queued or being delivered.
    std::size_t pendingBytes() const { return pendingBytes_.load(std::memory_order_relaxed); }

  private:
    void run();
    bool onDeliveryThread() const {
        return std::this_thread::get_id() == deliveryThread_.load(std::memory_order_acquire);
    }

    std::mutex mutex_;  // guards queue_, busy_, stop_
    std::condition_variable wake_;
    std::condition_variable idle_;
    // A message, or (message null) a loss.
    struct Entry {
        std::unique_ptr<immessage::BaseMessage> message;
        std::size_t bytes = 0;
        LinkLoss loss;
    };
    bool pushEntry(Entry entry);
    // Empties queue_ (mutex_ held); what was in it is released by the caller.
    std::deque<Entry> takeQueueLocked();

    std::deque<Entry> queue_;
    std::atomic<std::size_t> pendingBytes_{0};  // written under mutex_
    bool busy_ = false;
    bool stop_ = true;

    // Held by the delivery thread while it calls the receiver; guards receiver_.
    std::mutex callMutex_;
    MessageCallback* receiver_ = nullptr;

    std::mutex lifeMutex_;  // serialises start() and stop(); guards thread_
    std::thread thread_;
    std::atomic<std::thread::id> deliveryThread_{};
};

}  // namespace imservice
