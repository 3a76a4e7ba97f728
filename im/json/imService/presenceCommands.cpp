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

using namespace request;

namespace {

// SubscribeStatus::subscribeType_ of the two subscription commands.
constexpr std::int32_t kSubscribe = 1;
constexpr std::int32_t kUnsubscribe = 2;

// The accounts of detectuserstatus, subscribeuserstatus and
// unsubscribeuserstatus, in array order; elements whose "account" gives an
// empty text (none, an empty one, an element that is no object) are
// skipped, and a list that is missing or no array adds nothing.
constexpr RequestStep kAccountListRequest[] = {
    list("account_list"),
    anyText("account").within(),
};

// The shared body of subscribe and unsubscribe: no member is required.
void sendSubscription(Command& cmd, std::int32_t subscribeType) {
    immessage::SubscribeStatus subscription;
    subscription.subscribeType_ = subscribeType;
    cmd.list().appendEach(subscription.accountList_);
    cmd.send(subscription);
    cmd.answer(0);
}

}  // namespace

// code 0x06: tells a peer that the user is typing. "type" is checked before
// the emptiness of "account", so a request without "type" names "type".
constexpr RequestStep kNotifyImInputtingRequest[] = {
    text("account", "account is null"),
    number("type", "type is null"),
    check("account is null", "an empty \"account\""),
};

void qalImCmd::notifyImInputting(Command& cmd) {
    immessage::IMInputNotify notice;
    if (!cmd.read(notice.account_)) return;
    if (!cmd.read(notice.type_)) return;
    if (!cmd.check(!notice.account_.empty())) return;
    cmd.send(notice);
    cmd.answer(0);
}

// code 0x14: a one-off status detection of the listed accounts; an empty
// list is sent as well.
void qalImCmd::detectUserStatus(Command& cmd) {
    immessage::DetectUserStatus detection;
    cmd.list().appendEach(detection.accountList_);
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
constexpr RequestStep kPublishStatusRequest[] = {
    number("status", "status is null"),
    text("desc", "desc is null"),
};

void qalImCmd::publishStatus(Command& cmd) {
    immessage::ChangeUserStatus change;
    if (!cmd.read(change.status_)) return;
    if (!cmd.read(change.desc_)) return;
    cmd.send(change);
    cmd.answer(0);
}

// code 0x48: "is_linkage" must be a number; a JSON boolean is refused.
constexpr RequestStep kSetLinkageStatusRequest[] = {
    number("is_linkage", "is_linkage is null"),
};

void qalImCmd::setLinkageStatus(Command& cmd) {
    immessage::SetLinkageStatusArg arg;
    if (!cmd.read(arg.isLinkage_)) return;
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
constexpr RequestStep kSetDispatchMessageRequest[] = {
    flag("isdispatch", "isdispatch is null"),
};

void qalImCmd::setDispatchMessage(Command& cmd) {
    immessage::DispatchMessageNotify notice;
    if (!cmd.read(notice.isDispatch_)) return;
    cmd.send(notice);
    cmd.answer(0);
}

namespace {

constexpr CommandRow kPresenceRowArray[] = {
    {0x06, "qal_im_notifyiminputting", &qalImCmd::notifyImInputting, kNotifyImInputtingRequest},
    {0x14, "qal_im_detectuserstatus", &qalImCmd::detectUserStatus, kAccountListRequest},
    {0x15, "qal_im_subscribeuserstatus", &qalImCmd::subscribeUserStatus, kAccountListRequest},
    {0x16, "qal_im_unsubscribeuserstatus", &qalImCmd::unsubscribeUserStatus, kAccountListRequest},
    {0x3A, "qal_im_publishstatus", &qalImCmd::publishStatus, kPublishStatusRequest},
    {0x48, "qal_im_set_linkage_status", &qalImCmd::setLinkageStatus, kSetLinkageStatusRequest},
    {0x49, "qal_im_get_linkage_status", &qalImCmd::getLinkageStatus},
    {0x4F, "qal_im_setdispatchmessage", &qalImCmd::setDispatchMessage, kSetDispatchMessageRequest},
};

}  // namespace

extern const CommandRows kPresenceRows = kPresenceRowArray;
