// Presence and status commands: 0x06, 0x14, 0x15, 0x16, 0x3A, 0x48, 0x49, 0x4F.
//
// All but the linkage query are handed to the service without waiting: their
// response says only that the request was well formed and sent (result 0
// whatever the service answers). The server's answers (status lists, status
// changes) reach the host as notifications.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/fieldCodec.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/qalImCmd.h"
#include "immessage/Session.h"
#include "immessage/Settings.h"

namespace {
constexpr CommandRow kPresenceRowArray[] = {
    {0x06, "qal_im_notifyiminputting", &qalImCmd::notifyImInputting},
    {0x14, "qal_im_detectuserstatus", &qalImCmd::detectUserStatus},
    {0x15, "qal_im_subscribeuserstatus", &qalImCmd::subscribeUserStatus},
    {0x16, "qal_im_unsubscribeuserstatus", &qalImCmd::unsubscribeUserStatus},
    {0x3A, "qal_im_publishstatus", &qalImCmd::publishStatus},
    {0x48, "qal_im_set_linkage_status", &qalImCmd::setLinkageStatus},
    {0x49, "qal_im_get_linkage_status", &qalImCmd::getLinkageStatus},
    {0x4F, "qal_im_setdispatchmessage", &qalImCmd::setDispatchMessage},
};

// SubscribeStatus::subscribeType_ of the two subscription commands.
constexpr std::int32_t kSubscribe = 1;
constexpr std::int32_t kUnsubscribe = 2;

// Appends the "account" of every element of list (an array of objects), in
// array order, as the element's text. Elements whose text is empty (no
// "account", an empty one, or an element that is no object) are skipped; a
// list that is missing or no array adds nothing.
void collectAccounts(const ctk::json::JsonUnit& list, std::vector<std::string>& accounts) {
    const ctk::json::JsonArray elements = list.arrayValue();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::string account;
        elements.at(i).find("account") >> account;
        if (!account.empty()) accounts.push_back(std::move(account));
    }
}

// The shared body of subscribe and unsubscribe: no member is required.
void sendSubscription(Command& cmd, std::int32_t subscribeType) {
    immessage::SubscribeStatus subscription;
    subscription.subscribeType_ = subscribeType;
    collectAccounts(cmd.param("account_list"), subscription.accountList_);
    cmd.send(subscription);
    cmd.answer(0);
}

}  // namespace

extern const CommandRows kPresenceRows = kPresenceRowArray;

// code 0x06: tells a peer that the user is typing. "type" is checked before
// the emptiness of "account", so a request without "type" names "type".
void qalImCmd::notifyImInputting(Command& cmd) {
    immessage::IMInputNotify notice;
    if (!cmd.need(readString(cmd.param("account"), notice.account_), "account is null")) return;
    if (!cmd.need(readNumber(cmd.param("type"), notice.type_), "type is null")) return;
    if (!cmd.need(!notice.account_.empty(), "account is null")) return;
    cmd.send(notice);
    cmd.answer(0);
}

// code 0x14: a one-off status detection of the listed accounts; an empty
// list is sent as well.
void qalImCmd::detectUserStatus(Command& cmd) {
    immessage::DetectUserStatus detection;
    collectAccounts(cmd.param("account_list"), detection.accountList_);
    cmd.send(detection);
    cmd.answer(0);
}

void qalImCmd::subscribeUserStatus(Command& cmd) {
    sendSubscription(cmd, kSubscribe);
}

void qalImCmd::unsubscribeUserStatus(Command& cmd) {
    sendSubscription(cmd, kUnsubscribe);
}

// code 0x3A: publishes the user's own status; an empty "desc" is sent.
void qalImCmd::publishStatus(Command& cmd) {
    immessage::ChangeUserStatus change;
    if (!cmd.need(readNumber(cmd.param("status"), change.status_), "status is null")) return;
    if (!cmd.need(readString(cmd.param("desc"), change.desc_), "desc is null")) return;
    cmd.send(change);
    cmd.answer(0);
}

// code 0x48: "is_linkage" must be a number; a JSON boolean is refused.
void qalImCmd::setLinkageStatus(Command& cmd) {
    immessage::SetLinkageStatusArg arg;
    if (!cmd.need(readNumber(cmd.param("is_linkage"), arg.isLinkage_), "is_linkage is null"))
        return;
    cmd.send(arg);
    cmd.answer(0);
}

// code 0x49: waits for the server. "param"."is_linkage" is 1 only for an
// acknowledged value of exactly 1, and is written also after a refused or
// unanswered wait (from the acknowledgement as constructed).
void qalImCmd::getLinkageStatus(Command& cmd) {
    immessage::GetLinkageStatusArg arg;
    immessage::GetLinkageStatusAck ack;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["is_linkage"] << int(ack.isLinkage_ == 1);
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x4F: switches the service's message dispatch; "isdispatch" may be a
// boolean or a number (non-zero meaning true).
void qalImCmd::setDispatchMessage(Command& cmd) {
    immessage::DispatchMessageNotify notice;
    if (!cmd.need(readBool(cmd.param("isdispatch"), notice.isDispatch_), "isdispatch is null"))
        return;
    cmd.send(notice);
    cmd.answer(0);
}
