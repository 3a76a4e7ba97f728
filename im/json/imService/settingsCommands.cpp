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

namespace {
constexpr CommandRow kSettingsRowArray[] = {
    {0x09, "qal_im_getsysurl", &qalImCmd::getSysUrl},
    {0x4E, "qal_im_set_net_access_mode", &qalImCmd::setNetAccessMode},
    {0x51, "qal_im_set_log_param", &qalImCmd::setLogParam},
    {0x52, "qal_im_client_performance_report", &qalImCmd::clientPerformanceReport},
    {0x55, "qal_im_register_push", &qalImCmd::registerPush},
    {0x5C, "qal_im_set_tls_param", &qalImCmd::setTlsParam},
    {0x5D, "qal_im_set_cipher", &qalImCmd::setCipher},
};

// readNumber for the 8-bit push codes: the number is read as unsigned 32-bit
// and its low 8 bits are kept (258 gives 2). Not a number: false, target
// unchanged.
bool readLow8(const ctk::json::JsonUnit& unit, std::uint8_t& target) {
    std::uint32_t value = 0;
    if (!readNumber(unit, value)) return false;
    target = static_cast<std::uint8_t>(value);
    return true;
}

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

extern const CommandRows kSettingsRows = kSettingsRowArray;

// code 0x09: the server answers with a notification.
void qalImCmd::getSysUrl(Command& cmd) {
    cmd.send(immessage::GetSysUrlArg{});
    cmd.answer(0);
}

// code 0x4E: the result is the settings' verdict: 1 for a mode above 2,
// which leaves the stored mode unchanged (without reason or error report).
void qalImCmd::setNetAccessMode(Command& cmd) {
    std::uint32_t mode = 0;
    if (!cmd.need(readNumber(cmd.param("mode"), mode), "mode is null")) return;
    cmd.answer(::setNetAccessMode(static_cast<std::int32_t>(mode)));
}

// code 0x51: configures the message service's log.
void qalImCmd::setLogParam(Command& cmd) {
    std::int32_t maxSizeKb = 0;
    std::int32_t fileCount = 0;
    immessage::LogLevel logLevel = immessage::LogLevel::Trace;
    std::string logPath;
    if (!cmd.need(readNumber(cmd.param("max_size_kb"), maxSizeKb), "max_size_kb is null")) return;
    if (!cmd.need(readNumber(cmd.param("file_count"), fileCount), "file_count is null")) return;
    if (!cmd.need(readNumber(cmd.param("log_level"), logLevel), "log_level is null")) return;
    if (!cmd.need(readString(cmd.param("log_path"), logPath), "log_path is null")) return;
    imservice::SetLogParams(logPath, logLevel, maxSizeKb, fileCount);
    cmd.answer(0);
}

// code 0x52: the report entries travel as the host wrote them; an entry
// without a numeric "json_type" or a text "json_body" is dropped.
void qalImCmd::clientPerformanceReport(Command& cmd) {
    immessage::ClientPerformanceDataReport report;
    if (!cmd.need(readString(cmd.param("sender"), report.sender_) && !report.sender_.empty(),
                  "sender is null")) {
        return;
    }
    const ctk::json::JsonUnit list = cmd.param("datareport_list");
    const ctk::json::JsonArray elements = list.arrayValue();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const ctk::json::JsonUnit element = elements.at(i);
        immessage::ReportInfo entry;
        if (!readNumber(element.find("json_type"), entry.jsonType_)) continue;
        if (!readString(element.find("json_body"), entry.jsonBody_)) continue;
        report.reportList_.push_back(std::move(entry));
    }
    cmd.send(report);
    cmd.answer(0);
}

