/*
 * qal_im_json: the host's interface to the instant-messaging library.
 *
 * The one public header. It compiles as C (C99 or later) and as C++, and
 * declares every exported function by its plain, unmangled name, the host
 * callback types and the fixed binary structures of the direct interface.
 *
 * Usage in outline:
 *   ImInit();                                  engine, worker thread, service
 *   RegisterKickOutCallback(onKickOut);        optional callbacks
 *   IMRecvMsgImport(request, len);             JSON request in (buffer wiped)
 *   while (IMSendMsgExport(&text)) {           responses and notifications out
 *       handle(text);
 *       IMFreeExportMsg(text);
 *   }
 *   ImUnInit();
 *
 * Start-up and shut-down exports (IMServiceStartup, IMServiceShutDown, ImInit,
 * ImUnInit) must not run concurrently with any other export. Texts handed to
 * callbacks are valid only during the call. All structures below are a binary
 * interface: little-endian integers, zero-terminated texts in fixed fields.
 */
#ifndef QAL_IM_JSON_H
#define QAL_IM_JSON_H

/* ---- Version ------------------------------------------------------------ */

/* The version of this header. The library's own is ImGetVersion(); a host
 * built against major version N runs with any library of major version N
 * (the shared object's name carries it: libqal_im_json.so.N). */
#define QAL_IM_JSON_VERSION_MAJOR 1
#define QAL_IM_JSON_VERSION_MINOR 0
#define QAL_IM_JSON_VERSION_PATCH 0
#define QAL_IM_JSON_VERSION "1.0.0"
/* One number for comparisons: major * 10000 + minor * 100 + patch. */
#define QAL_IM_JSON_VERSION_NUMBER                                         \
    (QAL_IM_JSON_VERSION_MAJOR * 10000 + QAL_IM_JSON_VERSION_MINOR * 100 + \
     QAL_IM_JSON_VERSION_PATCH)

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* ---- Export and layout macros ----------------------------------------- */

#ifdef __cplusplus
#define QAL_IM_EXTERN_C extern "C"
#else
#define QAL_IM_EXTERN_C
#endif

#if defined(_WIN32)
#if defined(QAL_IM_JSON_BUILD)
#define QAL_IM_API QAL_IM_EXTERN_C __declspec(dllexport)
#else
#define QAL_IM_API QAL_IM_EXTERN_C __declspec(dllimport)
#endif
#else
#define QAL_IM_API QAL_IM_EXTERN_C __attribute__((visibility("default")))
#endif

/* The alignment spelling is the compiler's, not the platform's: MinGW's GCC
 * builds Windows code but takes only the attribute form. */
#if defined(_MSC_VER)
#define QAL_IM_ALIGN8 __declspec(align(8))
#else
#define QAL_IM_ALIGN8 __attribute__((aligned(8)))
#endif

#if defined(__cplusplus)
#define QAL_IM_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QAL_IM_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define QAL_IM_STATIC_ASSERT(cond, name) typedef char qal_im_assert_##name[(cond) ? 1 : -1]
#endif

/* ---- Host callbacks ----------------------------------------------------- */

/* Event "IM_E_EVENT_IM_KICKOUT_NOTIFY": the account was signed in elsewhere. */
typedef void (*ImKickOutCallback)(void);
/* Event "IM_E_EVENT_IM_HEARTBEAT_NOTIFY": the server answered a heartbeat. */
typedef void (*ImHeartBeatCallback)(void);
/* Event "IM_E_EVENT_IM_LOGOUT_NOTIFY": the server ended the session. */
typedef void (*ImLogoutCallback)(void);
/* Event "IM_E_EVENT_IM_TLSSTATE_NOTIFY": the TLS state (a 16-bit value). */
typedef void (*ImTlsConnectCallback)(int tlsState);
/* Event "IM_E_EVENT_IM_MULTIDEVICE_NOTIFY": members 1, 2, 4, 5, 6 and 7 of
 * the multi-device notification, in that order. */
typedef void (*ImMultiDeviceOptCallback)(const char* text1, int value2, int value4, int value5,
                                         int value6, const char* text7);
/* Event "IM_E_EVENT_IM_GENERAL_NOTIFY": the three members of the general
 * notification. */
typedef void (*ImGeneralNotifyCallback)(const char* text1, int value2, const char* text3);

/* ---- Direct-interface structures --------------------------------------- */

