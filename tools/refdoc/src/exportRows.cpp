#include "exportRows.h"

namespace refdoc {
namespace {

const ExportRow kRows[] = {
    {{"ImInit", "ImUnInit"},
     "ImInit() / ImUnInit()",
     "start the engine, its worker thread and the message service; stop them (the worker "
     "destroys the engine and whatever is still queued)",
     "any host thread, alone: no other export may run at the same time, and none may start "
     "once ImUnInit has begun until it has returned"},
    {{"IMServiceStartup", "ServiceStartup", "IMServiceShutDown", "ServiceShutDown"},
     "IMServiceStartup() / IMServiceShutDown()",
     "the engine and its worker thread alone, without the message service (ImInit and "
     "ImUnInit include them)",
     "as ImInit and ImUnInit: alone"},
    {{"ImSetLogParams"},
     "ImSetLogParams(path, level, max_kb, files)",
     "the message service's log; works with or without an engine",
     "any host thread, not while start-up or shut-down runs"},
    {{"ImSetLogCallback"},
     "ImSetLogCallback(callback, context, level, mode)",
     "an addition to the 30 exports: every log line at or above level (`QAL_IM_LOG_*`) to the "
     "host's callback, instead of the log file (`QAL_IM_LOG_CALLBACK_ONLY`) or as well "
     "(`QAL_IM_LOG_CALLBACK_AND_FILE`); the same lines as the file, secrets never among them; "
     "null or `QAL_IM_LOG_OFF` removes it",
     "any host thread, not from inside the callback; the callback runs on whichever thread "
     "logs and must not call the library"},
    {{"ImGetVersion"},
     "ImGetVersion()",
     "an addition to the 30 exports: the library's version text, \"major.minor.patch\" "
     "(compare with the header's `QAL_IM_JSON_VERSION`); static, never freed",
     "any thread at any time, with or without an engine"},
    {{"ImConnectToServer"},
     "ImConnectToServer(address, port, net_access_mode, proxy, tls, ciphers, count)",
     "connect; 0: the connection is open (TCP, and TLS in network access modes 1 and 2), 1: "
     "it is not (see [connection](connection.md)). The server is asked nothing before the "
     "login, so a plain connect to a server that speaks only TLS returns 0 and the login then "
     "fails at once: `ImLogin` 1, `ack->result` 0 and an `IM_E_EVENT_IM_ERROR_NOTIFY` with "
     "\"message\" \"errorCode_:0, loginResult:0 \" (no answer came); connect again with "
     "network access mode 1",
     "any host thread; blocks during name resolution and up to 30 s in the exchange. Its "
     "settings and those of commands 0x4E, 0x5C and 0x5D on the worker replace each other "
     "whole"},
    {{"ImLogin"},
     "ImLogin(param, ack)",
     "log in; 0 logged in (starts the 30 s heartbeat), 1 failed. A failed login's reason is "
     "an `IM_E_EVENT_IM_ERROR_NOTIFY` on the queue: for a parameter refused before anything is "
     "sent, \"source\" \"qal_im_login\" and the check's text (the `ack` is left as it was); "
     "otherwise \"source\" the server's error source, \"detail\" its error code and "
     "\"message\" \"errorCode_:N, loginResult:M \" followed by the server's text",
     "any host thread; blocks up to waitSeconds (0: 30 s)"},
    {{"ImFreeAck"},
     "ImFreeAck(ack)",
     "release `ack->items`",
     "the thread that owns the structure, once per ImLogin"},
    {{"ImLogout"},
     "ImLogout()",
     "answer queued requests with result 1, stop the heartbeat, cancel sending, send the "
     "logout",
     "any host thread; runs in it, alongside the worker thread"},
    {{"ImKickOut"},
     "ImKickOut()",
     "end the session from this side",
     "any host thread; runs in it, alongside the worker thread"},
    {{"IMRecvMsgImport", "RecvMsgImport"},
     "IMRecvMsgImport(text, length)",
     "hand in a JSON request; the buffer is wiped (command 98 runs at once in the caller's "
     "thread)",
     "one host thread at a time: the inbound queue has a single producer"},
    {{"IMSendCmd", "ProcessRecvMsg"},
     "IMSendCmd(text)",
     "run one request synchronously in the caller's thread",
     "any host thread, alongside the worker thread and each other"},
    {{"IMSendMsgExport", "SendMsgExport"},
     "IMSendMsgExport(&text)",
     "take the oldest response or notification, or false",
     "one host thread at a time, the collector (it may be another than the one handing "
     "requests in)"},
    {{"IMWaitMsgExport"},
     "IMWaitMsgExport(&text, timeoutMs)",
     "an addition to the 30 exports: as `IMSendMsgExport`, but waits up to timeoutMs for a "
     "text instead of returning false at once, so a host needs no polling loop",
     "the collector, as IMSendMsgExport; ImUnInit must not run while it waits"},
    {{"ImSetConnectionCallback"},
     "ImSetConnectionCallback(callback, context)",
     "an addition to the 30 exports: the connection's states (`QAL_IM_CONNECTION_CONNECTED`, "
     "`_LOST`, `_RECONNECTING`, `_RESTORED`) with a short text of their cause, as they happen "
     "(see [connection](connection.md)); null removes it and waits for a call in progress",
     "any thread, with or without an engine, also from inside the callback; the callback runs "
     "on a thread of the library holding none of its locks and may call every export but the "
     "start-up and shut-down ones"},
    {{"ImSetReconnect"},
     "ImSetReconnect(enabled, max_delay_ms)",
     "an addition to the 30 exports: 1 makes a connection lost while logged in again (delays "
     "doubling from 1 s up to max_delay_ms, the session's token, the heartbeat restarted), "
     "never after a logout, a kick-out or a refused login; turn it on before connecting",
     "any thread, with or without an engine"},
    {{"ImSetResponseDetail"},
     "ImSetResponseDetail(enabled)",
     "an addition to the 30 exports: 1 adds the server's \"error_code\" (and its wait as "
     "\"retry_after\", when it gave one) to the response of a request the server refused, "
     "after \"result\"; 0, as at load, leaves every response as it is",
     "any thread at any time, with or without an engine"},
    {{"IMFreeExportMsg", "FreeExportMsg"},
     "IMFreeExportMsg(text)",
     "release a text taken with either of them",
     "any thread, once per text"},
    {{"RegisterKickOutCallback", "RegisterHeartBeatCallback", "RegisterLogoutCallback",
      "RegisterTlsConnectCallback", "RegisterMulitDeviceOptCallback",
      "RegisterGeneralNotifyCallback"},
     "Register...Callback(fn)",
     "the six callbacks of [the events](events.md); ignored while no engine exists",
     "any host thread between ImInit and ImUnInit; the callbacks themselves run on the "
     "library's threads: a host must not assume its own"},
    {{"qal_im_base64_encode", "qal_im_base64_decode", "qal_im_gzlib_comp", "qal_im_gzlib_uncomp"},
     "qal_im_base64_encode/decode, qal_im_gzlib_comp/uncomp",
     "encoding helpers on the caller's buffers",
     "any thread at any time, with or without an engine"},
};

}  // namespace

std::span<const ExportRow> exportRows() {
    return kRows;
}

}  // namespace refdoc