// code 0x55: registers the device for push. Several messages name the message
// member rather than the JSON member, and some carry inner runs of spaces.
// The result is the server's retCode_ (not result_), or 1 when unanswered.
void qalImCmd::registerPush(Command& cmd) {
    immessage::RegisterPushArg arg;
    immessage::RegisterPushAck ack;
    std::int64_t apnsServer = 0;
    std::int64_t apnsCert = 0;
    std::int64_t heartBeatTime = 0;
    if (!cmd.need(readString(cmd.param("user"), arg.user_), "user_ is null")) return;
    if (!cmd.need(readString(cmd.secretParam("device_token"), arg.deviceToken_),
                  "deviceToken_ is null"))
        return;
    if (!cmd.need(readLow8(cmd.param("push_type"), arg.pushType_), "pushType_ is null")) return;
    if (!cmd.need(readLow8(cmd.param("opt"), arg.flag_), "flag_ is null")) return;
    if (!cmd.need(readNumber(cmd.param("push_by_time_switch"), arg.pushByTimeSwitch_),
                  "pushByTimeSwitch_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("client_ip"), arg.maaIp_), "maaIp_ is null")) return;
    if (!cmd.need(readString(cmd.param("language"), arg.language_), "language_ is null")) return;
    if (!cmd.need(readString(cmd.param("no_push_start_time"), arg.noPushStartTime_),
                  "noPushStartTime_ is null"))
        return;
    if (!cmd.need(readString(cmd.param("no_push_end_time"), arg.noPushEndTime_),
                  "noPushEndTime_ is null"))
        return;
    if (!cmd.need(readInt64(cmd.param("apns_server"), apnsServer), "apns_server is null")) return;
    if (!cmd.need(readInt64(cmd.param("apns_cert"), apnsCert), "apns_cer is null")) return;
    if (!cmd.need(readInt64(cmd.param("heart_beat_time"), heartBeatTime),
                  "heart_beat_time  is null"))
        return;
    arg.apnsServer_ = int64ToString(apnsServer);
    arg.apnsCert_ = int64ToString(apnsCert);
    arg.heartBeatTime_ = int64ToString(heartBeatTime);
    if (!cmd.need(readString(cmd.secretParam("android_token"), arg.zrMobileTmid_),
                  "zrMobileTmid_   is null"))
        return;
    if (!cmd.need(readString(cmd.param("app_id"), arg.appId_), "appId_          is null")) return;
    if (!cmd.need(readString(cmd.param("push_class_name"), arg.pushClassName_),
                  "pushClassName_  is null"))
        return;
    if (!cmd.need(readString(cmd.secretParam("voip_token"), arg.voipToken_),
                  "voipToken_      is null"))
        return;
    if (!cmd.need(readLow8(cmd.param("app_mode"), arg.appMode_), "appMode_        is null")) return;
    if (!cmd.need(readLow8(cmd.param("im_push_mode"), arg.imPushMode_), "imPushMode_     is null"))
        return;
    if (!cmd.need(readLow8(cmd.param("call_push_mode"), arg.callPushMode_),
                  "callPushMode_   is null"))
        return;
    if (!cmd.need(readString(cmd.param("push_im_active"), arg.pushImActive_),
                  "pushImActive_   is null"))
        return;
    if (!cmd.need(readString(cmd.param("push_call_active"), arg.pushCallActive_),
                  "pushCallActive_ is null"))
        return;
    const bool answered = cmd.sendAndWait(arg, ack);
    cmd.answer(answered ? static_cast<int>(ack.retCode_) : 1);
}

// code 0x5C: the TLS block of later connects (used with network access modes
// 1 and 2). A path or password of 512 characters or more is stored as an
// empty field, not refused; for the password one error line is logged.
void qalImCmd::setTlsParam(Command& cmd) {
    ImTlsConfig tls{};
    std::uint32_t tlsVersion = 0;
    std::uint32_t tlsVerifyMode = 0;
    if (!cmd.need(readNumber(cmd.param("tls_verision"), tlsVersion), "tls_verision is null"))
        return;
    if (!cmd.need(readNumber(cmd.param("tls_verify_mode"), tlsVerifyMode),
                  "tls_verify_mode is null"))
        return;
    tls.tlsVersion = static_cast<std::int32_t>(tlsVersion);
    tls.tlsVerifyMode = static_cast<std::int32_t>(tlsVerifyMode);
    std::string text;
    readString(cmd.param("root_cert_path"), text);
    copyTlsText(text, tls.rootCertPath);
    readString(cmd.param("client_cert_path"), text);
    copyTlsText(text, tls.clientCertPath);
    readString(cmd.param("client_key_path"), text);
    copyTlsText(text, tls.clientKeyPath);
    readString(cmd.secretParam("client_privkey_pwd"), text);
    if (!copyTlsText(text, tls.clientPrivkeyPwd)) logPasswordCopyFailure(__LINE__);
    secureClear(text);
    ::setTlsConfig(tls);
    qal::memset_s(&tls, sizeof(tls), 0, sizeof(tls));
    cmd.answer(0);
}

// code 0x5D: add true merges the numbers into the stored cipher list, add
// false replaces it (an empty list empties it). Elements that are no number
// are skipped.
void qalImCmd::setCipher(Command& cmd) {
    const ctk::json::JsonUnit cipherList = cmd.param("cipherlist");
    bool add = false;
    if (!cmd.need(readBool(cipherList.find("add"), add), "add is null")) return;
    const ctk::json::JsonUnit numbers = cipherList.find("aCipherList");
    const ctk::json::JsonArray elements = numbers.arrayValue();
    std::vector<std::int32_t> ciphers;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::int32_t cipher = 0;
        if (readNumber(elements.at(i), cipher)) ciphers.push_back(cipher);
    }
    ::updateCipherList(ciphers, add);
    cmd.answer(0);
}
