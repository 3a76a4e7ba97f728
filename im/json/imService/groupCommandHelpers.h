// Pieces shared by the fixed-group and discussion-group commands.
#pragma once

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/Command.h"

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
template <class Arg, class Ack>
void setGroupMemberNickName(Command& cmd) {
    Arg arg;
    Ack ack;
    const ctk::json::JsonUnit groupInfo = cmd.param("group_info");
    if (!cmd.need(readString(groupInfo.find("group_id"), arg.groupID_), "group id is null")) return;
    if (!cmd.need(readString(groupInfo.find("nick_name"), arg.nickName_), "nick_name is null"))
        return;
    const bool accepted = cmd.sendAndWaitAccepted(arg, ack);
    answerWithReasonAndErrorCode(cmd, accepted, ack);
}
