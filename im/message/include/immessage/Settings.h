// Presence, status and settings messages: typing notices, status detection and
// subscription, linkage status, system URL, push registration and performance reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/Declare.h"
#include "immessage/MessageTypes.h"

namespace immessage {

// One entry of a performance report.
#define IM_MEMBERS_ReportInfo(M)            \
    M(std::int32_t, jsonType_, "json_type") \
    M(std::string, jsonBody_, "json_body")
// Has to stand ahead of ClientPerformanceDataReport, whose reportList_ is a vector of this record
// and needs the type when its IM_MESSAGE line expands. jsonBody_ is a string member, not a nested
// record, so a body is JSON text carried inside JSON: the body {"a":1} is written as the string
// "{\"a\":1}", and a reader has to parse it a second time to reach a. The members of a body are
// therefore not described by this list, and jsonType_ travels beside the text as a separate signed
// number. One report can hold several entries, each with its own type and body.
IM_RECORD(ReportInfo, IM_MEMBERS_ReportInfo)

// Tells a peer that the user is typing.
#define IM_MEMBERS_IMInputNotify(M)     \
    M(std::string, account_, "account") \
    M(std::uint32_t, type_, "type")
IM_MESSAGE(IMInputNotify, ArgMessage, msgtype::IMInputNotify, IM_MEMBERS_IMInputNotify)

#define IM_MEMBERS_DetectUserStatus(M) M(std::vector<std::string>, accountList_, "account_list")
IM_MESSAGE(DetectUserStatus, ArgMessage, msgtype::DetectUserStatus, IM_MEMBERS_DetectUserStatus)

#define IM_MEMBERS_SubscribeStatus(M)                                                  \
    M(std::int32_t, subscribeType_, "subscribe_type") /* 1 subscribe, 2 unsubscribe */ \
    M(std::vector<std::string>, accountList_, "account_list")
IM_MESSAGE(SubscribeStatus, ArgMessage, msgtype::SubscribeStatus, IM_MEMBERS_SubscribeStatus)

#define IM_MEMBERS_ChangeUserStatus(M)  \
    M(std::uint32_t, status_, "status") \
    M(std::string, desc_, "desc")
IM_MESSAGE(ChangeUserStatus, ArgMessage, msgtype::ChangeUserStatus, IM_MEMBERS_ChangeUserStatus)

#define IM_MEMBERS_SetLinkageStatusArg(M) M(std::uint32_t, isLinkage_, "is_linkage")
IM_MESSAGE(SetLinkageStatusArg, ArgMessage, msgtype::SetLinkageStatusArg,
           IM_MEMBERS_SetLinkageStatusArg)

IM_MESSAGE(GetLinkageStatusArg, ArgMessage, msgtype::GetLinkageStatusArg, IM_NO_MEMBERS)

#define IM_MEMBERS_GetLinkageStatusAck(M) M(std::int32_t, isLinkage_, "is_linkage")
IM_MESSAGE(GetLinkageStatusAck, AckMessage, msgtype::GetLinkageStatusAck,
           IM_MEMBERS_GetLinkageStatusAck)

// Answered by a SysUrlNotify push.
IM_MESSAGE(GetSysUrlArg, ArgMessage, msgtype::GetSysUrlArg, IM_NO_MEMBERS)

// Registers the device for push; carries the device and VoIP tokens.
#define IM_MEMBERS_RegisterPushArg(M)                        \
    M(std::string, user_, "user")                            \
    M(std::string, deviceToken_, "device_token")             \
    M(std::uint8_t, pushType_, "push_type")                  \
    M(std::uint8_t, flag_, "flag")                           \
    M(std::string, maaIp_, "maa_ip")                         \
    M(std::string, language_, "language")                    \
    M(std::string, noPushStartTime_, "no_push_start_time")   \
    M(std::string, noPushEndTime_, "no_push_end_time")       \
    M(std::string, apnsServer_, "apns_server")               \
    M(std::string, apnsCert_, "apns_cert")                   \
    M(std::int8_t, pushByTimeSwitch_, "push_by_time_switch") \
    M(std::string, heartBeatTime_, "heart_beat_time")        \
    M(std::string, zrMobileTmid_, "zr_mobile_tmid")          \
    M(std::string, appId_, "app_id")                         \
    M(std::string, pushClassName_, "push_class_name")        \
    M(std::string, voipToken_, "voip_token")                 \
    M(std::uint8_t, appMode_, "app_mode")                    \
    M(std::uint8_t, imPushMode_, "im_push_mode")             \
    M(std::uint8_t, callPushMode_, "call_push_mode")         \
    M(std::string, pushImActive_, "push_im_active")          \
    M(std::string, pushCallActive_, "push_call_active")
IM_SECRET_MESSAGE(RegisterPushArg, ArgMessage, msgtype::RegisterPushArg, IM_MEMBERS_RegisterPushArg)

#define IM_MEMBERS_RegisterPushAck(M) M(std::int16_t, retCode_, "ret_code")
IM_MESSAGE(RegisterPushAck, AckMessage, msgtype::RegisterPushAck, IM_MEMBERS_RegisterPushAck)

#define IM_MEMBERS_ClientPerformanceDataReport(M) \
    M(std::string, sender_, "sender")             \
    M(std::vector<ReportInfo>, reportList_, "report_list")
IM_MESSAGE(ClientPerformanceDataReport, ArgMessage, msgtype::ClientPerformanceDataReport,
           IM_MEMBERS_ClientPerformanceDataReport)

}  // namespace immessage
