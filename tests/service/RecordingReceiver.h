// A receiver for tests: keeps the class name, JSON text and a copy of every
// message it is given, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "imservice/Service.h"

namespace servicetest {

class RecordingReceiver : public imservice::MessageCallback {
  public:
    struct Received {
        std::string typeName;
        std::string json;
        bool operator==(const Received&) const = default;
    };

    void onMessage(const immessage::BaseMessage* message) override {
        Received entry{message->typeName(), message->toJson().toString(false, true, 0)};
        std::shared_ptr<const immessage::BaseMessage> copy = message->clone();
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(entry));
            messages_.push_back(std::move(copy));
        }
        changed_.notify_all();
    }

    void onLinkLost(const imservice::LinkLoss& loss) override {
        {
            std::lock_guard lock(mutex_);
            losses_.push_back(loss);
            received_.push_back({"lost", loss.reason});
        }
        changed_.notify_all();
    }

    // Messages, and losses as {"lost", reason}, in the order they came.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<imservice::LinkLoss> losses() const {
        std::lock_guard lock(mutex_);
        return losses_;
    }

    // The copies of the messages of class M, in order.
    template <class M>
    std::vector<M> messagesOf() const {
        std::vector<M> out;
        std::lock_guard lock(mutex_);
        for (const auto& message : messages_) {
            if (auto* typed = dynamic_cast<const M*>(message.get())) out.push_back(*typed);
        }
        return out;
    }

    // Waits until at least count messages arrived; false when the wait ran out.
    bool waitFor(std::size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Received> received_;
    std::vector<std::shared_ptr<const immessage::BaseMessage>> messages_;
    std::vector<imservice::LinkLoss> losses_;
};

inline std::ostream& operator<<(std::ostream& out, const RecordingReceiver::Received& r) {
    return out << r.typeName << " " << r.json;
}

}  // namespace servicetest
