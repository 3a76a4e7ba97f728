/*
 * Turns a request text into a handler call: it is parsed, its code selects a table row, and the
 * row's member pointer runs on this engine in the calling thread. Exceptions end in processCmd as
 * error reports. The engine also attaches itself as event target and detaches on destruction.
 */
#include "imService/qalImCmd.h"

#include <cstdint>

#include "codec/fieldCodec.h"
#include "ctk/json.h"
#include "imService/Command.h"
#include "imService/commandTable.h"
#include "imService/errorReport.h"
#include "notify/MessageDispatch.h"

qalImCmd::~qalImCmd() {
    (void)worker_.stop();
    connection_.stop();
    messageDispatch().target().detach(*this);
    queues().closeOutboundWaits();
}

void qalImCmd::becomeEventTarget() {
    messageDispatch().target().attach(*this);
}

std::uint32_t commandCodeOf(const ctk::json::JsonUnit& request) {
    const ctk::json::JsonNumber cmd = request.find("cmd").numberValue();
    return cmd ? commandCodeOfNumber(cmd.text()) : 0;
}

std::uint32_t commandCodeOfNumber(std::string_view cmd) {
    // The mask drops the high half: "65537" is 0x10001 and yields 1, the same code as "1".
    return fieldcodec_detail::convertUInt32(cmd) & 0xFFFFu;
}

void qalImCmd::run(const CommandRow& row, const ctk::json::JsonUnit& request) {
    Command cmd(*this, request, row);
    (this->*row.handler)(cmd);
}

void qalImCmd::processCmd(const char* text) {
    if (text == nullptr) return;
    // Declared outside the try so the catch blocks can report it; still 0 when the parse itself
    // throws.
    std::uint32_t code = 0;
    try {
        ctk::json::JsonInputStream input(text);
        const ctk::json::JsonUnit& request = input.unit();
        code = commandCodeOf(request);
        const CommandRow* row = commandRow(code);
        if (row != nullptr && row->handler != nullptr) run(*row, request);
    } catch (const ctk::json::DecodeException& error) {
        reportRequestError(code, text, error.msg.c_str());
    } catch (...) {
        reportRequestError(code, text, "parse json error");
    }
}