/* TLS settings for ImConnectToServer (2056 bytes). */
typedef struct ImTlsConfig {
    int32_t tlsVersion;
    int32_t tlsVerifyMode;
    char rootCertPath[512];
    char clientCertPath[512];
    char clientKeyPath[512];
    char clientPrivkeyPwd[512];
} ImTlsConfig;

/* Proxy settings for ImConnectToServer; proxyIp and proxyAuth are written
 * back (resolved dotted quad; 1 when proxyUsername is non-empty).
 * proxyPwd is read as a zero-terminated text bounded by its 256 bytes. */
typedef struct ImProxyConfig {
    char proxyIp[1024];
    uint16_t proxyPort;
    uint8_t proxyAuth;
    uint8_t reserved;
    char proxyUsername[32];
    char proxyPwd[256];
} ImProxyConfig;

/* Input of ImLogin. authType: 1 account and password, 3 external ticket,
 * 4 account and token (Base64), anything else neither. waitSeconds 0 means 30.
 * loginTextE is read as a zero-terminated text bounded by its 1024 bytes. */
typedef struct ImLoginParam {
    char account[129];
    char password[512];
    char version[100];
    char reserved[3];
    int32_t authType;
    char loginTextA[32];
    char loginTextB[32];
    char ticket[1024];
    char token[1024];
    int32_t loginValueA;
    char loginTextC[1024];
    int32_t loginSwitchA;
    char loginTextD[1024];
    int32_t loginSwitchB;
    int32_t loginSwitchC;
    int32_t waitSeconds;
    char loginTextE[1024];
} ImLoginParam;

/* One element of ImLoginAckInfo.items (16 bytes). */
typedef struct ImLoginAckItem {
    int32_t itemValueA;
    int32_t itemValueB;
    int32_t itemValueC;
    int32_t reserved;
} ImLoginAckItem;

/* Output of ImLogin (4288 bytes in 32-bit builds, 4296 in 64-bit builds,
 * where the items pointer widens). The host releases items with ImFreeAck. */
typedef struct ImLoginAckInfo {
    int32_t result;
    int32_t loginResult;
    int32_t ackValueB;
    int32_t ackValueC;
    char ackTextA[1024];
    int32_t ackValueA;
    char ackTextB[1024];
    char ackTextC[15];
    char ackTextD[129];
    char reserved[4];
    QAL_IM_ALIGN8 int64_t ackValueD;
    int32_t ackValueE;
    ImLoginAckItem* items;
    uint32_t itemCount;
    int32_t ackValueF;
    char ackTextE[1024];
    char ackTextF[1024];
} ImLoginAckInfo;

QAL_IM_STATIC_ASSERT(sizeof(ImTlsConfig) == 2056, tls_size);
QAL_IM_STATIC_ASSERT(offsetof(ImTlsConfig, rootCertPath) == 8, tls_root);
QAL_IM_STATIC_ASSERT(offsetof(ImTlsConfig, clientCertPath) == 520, tls_cert);
QAL_IM_STATIC_ASSERT(offsetof(ImTlsConfig, clientKeyPath) == 1032, tls_key);
QAL_IM_STATIC_ASSERT(offsetof(ImTlsConfig, clientPrivkeyPwd) == 1544, tls_pwd);

QAL_IM_STATIC_ASSERT(offsetof(ImProxyConfig, proxyPort) == 1024, proxy_port);
QAL_IM_STATIC_ASSERT(offsetof(ImProxyConfig, proxyAuth) == 1026, proxy_auth);
QAL_IM_STATIC_ASSERT(offsetof(ImProxyConfig, proxyUsername) == 1028, proxy_user);
QAL_IM_STATIC_ASSERT(offsetof(ImProxyConfig, proxyPwd) == 1060, proxy_pwd);

QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, password) == 129, login_password);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, version) == 641, login_version);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, authType) == 744, login_auth);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginTextA) == 748, login_text_a);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginTextB) == 780, login_text_b);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, ticket) == 812, login_ticket);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, token) == 1836, login_token);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginValueA) == 2860, login_value_a);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginTextC) == 2864, login_text_c);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginSwitchA) == 3888, login_switch_a);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginTextD) == 3892, login_text_d);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginSwitchB) == 4916, login_switch_b);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginSwitchC) == 4920, login_switch_c);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, waitSeconds) == 4924, login_wait);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginParam, loginTextE) == 4928, login_text_e);

QAL_IM_STATIC_ASSERT(sizeof(ImLoginAckItem) == 16, item_size);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckItem, reserved) == 12, item_reserved);

QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextA) == 16, ack_text_a);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackValueA) == 1040, ack_value_a);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextB) == 1044, ack_text_b);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextC) == 2068, ack_text_c);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextD) == 2083, ack_text_d);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackValueD) == 2216, ack_value_d);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackValueE) == 2224, ack_value_e);
#if UINTPTR_MAX == 0xFFFFFFFFu
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, items) == 2228, ack_items);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, itemCount) == 2232, ack_item_count);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackValueF) == 2236, ack_value_f);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextE) == 2240, ack_text_e);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextF) == 3264, ack_text_f);
QAL_IM_STATIC_ASSERT(sizeof(ImLoginAckInfo) == 4288, ack_size);
#else
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, items) == 2232, ack_items);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, itemCount) == 2240, ack_item_count);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackValueF) == 2244, ack_value_f);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextE) == 2248, ack_text_e);
QAL_IM_STATIC_ASSERT(offsetof(ImLoginAckInfo, ackTextF) == 3272, ack_text_f);
QAL_IM_STATIC_ASSERT(sizeof(ImLoginAckInfo) == 4296, ack_size);
#endif

/* ---- Start-up and shut-down -------------------------------------------- */

/* Creates the engine (when none exists) and its worker thread. 0 on success
 * or when the worker already runs; otherwise the thread-create error. */
QAL_IM_API int IMServiceStartup(void);
QAL_IM_API int ServiceStartup(void);
/* Stops and joins the worker thread, which destroys the engine and whatever
 * is still queued. Returns the join result. */
QAL_IM_API int IMServiceShutDown(void);
QAL_IM_API int ServiceShutDown(void);
/* IMServiceStartup, then starts the message service; no response text. */
QAL_IM_API int ImInit(void);
/* Stops the message service, then IMServiceShutDown; no response text. */
QAL_IM_API int ImUnInit(void);
/* An addition to the 30 exports: the library's version, "major.minor.patch"
 * (QAL_IM_JSON_VERSION of the header it was built with). The text is static:
 * never freed, valid while the library is loaded. Callable at any time, from
 * any thread. */
QAL_IM_API const char* ImGetVersion(void);
/* ---- Logging -------------------------------------------------------------- */

/* Log levels, lowest first: a log or a callback set to a level takes the
 * lines of that level and above. */
#define QAL_IM_LOG_TRACE 0
#define QAL_IM_LOG_DEBUG 1
#define QAL_IM_LOG_INFO 2
#define QAL_IM_LOG_WARNING 3
#define QAL_IM_LOG_ERROR 4
#define QAL_IM_LOG_CRITICAL 5
#define QAL_IM_LOG_OFF 6

/* Configures the message service's log file: path, the lowest level written
 * (QAL_IM_LOG_*; an empty path or QAL_IM_LOG_OFF turns the file off), the
 * size of one file in kilobytes (0 or less: 10240) and the number of files
 * kept. Works with or without an engine. */
QAL_IM_API void ImSetLogParams(const char* log_path, int log_level, int max_size_kb,
                               int file_count);

/* Receives one log line: its level (QAL_IM_LOG_*) and its text, valid only
 * during the call. context is the value given to ImSetLogCallback. */
typedef void (*ImLogCallback)(void* context, int level, const char* text);

/* Modes of ImSetLogCallback. */
#define QAL_IM_LOG_CALLBACK_ONLY 0     /* the lines it takes go to it instead of the file */
#define QAL_IM_LOG_CALLBACK_AND_FILE 1 /* ... and to the file as well */

/* An addition to the 30 exports: hands every log line of the library (the
 * message service's log and the toolkit's error lines) at or above level to
 * callback, instead of or as well as the log file and standard error as mode
 * says. The lines are the ones the file gets: passwords, tokens, key
 * passwords and message bodies carrying them are never in them. The callback
 * runs on whichever library or host thread writes the line, one line at a
 * time per thread; it must return promptly and must not call the library
 * (lines it causes are not handed back to it). A null callback or
 * QAL_IM_LOG_OFF removes it; once ImSetLogCallback returns, the previous
 * callback is not running and is not called again. Works with or without an
 * engine. Returns 0, or 1 (nothing changed) for a level or mode outside the
 * values above or a call from inside the callback. */
QAL_IM_API int ImSetLogCallback(ImLogCallback callback, void* context, int level, int mode);

/* ---- JSON exchange ------------------------------------------------------ */

