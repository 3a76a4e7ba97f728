// Connection commands: 0x03 setserveraddress, 0x04 login (refused), 0x05
// logout, 0x54 sendheartbeat, 0x58 kick_out, 0x59 get_service_utc_time, and
// the forced logout 0x62, which the import path runs in the host's thread.
#include <cstring>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/Command.h"
#include "imService/MsgQueues.h"
#include "imService/commandTable.h"
#include "imService/connectExchange.h"
#include "imService/qalImCmd.h"
#include "imService/serviceControl.h"
#include "immessage/Session.h"
#include "imservice/Service.h"
#include "notify/heartbeat.h"
#include "platform/safeString.h"

using namespace request;

// code 0x03: reads the server and proxy description, turns names into dotted
// quads and runs the connect exchange with the stored connection settings.
// A refused or unanswered connect is result 1 without a reason.
constexpr RequestStep kSetServerAddressRequest[] = {
    text("ip", "server ip is null"),
    check("server ip is too long", "an \"ip\" of more than 1024 bytes"),
    number("port", "get server port error"),
    text("proxy_ip"),
    number("proxy_port"),
    text("proxy_username"),
    text("proxy_pwd").secret(),
    check("Server DNS Resolve is failed", "\"ip\" names no IPv4 address"),
    check("Proxy DNS Resolve is failed", "\"proxy_ip\" names no IPv4 address"),
};

void qalImCmd::setServerAddress(Command& cmd) {
    immessage::ConnectArg arg;
    if (!cmd.read(arg.serverIp_)) return;
    if (!cmd.check(arg.serverIp_.size() <= kMaxServerAddressLength)) return;
    if (!cmd.read(arg.serverPort_)) return;
    cmd.read(arg.proxyIp_);
    cmd.read(arg.proxyPort_);
    cmd.read(arg.proxyUsername_);
    cmd.read(arg.proxyPwd_);
    arg.proxyAuth_ = !arg.proxyUsername_.empty();
    // The proxy is resolved even when it already is a dotted quad.
    if (!cmd.check(resolveServerAddress(arg.serverIp_))) return;
    if (!cmd.check(arg.proxyIp_.empty() ||
                   resolveToDottedQuad(arg.proxyIp_.c_str(), arg.proxyIp_))) {
        return;
    }
    std::uint64_t link = 0;
    const int result = connectExchange(arg, connectionSettings(), &link);
    connection_.connectEnded(result, arg, link);
    cmd.answer(result);
}

// code 0x04: logging in is only possible through ImLogin.
constexpr RequestStep kLoginRequest[] = {
    check("no more support json interface to login", "always: log in with ImLogin"),
};

void qalImCmd::login(Command& cmd) {
    cmd.check(false);
}

// code 0x05: tells the server the session ends; the heartbeat timer is left
// to the forced logout and the logout notification.
void qalImCmd::logout(Command& cmd) {
    sendLogout();
    cmd.answer(0);
}

// code 0x54: one heartbeat on request, independent of the periodic one.
void qalImCmd::sendHeartbeat(Command& cmd) {
    cmd.send(immessage::Heartbeat{});
    cmd.answer(0);
}

void qalImCmd::kickOut(Command& cmd) {
    sendKickOut();
    cmd.answer(0);
}

// code 0x59: "param" is written from the acknowledgement also when the wait
// failed; its "result" is 1 when the server answered with success.
void qalImCmd::getServiceUtcTime(Command& cmd) {
    immessage::GetCurrentUtcTimeArg arg;
    immessage::GetCurrentUtcTimeAck ack;
    const bool ok = cmd.sendAndWaitAccepted(arg, ack);
    ctk::json::JsonUnit param;
    param["result"] << int(ack.result_);
    param["utc_time"] << ack.utcTime_;
    cmd.answer(ok ? 0 : 1, param);
}

// code 0x62: overtakes every request still queued. Each is answered with
// result 1 without being run, then the heartbeat stops, every message still
// waiting to be sent is cancelled, and the forced logout answers result 0.
// Runs in the host's thread while the worker may take from the same queue;
// the queue hands each text to exactly one of them.
void qalImCmd::logoutForce(Command& cmd) {
    forceLogout();
    cmd.answer(0);
}

void qalImCmd::forceLogout() {
    char* text = nullptr;
    while (queues().popInbound(&text)) {
        if (text[0] != '\0') _makeRetMsgAndSend(1, text);
        // Request texts are wiped once used, like the worker does.
        const std::size_t length = std::strlen(text);
        qal::memset_s(text, length, 0, length);
        releaseQueuedText(text);
        text = nullptr;
    }
    stopHeartbeat();
    cancelAllSending();
    connection_.sessionEnded();
}

void qalImCmd::sendLogout() {
    connection_.sessionEnded();
    (void)imservice::Send(immessage::LogoutArg{});
}

void qalImCmd::sendKickOut() {
    connection_.sessionEnded();
    (void)imservice::Send(immessage::KickoutNotify{});
}

namespace {

constexpr CommandRow kConnectionRowArray[] = {
    {0x03, "qal_im_setserveraddress", &qalImCmd::setServerAddress, kSetServerAddressRequest},
    {0x04, "qal_im_login", &qalImCmd::login, kLoginRequest},
    {0x05, "qal_im_logout", &qalImCmd::logout},
    {0x54, "qal_im_sendheartbeat", &qalImCmd::sendHeartbeat},
    {0x58, "qal_im_kick_out", &qalImCmd::kickOut},
    {0x59, "qal_im_get_service_utc_time", &qalImCmd::getServiceUtcTime},
};

}  // namespace

extern const CommandRows kConnectionRows = kConnectionRowArray;
extern const CommandRow kForcedLogoutRow = {0x62, "qal_im_logout_force", &qalImCmd::logoutForce};
