// Roots of the message hierarchy.
//
// Every concrete message and record is declared once with IM_MESSAGE or
// IM_RECORD (see Declare.h): one list of members, each with its JSON name.
// The JSON form, the decoding from JSON, equality and the generated protocol
// documentation all walk that list.
#pragma once

#include <cstdint>
#include <memory>

#include "ctk/json.h"
#include "ctk/logLevel.h"

namespace immessage::fields {
struct DecodeCost;
}

namespace immessage {

// Log levels of the message service's own log: the toolkit's one level
// enumeration.
using LogLevel = ctk::LogLevel;

class BaseMessage {
  public:
    virtual ~BaseMessage() = default;
    // Protocol type id (see MessageTypes.h).
    virtual std::uint32_t type() const = 0;
    // The class name, for logs and documentation.
    virtual const char* typeName() const = 0;
    // Writes the members into out (which becomes an object), in declaration order.
    virtual void writeJson(ctk::json::JsonUnit& out) const = 0;
    // Reads the members from an object; missing members keep their values.
    virtual void readJson(const ctk::json::JsonUnit& in) = 0;
    // What readJson(in) would build and what writeJson would then write, as
    // upper bounds apart from what in's texts and numbers bring, worked out
    // without building either (see Fields.h).
    virtual fields::DecodeCost decodeCost(const ctk::json::JsonUnit& in) const = 0;
    virtual std::unique_ptr<BaseMessage> clone() const = 0;
    virtual bool equals(const BaseMessage& other) const = 0;
    // True for messages whose members carry secrets (passwords, tokens).
    virtual bool carriesSecrets() const { return false; }

    // The message's contents as a new JSON object.
    ctk::json::JsonUnit toJson() const {
        ctk::json::JsonUnit out;
        writeJson(out);
        return out;
    }

  protected:
    template <class Self, class V>
    static void visitBase(Self&, V&&) {}
};

// A request to the server, or a message sent to it without an answer.
class ArgMessage : public BaseMessage {};

// An acknowledgement: every one carries the server's verdict and error code,
// and for a refusal that ends by itself (a login lockout) the seconds to
// wait before asking again (0: none given). A peer that does not know
// retryAfter_ neither sends it nor reads it, so it stays 0 there.
class AckMessage : public BaseMessage {
  public:
    bool result_ = false;
    std::int32_t errorCode_ = 0;
    std::int32_t retryAfter_ = 0;

  protected:
    template <class Self, class V>
    static void visitBase(Self& self, V&& v) {
        v("result", self.result_);
        v("error_code", self.errorCode_);
        v("retry_after", self.retryAfter_);
    }
};

// A message the server sends on its own.
class NotifyMessage : public BaseMessage {};

// A message the server sends on its own whose id is in our own range (from
// 1000 up, where a NotifyMessage is the library's own, never on the wire).
class ServerPushMessage : public NotifyMessage {};

}  // namespace immessage
