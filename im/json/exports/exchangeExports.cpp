// The JSON exchange: requests in, responses and notifications out.
#include <cstdint>
#include <cstring>

#include "ctk/json.h"
#include "imService/MsgQueues.h"
#include "imService/commandTable.h"
#include "imService/engineState.h"
#include "imService/errorReport.h"
#include "imService/qalImCmd.h"
#include "platform/safeString.h"
#include "qal_im_json.h"

namespace {

enum class Shortcut { None, Ran, Failed };

// Runs a forced logout at once, in the caller's thread, so it overtakes every
// request still queued. A text that does not parse is reported here and
// never queued.
Shortcut runForcedLogoutShortcut(qalImCmd& engine, const char* text) {
    std::uint32_t code = 0;
    try {
        ctk::json::JsonInputStream input(text);
        code = commandCodeOf(input.unit());
        if (code != kForcedLogoutRow.code) return Shortcut::None;
        engine.run(kForcedLogoutRow, input.unit());
        return Shortcut::Ran;
    } catch (const ctk::json::DecodeException& error) {
        reportRequestError(code, text, error.msg.c_str());
    } catch (...) {
        reportRequestError(code, text, "parse json error");
    }
    return Shortcut::Failed;
}

int importRequest(char* text, int length) {
    EngineUse engine;
    if (!engine) return 1;
    // A negative length would turn into a huge copy: nothing is queued or wiped.
    if (text == nullptr || length <= 0) return 1;
    // The text is parsed here, which reports what is wrong with it or runs
    // the forced logout; any other request that parses goes to the queue.
    switch (runForcedLogoutShortcut(*engine, text)) {
        case Shortcut::Ran:
            return 0;
        case Shortcut::Failed:
            return 1;
        case Shortcut::None:
            break;
    }
    // A full queue loses the request; the buffer is wiped all the same.
    (void)engine->queues().pushInbound(text, static_cast<std::size_t>(length));
    return qal::memset_s(text, static_cast<std::size_t>(length), 0,
                         static_cast<std::size_t>(length));
}

int runRequest(const char* text) {
    if (text == nullptr) return 1;
    ensureEngine();
    EngineUse engine;
    if (!engine) return 1;
    engine->processCmd(text);
    return 0;
}

bool exportMessage(char** text) {
    EngineUse engine;
    if (!engine || text == nullptr) return false;
    return engine->queues().popOutbound(text);
}

}  // namespace

QAL_IM_API int IMRecvMsgImport(char* text, int length) {
    return importRequest(text, length);
}
QAL_IM_API int RecvMsgImport(char* text, int length) {
    return importRequest(text, length);
}

QAL_IM_API int IMSendCmd(const char* text) {
    return runRequest(text);
}
QAL_IM_API int ProcessRecvMsg(const char* text) {
    return runRequest(text);
}

QAL_IM_API bool IMSendMsgExport(char** text) {
    return exportMessage(text);
}
QAL_IM_API bool SendMsgExport(char** text) {
    return exportMessage(text);
}

// Texts do not depend on the engine, so one taken before a shut-down is still
// released afterwards instead of leaking.
QAL_IM_API void IMFreeExportMsg(char* text) {
    releaseQueuedText(text);
}
QAL_IM_API void FreeExportMsg(char* text) {
    releaseQueuedText(text);
}
