// Settings and reporting commands: 0x09, 0x4E, 0x51, 0x52, 0x55, 0x5C, 0x5D.
//
// 0x4E, 0x5C and 0x5D change the process-wide connection settings, which take
// effect at the next connect; 0x51 configures the service's log; the others
// send a request. Only the push registration waits for the server.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/fieldCodec.h"
#include "codec/secureClear.h"
#include "ctk/logger.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/connectionSettings.h"
#include "imService/qalImCmd.h"
#include "immessage/Settings.h"
#include "imservice/Service.h"
#include "platform/safeString.h"
#include "qal_im_json.h"

using namespace request;

namespace {

// Copies the zero-terminated text into a fixed TLS field with a bounded copy:
// a text that does not fit with its zero byte (512 characters or more)
// leaves the field empty and false is returned.
template <std::size_t N>
bool copyTlsText(const std::string& text, char (&field)[N]) {
    return qal::strcpy_s(field, N, text.c_str()) == 0;
}

// The error line a password that does not fit its field leaves in the "CTK"
// log. It names the failed copy, never the password.
void logPasswordCopyFailure(int line) {
    ctk::writeErrorLog(ctk::logger_factory::instance("CTK"), "qalImCmd", line,
                       "qalImCmd::SetTlsParams", "Failed to execute the strcpy_s function.",
                       "<ERROR>");
}

}  // namespace

// code 0x09: the server answers with a notification.
void qalImCmd::getSysUrl(Command& cmd) {
    cmd.send(immessage::GetSysUrlArg{});
    cmd.answer(0);
}

// code 0x4E: the result is the settings' verdict: 1 for a mode above 2,
// which leaves the stored mode unchanged (without reason or error report).
constexpr RequestStep kSetNetAccessModeRequest[] = {
    number("mode", "mode is null").meaning("0 plain TCP, 1 and 2 TLS"),
};

void qalImCmd::setNetAccessMode(Command& cmd) {
    std::uint32_t mode = 0;
    if (!cmd.read(mode)) return;
    cmd.answer(::setNetAccessMode(static_cast<std::int32_t>(mode)));
}

// code 0x51: configures the message service's log.
constexpr RequestStep kSetLogParamRequest[] = {
    number("max_size_kb", "max_size_kb is null"),
    number("file_count", "file_count is null"),
    number("log_level", "log_level is null"),
    text("log_path", "log_path is null"),
};

void qalImCmd::setLogParam(Command& cmd) {
    std::int32_t maxSizeKb = 0;
    std::int32_t fileCount = 0;
    immessage::LogLevel logLevel = immessage::LogLevel::Trace;
    std::string logPath;
    if (!cmd.read(maxSizeKb)) return;
    if (!cmd.read(fileCount)) return;
    if (!cmd.read(logLevel)) return;
    if (!cmd.read(logPath)) return;
    imservice::SetLogParams(logPath, logLevel, maxSizeKb, fileCount);
    cmd.answer(0);
}

// code 0x52: the report entries travel as the host wrote them; an entry
// without a numeric "json_type" or a text "json_body" is dropped.
constexpr RequestStep kClientPerformanceReportRequest[] = {
    text("sender", "sender is null").notEmpty(),
    list("datareport_list"),
    number("json_type").within(),
    text("json_body").within(),
};

void qalImCmd::clientPerformanceReport(Command& cmd) {
    immessage::ClientPerformanceDataReport report;
    if (!cmd.read(report.sender_)) return;
    const RequestList entries = cmd.list();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        RequestReader element = entries.element(i);
        immessage::ReportInfo entry;
        if (!element.read(entry.jsonType_)) continue;
        if (!element.read(entry.jsonBody_)) continue;
        report.reportList_.push_back(std::move(entry));
    }
    cmd.send(report);
    cmd.answer(0);
}

// code 0x55: registers the device for push. Several reasons name the message
// member rather than the JSON member, and some carry inner runs of spaces.
// The result is the server's retCode_ (not result_), or 1 when unanswered.
constexpr RequestStep kRegisterPushRequest[] = {
    text("user", "user_ is null"),
    text("device_token", "deviceToken_ is null").secret(),
    low8("push_type", "pushType_ is null"),
    low8("opt", "flag_ is null"),
    number("push_by_time_switch", "pushByTimeSwitch_ is null"),
    text("client_ip", "maaIp_ is null"),
    text("language", "language_ is null"),
    text("no_push_start_time", "noPushStartTime_ is null"),
    text("no_push_end_time", "noPushEndTime_ is null"),
    int64("apns_server", "apns_server is null").meaning("sent as its decimal text"),
    int64("apns_cert", "apns_cer is null").meaning("sent as its decimal text"),
    int64("heart_beat_time", "heart_beat_time  is null").meaning("sent as its decimal text"),
    text("android_token", "zrMobileTmid_   is null").secret(),
    text("app_id", "appId_          is null"),
    text("push_class_name", "pushClassName_  is null"),
    text("voip_token", "voipToken_      is null").secret(),
    low8("app_mode", "appMode_        is null"),
    low8("im_push_mode", "imPushMode_     is null"),
    low8("call_push_mode", "callPushMode_   is null"),
    text("push_im_active", "pushImActive_   is null"),
    text("push_call_active", "pushCallActive_ is null"),
};

