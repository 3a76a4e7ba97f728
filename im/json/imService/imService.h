// Base of the engine: owns the two queues and turns built JSON into queued
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imService/MsgQueues.h"

namespace ctk::json {
class JsonUnit;
}

class imService {
  public:
    imService() = default;
    // Releases the queues and every text still in them.
    virtual ~imService() = default;
    imService(const imService&) = delete;
    imService& operator=(const imService&) = delete;

    // Runs one zero-terminated request text (the dispatcher).
    virtual void processCmd(const char* text) = 0;
    // The notify number of an event kind.
    virtual std::uint32_t notifyId(int kind) const = 0;

    MsgQueues& queues() { return msgQueues_; }

    // Queues a copy of the first length bytes of text on the outbound queue;
    // nothing for a null text or a zero length. A full queue drops it.
    void _pushOutbound(const char* text, std::size_t length);
    // The same for a text in an array of its own, queued without a copy.
    void _pushOutboundOwned(std::unique_ptr<char[]> text, std::size_t length);
    // Serialises unit (compact form) and queues the text; nothing for null.
    void _sendJson(const ctk::json::JsonUnit* unit);

  private:
    MsgQueues msgQueues_;
};
