/*
 * Passes texts to the outbound queue, copied or with ownership handed over; JSON is serialised
 * first and takes the copying path, and null or empty input queues nothing.
 */
#include "imService/imService.h"

#include <string>

#include "ctk/json.h"

void imService::_pushOutbound(const char* text, std::size_t length) {
    if (text == nullptr || length == 0) return;
    msgQueues_.pushOutbound(text, length);
}

void imService::_pushOutboundOwned(std::unique_ptr<char[]> text, std::size_t length) {
    if (text == nullptr || length == 0) return;
    msgQueues_.pushOutboundOwned(std::move(text), length);
}

void imService::_sendJson(const ctk::json::JsonUnit* unit) {
    if (unit == nullptr) return;
    const std::string text = unit->toString(false, true, 0);
    _pushOutbound(text.c_str(), text.size());
}
