#include "imService/errorReport.h"

#include "immessage/Session.h"
#include "notify/MessageDispatch.h"
#include "notify/eventTable.h"
#include "platform/safeString.h"

void _notifyError(const char* source, const char* detail, const char* message, int flag) {
    immessage::ErrorNotify report;
    if (source != nullptr) report.source_ = source;
    if (detail != nullptr) report.detail_ = detail;
    if (message != nullptr) report.message_ = message;
    report.flag_ = (flag != 0);
    notifyEvent(kErrorEventKind, report);
}

void reportRequestError(unsigned code, const char* text, const char* message) {
    if (code == 0) {
        _notifyError(text, nullptr, message, 1);
        return;
    }
    char source[16] = {};
    // Code 0x1D, for example, gives "cmd = 0x1D".
    qal::sprintf_s(source, sizeof source, "cmd = 0x%X", code);
    _notifyError(source, nullptr, message, 1);
}
