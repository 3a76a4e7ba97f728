// Command: the shared shape of every command handler.
//
// The dispatcher builds a Command from the request and the command's table
// row (code, label, handler, request declaration) and hands it to the
// handler, so a handler reads like the table it implements: the reads and
// checks its declaration lists, one line each, then the send, then the
// response.
//
//   // code 0x0B
//   constexpr RequestStep kAddUserGroupRequest[] = {
//       text("name", "name is null"),
//       number("index", "index is null"),
//   };
//
//   void qalImCmd::addUserGroup(Command& cmd) {
//       immessage::AddUserGroupArg arg;
//       immessage::AddUserGroupAck ack;
//       if (!cmd.read(arg.name_)) return;
//       if (!cmd.read(arg.index_)) return;
//       const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
//       cmd.answerAccepted(accepted, "id", ack.id_);   // {"result": 1, "id": "42"}
//   }
//
// What each piece does:
//   read(target), check(ok), object(), list()
//                    take the next step of the row's declaration
//                    (CommandRequest.h). A required member that is missing or
//                    of another type, or a check that is not ok, fails the
//                    request: an error report (source = label, no detail, the
//                    step's reason, flag 1), then the response {"result": 1,
//                    "reason": reason}; false is returned and the handler
//                    returns at once.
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
// A send or an answer before every step of the declaration was taken throws
// (the handler strayed from its declaration).
//
// Response "description" is the request's own non-empty "description", else
// the row's label. With the response detail on (ImSetResponseDetail), a
// response after a wait the server answered with a refusal (result_ false)
// also carries the acknowledgement's error code and wait (envelopeText.h);
// the last wait of the handler decides.
#pragma once

#include <cstdint>
#include <optional>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/CommandRequest.h"
#include "imService/envelopeText.h"

class imService;

namespace immessage {
class BaseMessage;
class AckMessage;
}  // namespace immessage

struct CommandRow;

class Command : private RequestReader::Failure {
  public:
    static constexpr int kDefaultWaitSeconds = 30;

    // The request of row's command; the three outlive the Command.
    Command(imService& engine, const ctk::json::JsonUnit& request, const CommandRow& row);

    const char* label() const { return label_; }

    // The request's "param" read through the row's declaration, a step at a
    // time (CommandRequest.h).
    template <class T>
    bool read(T& target) {
        return reader_.read(target);
    }
    bool check(bool ok) { return reader_.check(ok); }
    RequestReader object() { return reader_.object(); }
    RequestList list() { return reader_.list(); }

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
    // A failed step: the error report, then the answer with its reason.
    void fail(const char* reason) override;
    // The refusal to write into the response, or null.
    const ServerRefusal* refusalToAnswer() const;

    imService& engine_;
    const ctk::json::JsonUnit& request_;
    const char* label_;
    RequestReader reader_;
    std::optional<ServerRefusal> refusal_;  // the last wait's, when the server refused
};
