// Base of the engine: owns the two queues and turns built JSON into queued
// texts: the response envelopes of the handlers (the response builders) and
// the notification texts of its derived class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "imService/MsgQueues.h"

namespace ctk::json {
class JsonUnit;
}
struct ServerRefusal;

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
    // Serialises unit (compact form) and queues the text.
    void _sendJson(const ctk::json::JsonUnit& unit);
    // The same, telling placed() where the text went (MsgQueues::pushOutboundPlaced);
    // false when the full queue refused it.
    bool _sendJsonPlaced(const ctk::json::JsonUnit& unit,
                         const std::function<void(std::uint32_t position)>& placed);

    // ---- Response builders (responseBuilders.cpp) --------------------------
    // All build {"description", "rsp", "sno", "result", ...} and queue it:
    //   "description"  the request's own non-empty "description", else label
    //   "rsp"          the request's "cmd" as a signed 32-bit number (not cut
    //                  to 16 bits), when "cmd" is a number
    //   "sno"          the request's "sno" as an unsigned 32-bit number, when
    //                  "sno" is a number (-1 comes back as 4294967295)
    //   "result"       result
    // A null label leaves "description" to the request alone. A non-null
    // refusal adds "error_code" and "retry_after" after "result" (the
    // response detail, envelopeText.h).
    void _makeRetMsg(int result, const ctk::json::JsonUnit& request, const char* label,
                     const ServerRefusal* refusal = nullptr);
    // ...then "reason" when reason is non-null.
    void _makeRetMsgWithReason(int result, const ctk::json::JsonUnit& request, const char* label,
                               const char* reason);
    // ...then "param", a copy of param. Note the order: param before request.
    void _makeRetMsgWithParam(int result, const ctk::json::JsonUnit& param,
                              const ctk::json::JsonUnit& request, const char* label,
                              const ServerRefusal* refusal = nullptr);
    // Answers a request of which only the raw text is at hand (the forced
    // logout answers every request still queued with it): "description" only
    // from the request itself (no label), then "rsp", "sno", "result". A text
    // that does not parse becomes an error report instead; nothing is thrown.
    void _makeRetMsgAndSend(int result, const char* text);

  private:
    MsgQueues msgQueues_;
};