/* Queues one request (the first length bytes of text) and wipes text over
 * length bytes. A request with command 98 (forced logout) runs at once in the
 * caller's thread and is neither queued nor wiped. Nothing happens while no
 * engine exists. Returns 0 when the request was handed in and wiped. */
QAL_IM_API int IMRecvMsgImport(char* text, int length);
QAL_IM_API int RecvMsgImport(char* text, int length);
/* Runs one request synchronously in the caller's thread (creating the engine
 * without a worker thread when none exists); the buffer is not wiped. The
 * response, if any, is queued like all others. Returns 0, or 1 for a null
 * text; callers should not rely on the value. */
QAL_IM_API int IMSendCmd(const char* text);
QAL_IM_API int ProcessRecvMsg(const char* text);
/* Takes the oldest queued response or notification. On true *text owns it
 * until IMFreeExportMsg. False when nothing is queued, text is null or no
 * engine exists. */
QAL_IM_API bool IMSendMsgExport(char** text);
QAL_IM_API bool SendMsgExport(char** text);
/* An addition to the 30 exports above: IMSendMsgExport that waits. Takes the
 * oldest queued text like IMSendMsgExport; when none is queued it waits up
 * to timeoutMs milliseconds (0 or less: not at all) for one to arrive. True
 * with *text owned by the host until IMFreeExportMsg; false on timeout, a
 * null text or no engine. Shut-down exports must not run while it waits. */
QAL_IM_API bool IMWaitMsgExport(char** text, int timeoutMs);
/* An addition to the 30 exports: with enabled 1, the response to a request
 * that the server refused (its acknowledgement came with a failure) also
 * carries the server's error code as "error_code" and, when the server said
 * how long to wait before asking again, that wait in seconds as
 * "retry_after", both after "result" and before "param":
 *   {"description":"qal_im_getuserinfo","rsp":10,"sno":7,"result":1,
 *    "error_code":1,"param":{...}}
 * The codes are the server's (docs/reference/events.md). With enabled 0 (as
 * when the library is loaded) every response is exactly as without this
 * export. Works with or without an engine, from any thread; a request being
 * answered at that moment gets either form. Returns 0, or 1 (nothing
 * changed) for a value other than 0 and 1. */
QAL_IM_API int ImSetResponseDetail(int enabled);
/* Releases a text handed out by IMSendMsgExport. */
QAL_IM_API void IMFreeExportMsg(char* text);
QAL_IM_API void FreeExportMsg(char* text);

/* ---- Callback registration (ignored while no engine exists) ------------ */

QAL_IM_API void RegisterKickOutCallback(ImKickOutCallback callback);
QAL_IM_API void RegisterHeartBeatCallback(ImHeartBeatCallback callback);
QAL_IM_API void RegisterLogoutCallback(ImLogoutCallback callback);
QAL_IM_API void RegisterTlsConnectCallback(ImTlsConnectCallback callback);
QAL_IM_API void RegisterMulitDeviceOptCallback(ImMultiDeviceOptCallback callback);
QAL_IM_API void RegisterGeneralNotifyCallback(ImGeneralNotifyCallback callback);

/* ---- Direct connect and login ------------------------------------------ */

/* Connects to the server. proxy all zero (or null) means no proxy; tls and
 * ciphers may be null. 0 connected, 1 failed. */
QAL_IM_API int32_t ImConnectToServer(const char* server_address, uint16_t server_port,
                                     int32_t net_access_mode, ImProxyConfig* proxy,
                                     const ImTlsConfig* tls, const int32_t* ciphers,
                                     int32_t cipher_count);
/* Logs in; a successful login starts the 30-second heartbeat. 0 logged in,
 * 1 failed. ack is filled whenever the request was sent. */
QAL_IM_API int32_t ImLogin(const ImLoginParam* param, ImLoginAckInfo* ack);
/* Releases ack->items and sets items to null and itemCount to 0. */
QAL_IM_API void ImFreeAck(ImLoginAckInfo* ack);
/* Answers every queued request with result 1, stops the heartbeat, cancels
 * all sending messages and sends a logout. */
QAL_IM_API void ImLogout(void);
/* Sends a kick-out notification. */
QAL_IM_API void ImKickOut(void);

/* ---- Connection state and reconnect (additions to the 30 exports) ------ */

/* States of the connection to the server, as the connection callback gets
 * them. */
#define QAL_IM_CONNECTION_CONNECTED 1    /* ImConnectToServer (or command 0x03) connected */
#define QAL_IM_CONNECTION_LOST 2         /* the connection ended unasked, or reconnecting gave up */
#define QAL_IM_CONNECTION_RECONNECTING 3 /* an attempt to reconnect is due */
#define QAL_IM_CONNECTION_RESTORED 4     /* connected and logged in again */

