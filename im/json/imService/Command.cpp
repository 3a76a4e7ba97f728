#include "imService/Command.h"

#include "imService/commandTable.h"
#include "imService/errorReport.h"
#include "imService/hostOptions.h"
#include "imService/imService.h"
#include "immessage/BaseMessage.h"
#include "imservice/Service.h"

Command::Command(imService& engine, const ctk::json::JsonUnit& request, const CommandRow& row)
    : engine_(engine),
      request_(request),
      label_(row.label),
      reader_(request, request.find("param"), row.request, 0, row.label, this) {}

void Command::fail(const char* message) {
    _notifyError(label_, nullptr, message, 1);
    engine_._makeRetMsgWithReason(1, request_, label_, message);
}

bool Command::send(const immessage::BaseMessage& message) {
    reader_.requireAllTaken();
    return imservice::Send(message);
}

bool Command::sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                          int seconds) {
    reader_.requireAllTaken();
    const bool answered = imservice::SendAndWait(request, ack, seconds);
    if (answered && !ack.result_) {
        refusal_ = ServerRefusal{ack.errorCode_, ack.retryAfter_};
    } else {
        refusal_.reset();
    }
    return answered;
}

const ServerRefusal* Command::refusalToAnswer() const {
    return refusal_ && hostOptions().responseDetail() ? &*refusal_ : nullptr;
}

bool Command::sendAndWaitAccepted(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                                  int seconds) {
    // The order matters: ack.result_ is read only once an acknowledgement has arrived in time.
    return sendAndWait(request, ack, seconds) && ack.result_;
}

void Command::answer(int result) {
    reader_.requireAllTaken();
    engine_._makeRetMsg(result, request_, label_, refusalToAnswer());
}

void Command::answer(int result, const ctk::json::JsonUnit& param) {
    reader_.requireAllTaken();
    engine_._makeRetMsgWithParam(result, param, request_, label_, refusalToAnswer());
}

void Command::answerWithReason(int result, const char* reason) {
    reader_.requireAllTaken();
    engine_._makeRetMsgWithReason(result, request_, label_, reason);
}

void Command::answerAccepted(bool accepted, const char* idName, std::int64_t id) {
    ctk::json::JsonUnit param;
    // The two results run opposite ways: a refusal gives "result" 0 inside "param" but 1 for the
    // response itself. The id is written in both cases.
    param["result"] << int(accepted);
    if (idName != nullptr) param[idName] << int64ToString(id);
    answer(accepted ? 0 : 1, param);
}
