// A large contact-list acknowledgement for benchmarks.
#pragma once

#include "immessage/Users.h"
#include "imservice/Service.h"

namespace bench {

// A successful GetUserProfileAck with the given numbers of staff users,
// contacts and fixed groups, filled deterministically with texts of varied
// length (some with quotes, line breaks and non-ASCII bytes). The other lists
// stay empty.
immessage::GetUserProfileAck makeProfileAck(int users, int contacts, int groups);

// Answers GetUserProfileArg with whatever was loaded, moved into the caller's
// acknowledgement; everything else is accepted and left unanswered.
class ProfileBackend : public imservice::Backend {
  public:
    void load(const immessage::GetUserProfileAck& ack) { prepared_ = ack; }

    bool startup() override { return true; }
    void shutdown() override {}
    void setReceiver(imservice::MessageCallback*) override {}
    bool send(const immessage::BaseMessage&) override { return true; }
    bool sendAndWait(const immessage::BaseMessage&, immessage::AckMessage& ack, int) override {
        auto* profile = dynamic_cast<immessage::GetUserProfileAck*>(&ack);
        if (profile == nullptr) return false;
        *profile = std::move(prepared_);
        return true;
    }

  private:
    immessage::GetUserProfileAck prepared_;
};

}  // namespace bench
