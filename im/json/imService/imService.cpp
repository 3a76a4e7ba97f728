#include "imService/imService.h"

#include <algorithm>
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

bool imService::_sendJsonPlaced(const ctk::json::JsonUnit& unit,
                                const std::function<void(std::uint32_t)>& placed) {
    const std::string text = unit.toString(false, true, 0);
    auto owned = std::make_unique_for_overwrite<char[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), owned.get());
    owned[text.size()] = '\0';
    return msgQueues_.pushOutboundPlaced(std::move(owned), text.size(), placed);
}
