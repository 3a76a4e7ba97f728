// Pieces shared by the fixed-group and discussion-group commands.
#pragma once

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/Command.h"
#include "imService/CommandRequest.h"

// The answer of the commands whose acknowledgement carries a signed reason
// code (0x63, 0x64, 0x65): "param" {"result": 1 when accepted, else 0,
// "reason", "error_code"}, built from the acknowledgement also when the wait
// failed.
template <class Ack>
void answerWithReasonAndErrorCode(Command& cmd, bool accepted, const Ack& ack) {
    ctk::json::JsonUnit param;
    param["result"] << int(accepted);
    param["reason"] << int(ack.reason_);
    param["error_code"] << int(ack.errorCode_);
    cmd.answer(accepted ? 0 : 1, param);
}

// Setting a member's nickname in a fixed (0x64) or discussion (0x65) group:
// both values sit inside "param"."group_info"; without that object both
// reads fail.
inline constexpr RequestStep kGroupMemberNickNameRequest[] = {
    request::object("group_info"),
    request::text("group_id", "group id is null").within(),
    request::text("nick_name", "nick_name is null").within(),
};

template <class Arg, class Ack>
void setGroupMemberNickName(Command& cmd) {
    Arg arg;
    Ack ack;
    RequestReader groupInfo = cmd.object();
    if (!groupInfo.read(arg.groupID_)) return;
    if (!groupInfo.read(arg.nickName_)) return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    answerWithReasonAndErrorCode(cmd, accepted, ack);
}