/* Receives each change of the connection's state: state is one of
 * QAL_IM_CONNECTION_*, detail a short text naming its cause, valid only
 * during the call, for a person (its wording may change):
 *   CONNECTED     "connected to 127.0.0.1:7300"
 *   LOST          "closed by the server", "no frame for 90 s" (a server that
 *                 keeps its socket open but answers nothing, three heartbeat
 *                 periods), "read failed: Connection reset by peer", the
 *                 failure of a connect that replaced the connection, or why
 *                 reconnecting ended ("the server refused to log in again:
 *                 wrong account or password (error 2)")
 *   RECONNECTING  when the next attempt comes and why the last one failed:
 *                 "attempt 1 in 734 ms", "cannot connect to 127.0.0.1:7300:
 *                 Connection refused; attempt 2 in 1612 ms"
 *   RESTORED      "logged in again as alice on 127.0.0.1:7300"
 * context is the value given to ImSetConnectionCallback. */
typedef void (*ImConnectionCallback)(int state, const char* detail, void* context);

/* Installs the connection callback (null removes it); with or without an
 * engine, kept until replaced. The states come in the order they happened,
 * one call at a time, on a thread of the library that holds none of the
 * library's locks: the callback may call every export except IMServiceStartup,
 * IMServiceShutDown, ImInit and ImUnInit (and their aliases). LOST comes
 * within a second of the server closing the connection, and within three
 * heartbeat periods (90 s) of the last frame from a server that keeps its
 * socket open but stopped answering. Once this returns, the previous callback
 * is not running on another thread and is not called again; called from
 * inside the callback, it takes effect at once. With no callback installed
 * (as when the library is loaded) and reconnecting off, the library behaves as
 * without these exports. */
QAL_IM_API void ImSetConnectionCallback(ImConnectionCallback callback, void* context);

/* With enabled 1, a connection lost unasked (not after ImLogout, a forced
 * logout, ImKickOut, a kick-out or logout by the server, or a refused login)
 * while logged in is made again: the first attempt within a second, each
 * further one after a delay that doubles up to max_delay_ms (0 or less:
 * 30000), every delay shortened by a random part of up to a half so that many
 * clients do not come back at once. An attempt connects as the last
 * successful ImConnectToServer (or command 0x03) did and logs in with the
 * session's token (the token of the last successful login, which the server
 * then replaces: the ackTextE a host kept from ImLoginAckInfo no longer
 * works); then the heartbeat runs again. Each step reaches the connection
 * callback. Requests that failed when the connection dropped stay failed and
 * nothing is sent again on the host's behalf; while reconnecting, requests
 * fail at once. A login the server refuses ends the attempts with LOST and
 * the server's reason; the host's own ImConnectToServer, ImLogin or ImLogout
 * ends them too. Turn it on before ImConnectToServer and ImLogin: the library
 * keeps the connect's settings and the session's token (wiped when no longer
 * needed, never logged) only while it is on. With enabled 0 (as at load)
 * nothing is kept and nothing reconnects. Works with or without an engine.
 * Returns 0, or 1 (nothing changed) for an enabled other than 0 and 1. */
QAL_IM_API int ImSetReconnect(int enabled, int max_delay_ms);

/* ---- Base64 and gzip (0 success, 1 failure) ---------------------------- */

/* Encodes *length bytes of input; output receives the text and its zero
 * byte; *length becomes the text length. */
QAL_IM_API int32_t qal_im_base64_encode(const char* input, char* output, int32_t* length);
/* Decodes the zero-terminated input; output receives the bytes (no zero
 * byte added); *length becomes their number. */
QAL_IM_API int32_t qal_im_base64_decode(const char* input, char* output, int32_t* length);
/* Compresses *length bytes of input (*length <= 0: the text up to its zero
 * byte) into a new buffer at *output; *length becomes the compressed length.
 * Release the buffer with free(). */
QAL_IM_API int32_t qal_im_gzlib_comp(const char* input, char** output, int32_t* length);
/* Decompresses *length bytes of input into a new buffer at *output,
 * zero-terminated after the data; *length becomes the data length. Release
 * the buffer with free(). */
QAL_IM_API int32_t qal_im_gzlib_uncomp(const char* input, char** output, int32_t* length);

#endif /* QAL_IM_JSON_H */
