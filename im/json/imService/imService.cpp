#include "imService/imService.h"

#include <string>
#include <utility>

#include "ctk/json.h"

// The queue refuses a null text and a zero length itself.
void imService::_pushOutbound(const char* text, std::size_t length) {
    msgQueues_.pushOutbound(text, length);
}

void imService::_pushOutboundOwned(std::unique_ptr<char[]> text, std::size_t length) {
    msgQueues_.pushOutboundOwned(std::move(text), length);
}

void imService::_sendJson(const ctk::json::JsonUnit& unit) {
    const std::string text = unit.toString(false, true, 0);
    _pushOutbound(text.c_str(), text.size());
}
