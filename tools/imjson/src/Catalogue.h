// The command labels and event names imjson knows, generated from the
// library's own command and event tables when imjson is built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace imjson {

struct CommandEntry {
    std::uint32_t code;
    const char* label;  // "qal_im_..."
};

// Codes 1 to 101 in increasing order, the forced logout (98) included.
std::span<const CommandEntry> commands();
// Index = event kind (0 to 53).
std::span<const char* const> eventNames();

// The label of a command code, or null when the code has none.
const char* labelOf(std::uint32_t code);
// The code of a command named by its label, with or without the "qal_im_"
// prefix and in any letter case, or by its number (decimal or 0x hex).
// Codes sharing a label resolve to the lowest.
std::optional<std::uint32_t> codeOf(std::string_view name);
bool isEventName(std::string_view name);

}  // namespace imjson