void qalImCmd::registerPush(Command& cmd) {
    immessage::RegisterPushArg arg;
    immessage::RegisterPushAck ack;
    std::int64_t apnsServer = 0;
    std::int64_t apnsCert = 0;
    std::int64_t heartBeatTime = 0;
    if (!cmd.read(arg.user_)) return;
    if (!cmd.read(arg.deviceToken_)) return;
    if (!cmd.read(arg.pushType_)) return;
    if (!cmd.read(arg.flag_)) return;
    if (!cmd.read(arg.pushByTimeSwitch_)) return;
    if (!cmd.read(arg.maaIp_)) return;
    if (!cmd.read(arg.language_)) return;
    if (!cmd.read(arg.noPushStartTime_)) return;
    if (!cmd.read(arg.noPushEndTime_)) return;
    if (!cmd.read(apnsServer)) return;
    if (!cmd.read(apnsCert)) return;
    if (!cmd.read(heartBeatTime)) return;
    arg.apnsServer_ = int64ToString(apnsServer);
    arg.apnsCert_ = int64ToString(apnsCert);
    arg.heartBeatTime_ = int64ToString(heartBeatTime);
    if (!cmd.read(arg.zrMobileTmid_)) return;
    if (!cmd.read(arg.appId_)) return;
    if (!cmd.read(arg.pushClassName_)) return;
    if (!cmd.read(arg.voipToken_)) return;
    if (!cmd.read(arg.appMode_)) return;
    if (!cmd.read(arg.imPushMode_)) return;
    if (!cmd.read(arg.callPushMode_)) return;
    if (!cmd.read(arg.pushImActive_)) return;
    if (!cmd.read(arg.pushCallActive_)) return;
    const bool answered = cmd.sendAndWait(arg, ack);
    cmd.answer(answered ? static_cast<int>(ack.retCode_) : 1);
}

// code 0x5C: the TLS block of later connects (used with network access modes
// 1 and 2). A path or password of 512 characters or more is stored as an
// empty field, not refused; for the password one error line is logged.
constexpr RequestStep kSetTlsParamRequest[] = {
    number("tls_verision", "tls_verision is null"),
    number("tls_verify_mode", "tls_verify_mode is null"),
    text("root_cert_path"),
    text("client_cert_path"),
    text("client_key_path"),
    text("client_privkey_pwd").secret(),
};

void qalImCmd::setTlsParam(Command& cmd) {
    ImTlsConfig tls{};
    std::uint32_t tlsVersion = 0;
    std::uint32_t tlsVerifyMode = 0;
    if (!cmd.read(tlsVersion)) return;
    if (!cmd.read(tlsVerifyMode)) return;
    tls.tlsVersion = static_cast<std::int32_t>(tlsVersion);
    tls.tlsVerifyMode = static_cast<std::int32_t>(tlsVerifyMode);
    std::string text;
    cmd.read(text);
    copyTlsText(text, tls.rootCertPath);
    cmd.read(text);
    copyTlsText(text, tls.clientCertPath);
    cmd.read(text);
    copyTlsText(text, tls.clientKeyPath);
    cmd.read(text);
    if (!copyTlsText(text, tls.clientPrivkeyPwd)) logPasswordCopyFailure(__LINE__);
    secureClear(text);
    ::setTlsConfig(tls);
    qal::memset_s(&tls, sizeof(tls), 0, sizeof(tls));
    cmd.answer(0);
}

// code 0x5D: add true merges the numbers into the stored cipher list, add
// false replaces it (an empty list empties it). Elements that are no number
// are skipped.
constexpr RequestStep kSetCipherRequest[] = {
    object("cipherlist"),
    flag("add", "add is null").within(),
    list("aCipherList").within(),
    number("").within(2).meaning("a cipher value"),
};

void qalImCmd::setCipher(Command& cmd) {
    RequestReader cipherList = cmd.object();
    bool add = false;
    if (!cipherList.read(add)) return;
    std::vector<std::int32_t> ciphers;
    cipherList.list().appendEach(ciphers);
    ::updateCipherList(ciphers, add);
    cmd.answer(0);
}

namespace {

constexpr CommandRow kSettingsRowArray[] = {
    {0x09, "qal_im_getsysurl", &qalImCmd::getSysUrl},
    {0x4E, "qal_im_set_net_access_mode", &qalImCmd::setNetAccessMode, kSetNetAccessModeRequest},
    {0x51, "qal_im_set_log_param", &qalImCmd::setLogParam, kSetLogParamRequest},
    {0x52, "qal_im_client_performance_report", &qalImCmd::clientPerformanceReport,
     kClientPerformanceReportRequest},
    {0x55, "qal_im_register_push", &qalImCmd::registerPush, kRegisterPushRequest},
    {0x5C, "qal_im_set_tls_param", &qalImCmd::setTlsParam, kSetTlsParamRequest},
    {0x5D, "qal_im_set_cipher", &qalImCmd::setCipher, kSetCipherRequest},
};

}  // namespace

extern const CommandRows kSettingsRows = kSettingsRowArray;
