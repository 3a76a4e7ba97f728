// A receiver for tests: keeps the class name and JSON text of every message
// it is given, in order.
#pragma once

#include <mutex>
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
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(entry));
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

inline std::ostream& operator<<(std::ostream& out, const RecordingReceiver::Received& r) {
    return out << r.typeName << " " << r.json;
}

}  // namespace servicetest
