// The chat messages on their way to an account's sessions on this node:
// queued on a connection but not yet written, so not yet marked delivered.
// A second way to the same sessions (a pending batch, a push from another
// node) leaves them out rather than sending them twice. Core thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace imserver {

class ChatsInFlight {
  public:
    // false when the message is on its way already.
    bool add(const std::string& account, std::int64_t messageId) {
        return chats_.emplace(account, messageId).second;
    }
    void remove(const std::string& account, std::int64_t messageId) {
        chats_.erase({account, messageId});
    }
    bool contains(const std::string& account, std::int64_t messageId) const {
        return chats_.count({account, messageId}) != 0;
    }

  private:
    std::set<std::pair<std::string, std::int64_t>> chats_;
};

}  // namespace imserver
