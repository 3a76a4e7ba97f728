// Session messages: connect, login, logout, heartbeat, kick-out, dispatch switch,
// cancel of pending sends, the server's clock, and the error report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/Declare.h"
#include "immessage/MessageTypes.h"

namespace immessage {

// One item of a login acknowledgement.
#define IM_MEMBERS_LoginAckItem(M)                                           \
    M(std::int32_t, valueC_, "value_c")                                      \
    M(std::int32_t, valueD_,                                                 \
      "value_d") /* passed on by the service; the engine does not read it */ \
    M(std::int32_t, valueA_, "value_a")                                      \
    M(std::int32_t, valueB_, "value_b")
IM_RECORD(LoginAckItem, IM_MEMBERS_LoginAckItem)

// Opens the connection; carries the client key's password and the proxy password.
#define IM_MEMBERS_ConnectArg(M)                            \
    M(std::string, serverIp_, "server_ip")                  \
    M(std::uint16_t, serverPort_, "server_port")            \
    M(std::int32_t, netAccessMode_, "net_access_mode")      \
    M(bool, connectOption_, "connect_option")               \
    M(std::int32_t, tlsVersion_, "tls_version")             \
    M(std::int32_t, tlsVerifyMode_, "tls_verify_mode")      \
    M(std::string, rootCertPath_, "root_cert_path")         \
    M(std::string, clientCertPath_, "client_cert_path")     \
    M(std::string, clientKeyPath_, "client_key_path")       \
    M(std::string, clientPrivkeyPwd_, "client_privkey_pwd") \
    M(std::string, proxyIp_, "proxy_ip")                    \
    M(std::uint16_t, proxyPort_, "proxy_port")              \
    M(bool, proxyAuth_, "proxy_auth")                       \
    M(std::string, proxyUsername_, "proxy_username")        \
    M(std::string, proxyPwd_, "proxy_pwd")                  \
    M(std::vector<std::int32_t>, cipherList_, "cipher_list")
IM_SECRET_MESSAGE(ConnectArg, ArgMessage, msgtype::ConnectArg, IM_MEMBERS_ConnectArg)

// Filled by the client's own message service, never sent: link_ numbers the
// connection the connect opened (0 when it failed), as the service's reports
// of a lost connection name it.
#define IM_MEMBERS_ConnectAck(M) M(std::uint64_t, link_, "link")
IM_MESSAGE(ConnectAck, AckMessage, msgtype::ConnectAck, IM_MEMBERS_ConnectAck)

// Logs in; carries the password and the token.
#define IM_MEMBERS_LoginArg(M)                     \
    M(std::string, account_, "account")            \
    M(std::string, password_, "password")          \
    M(std::int32_t, authType_, "auth_type")        \
    M(std::string, loginTextA_, "login_text_a")    \
    M(std::string, version_, "version")            \
    M(std::string, loginTextB_, "login_text_b")    \
    M(std::string, ticket_, "ticket")              \
    M(std::string, token_, "token")                \
    M(std::string, loginTextC_, "login_text_c")    \
    M(std::int32_t, loginValueA_, "login_value_a") \
    M(bool, loginSwitchA_, "login_switch_a")       \
    M(std::string, loginTextD_, "login_text_d")    \
    M(bool, loginSwitchB_, "login_switch_b")       \
    M(bool, loginSwitchC_, "login_switch_c")       \
    M(std::string, loginTextE_, "login_text_e")
IM_SECRET_MESSAGE(LoginArg, ArgMessage, msgtype::LoginArg, IM_MEMBERS_LoginArg)

#define IM_MEMBERS_LoginAck(M)                           \
    M(std::int32_t, loginResult_, "login_result")        \
    M(std::string, ackTextA_, "ack_text_a")              \
    M(std::int32_t, ackValueA_, "ack_value_a")           \
    M(std::int32_t, ackValueB_, "ack_value_b")           \
    M(std::int32_t, ackValueC_, "ack_value_c")           \
    M(std::string, ackTextB_, "ack_text_b")              \
    M(std::string, ackTextC_, "ack_text_c")              \
    M(std::string, ackTextD_, "ack_text_d")              \
    M(std::vector<LoginAckItem>, ackItems_, "ack_items") \
    M(std::int64_t, ackValueD_, "ack_value_d")           \
    M(std::int32_t, ackValueE_, "ack_value_e")           \
    M(std::int32_t, ackValueF_, "ack_value_f")           \
    M(std::string, ackTextE_, "ack_text_e")              \
    M(std::string, ackTextF_, "ack_text_f")              \
    M(std::string, errorSource_, "error_source")         \
    M(std::string, errorText_, "error_text")
IM_SECRET_MESSAGE(LoginAck, AckMessage, msgtype::LoginAck, IM_MEMBERS_LoginAck)

IM_MESSAGE(LogoutArg, ArgMessage, msgtype::LogoutArg, IM_NO_MEMBERS)

IM_MESSAGE(Heartbeat, ArgMessage, msgtype::Heartbeat, IM_NO_MEMBERS)

// Kick-out: sent by the client (ImKickOut) and pushed by the server when the session is ended
// elsewhere.
#define IM_MEMBERS_KickoutNotify(M)                                                        \
    M(std::int32_t, reason_, "reason") /* why the session ended, as the server gives it */ \
    M(std::string, desc_, "desc")      /* a text describing the reason */
IM_MESSAGE(KickoutNotify, ArgMessage, msgtype::KickoutNotify, IM_MEMBERS_KickoutNotify)

// Switches the service's message dispatch on or off.
#define IM_MEMBERS_DispatchMessageNotify(M) M(bool, isDispatch_, "is_dispatch")
IM_MESSAGE(DispatchMessageNotify, ArgMessage, msgtype::DispatchMessageNotify,
           IM_MEMBERS_DispatchMessageNotify)

// Cancels every message still waiting to be sent.
IM_MESSAGE(CancelAllSendingMessage, ArgMessage, msgtype::CancelAllSendingMessage, IM_NO_MEMBERS)

IM_MESSAGE(GetCurrentUtcTimeArg, ArgMessage, msgtype::GetCurrentUtcTimeArg, IM_NO_MEMBERS)

#define IM_MEMBERS_GetCurrentUtcTimeAck(M) M(std::int64_t, utcTime_, "utc_time")
IM_MESSAGE(GetCurrentUtcTimeAck, AckMessage, msgtype::GetCurrentUtcTimeAck,
           IM_MEMBERS_GetCurrentUtcTimeAck)

// An error report; built by the library itself, never sent to the server.
#define IM_MEMBERS_ErrorNotify(M)       \
    M(std::string, source_, "source")   \
    M(std::string, detail_, "detail")   \
    M(std::string, message_, "message") \
    M(bool, flag_, "flag")
IM_MESSAGE(ErrorNotify, NotifyMessage, msgtype::ErrorNotify, IM_MEMBERS_ErrorNotify)

}  // namespace immessage
