// Command: the shared shape of every command handler.
//
// The dispatcher builds a Command from the request and the command's table
// row (code, label, handler) and hands it to the handler, so a handler reads
// like the table it implements: the reads and checks in the table's order,
// one line each, then the send, then the response.
//
//   // row {0x0B, "qal_im_addusergroup", &qalImCmd::addUserGroup}
//   void qalImCmd::addUserGroup(Command& cmd) {
//       immessage::AddUserGroupArg arg;
//       immessage::AddUserGroupAck ack;
//       if (!cmd.need(readString(cmd.param("name"), arg.name_), "name is null")) return;
//       if (!cmd.need(readNumber(cmd.param("index"), arg.index_), "index is null")) return;
//       const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
//       cmd.answerAccepted(accepted, "id", ack.id_);   // {"result": 1, "id": "42"}
//   }
//
// What each piece does:
//   param(name)      the member name of the request's "param" object; a null
//                    unit when "param" or the member is missing (every field
//                    reader treats a null unit as absent).
//   need(ok, msg)    true when ok. Otherwise the failed-check pattern: an error
//                    report (source = label, no detail, message msg, flag 1),
//                    then the response {"result": 1, "reason": msg}; returns
//                    false and the handler returns at once.
//   fail(msg)        the same pattern unconditionally (a check that is not a
//                    read, e.g. "server ip is too long").
//   send(msg)        imservice::Send, true when accepted.
//   sendAndWait(arg, ack, seconds = 30)
//                    imservice::SendAndWait; true when the acknowledgement
//                    arrived in time (look at ack.result_ for the verdict).
//   sendAndWaitAccepted(arg, ack, seconds = 30)
//                    the same, true only when the acknowledgement arrived in
//                    time and the server accepted the request (ack.result_).
//   answer(result)             response without "param" (_makeRetMsg)
//   answer(result, param)      response with a copy of param (_makeRetMsgWithParam)
//   answerWithReason(result, reason)   response with "reason" (_makeRetMsgWithReason)
//   answerAccepted(accepted, idName = nullptr, id = 0)
//                    result 0 when accepted, else 1, with "param"
//                    {"result": 1 when accepted, else 0} and, when idName is
//                    given, the member idName holding id as decimal text.
//
// appendTexts(array, key, list) appends the text member key of each element
// of the JSON array to list, in order; elements without a non-empty text
// there are skipped, and a unit that is no array adds nothing.
//
// Response "description" is the request's own non-empty "description", else
// the row's label. With the response detail on (ImSetResponseDetail), a
// response after a wait the server answered with a refusal (result_ false)
// also carries the acknowledgement's error code and wait (envelopeText.h);
// the last wait of the handler decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/envelopeText.h"

class imService;

namespace immessage {
class BaseMessage;
class AckMessage;
}  // namespace immessage

struct CommandRow;

class Command {
  public:
    static constexpr int kDefaultWaitSeconds = 30;

    // The request of row's command; the three outlive the Command.
    Command(imService& engine, const ctk::json::JsonUnit& request, const CommandRow& row);

    const char* label() const { return label_; }

    ctk::json::JsonUnit param(std::string_view name) const;
    // A member of "param" that holds a secret (a password, a device token):
    // the request's parsed form is wiped when it is released.
    ctk::json::JsonUnit secretParam(std::string_view name) const;

    bool need(bool ok, const char* message);
    void fail(const char* message);

    bool send(const immessage::BaseMessage& message);
    bool sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                     int seconds = kDefaultWaitSeconds);
    bool sendAndWaitAccepted(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                             int seconds = kDefaultWaitSeconds);

    void answer(int result);
    void answer(int result, const ctk::json::JsonUnit& param);
    void answerWithReason(int result, const char* reason);
    void answerAccepted(bool accepted, const char* idName = nullptr, std::int64_t id = 0);

  private:
    // The refusal to write into the response, or null.
    const ServerRefusal* refusalToAnswer() const;

    imService& engine_;
    const ctk::json::JsonUnit& request_;
    const char* label_;
    std::optional<ServerRefusal> refusal_;  // the last wait's, when the server refused
};

void appendTexts(const ctk::json::JsonUnit& array, const char* key, std::vector<std::string>& list);
