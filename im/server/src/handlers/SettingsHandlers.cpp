// The system addresses, linkage status, push registration and performance
// reports.
#include <charconv>

#include "dispatch/Handlers.h"
#include "handlers/Records.h"
#include "immessage/Notifications.h"
#include "immessage/Settings.h"
#include "imserver/TimeText.h"
#include "limits/StorageQuota.h"

namespace imserver {

namespace {

using namespace immessage;

// Key under which both linkage handlers keep the account's value; a different key in either one
// would cut reading off from writing.
constexpr const char* kLinkageSetting = "linkage_status";

// The list goes out as a pushed notification instead of a reply. With no addresses configured it
// is still sent, with an empty list and the NotFound code.
void sysUrl(RequestContext& context, const GetSysUrlArg&) {
    SysUrlNotify answer;
    answer.resultCode_ = context.config.sysUrls.empty() ? code(ErrorCode::NotFound) : 0;
    answer.urlList_ = context.config.sysUrls;
    context.push(answer);
}

// The number is stored as decimal text, the form getLinkage parses back. Nothing is sent to the
// client.
void setLinkage(RequestContext& context, const SetLinkageStatusArg& arg) {
    context.store.putSetting(context.account(), kLinkageSetting, std::to_string(arg.isLinkage_));
}

void getLinkage(RequestContext& context, const GetLinkageStatusArg&) {
    GetLinkageStatusAck ack;
    // An account that never set a status gets the ack's initial value. from_chars leaves its
    // target untouched when the text is no number, so such a record gives the same answer.
    if (auto stored = context.store.setting(context.account(), kLinkageSetting)) {
        std::from_chars(stored->data(), stored->data() + stored->size(), ack.isLinkage_);
    }
    context.reply(ack, ErrorCode::None);
}

void registerPush(RequestContext& context, const RegisterPushArg& arg) {
    RegisterPushAck ack;
    // An empty user_ stands for the logged-in account; any other name must equal it. When the
    // token is empty and the name is foreign as well, the answer is InvalidRequest.
    if (arg.deviceToken_.empty() || (!arg.user_.empty() && arg.user_ != context.account())) {
        ack.retCode_ = std::int16_t(arg.deviceToken_.empty() ? code(ErrorCode::InvalidRequest)
                                                             : code(ErrorCode::NotPermitted));
        context.reply(ack, ErrorCode(ack.retCode_));
        return;
    }
    std::string record = recordText(arg);
    // Token and record count as one item, so the overhead is added once.
    context.keep(itemBytes({arg.deviceToken_, record}));
    context.store.putPushRegistration(context.account(), arg.deviceToken_, record, nowMs());
    ack.retCode_ = 0;
    context.reply(ack, ErrorCode::None);
}

// Stored as the logged-in account's, whatever sender the report names: its
// storage counts against that account's quota.
void performanceReport(RequestContext& context, const ClientPerformanceDataReport& arg) {
    std::int64_t now = nowMs();
    std::int64_t bytes = 0;
    // Each report is an item of its own: three bodies of 10 bytes count 30 plus three overheads.
    for (const ReportInfo& report : arg.reportList_) bytes += itemBytes({report.jsonBody_});
    if (bytes != 0) context.keep(bytes);
    // The reports are added within one atomically call and share a single time.
    context.store.atomically([&] {
        for (const ReportInfo& report : arg.reportList_) {
            context.store.addPerformanceReport(context.account(), report.jsonType_,
                                               report.jsonBody_, now);
        }
    });
}

}  // namespace

// The argument type selects the handler, so each type is registered with the one function that
// takes it.
void registerSettingsHandlers(Router& router) {
    router.on<GetSysUrlArg>(sysUrl);
    router.on<SetLinkageStatusArg>(setLinkage);
    router.on<GetLinkageStatusArg>(getLinkage);
    router.on<RegisterPushArg>(registerPush);
    router.on<ClientPerformanceDataReport>(performanceReport);
}

}  // namespace imserver
