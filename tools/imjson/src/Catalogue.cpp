/*
 * Looks up commands and event names in tables that come from catalogueTable.inc. codeOf() turns
 * user input, a number or a label, into a command code, and labelOf() goes the other way and also
 * decides whether a typed number is known. The lookups scan the tables from the start, so the
 * first match wins.
 */
#include "Catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace imjson {
namespace {

// Defines kCommands and kEventNames.
#include "catalogueTable.inc"

constexpr std::string_view kLabelPrefix = "qal_im_";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts avoid passing a negative char to tolower, which is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::uint32_t> parseCode(std::string_view text) {
    int base = 10;
    // from_chars does not accept a 0x prefix, so it is removed here: "0x1F" gives 31. A bare "0x"
    // stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code, base);
    // Refuses trailing characters, as in "12a", and values beyond 32 bits, such as 4294967296.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return code;
}

}  // namespace

std::span<const CommandEntry> commands() {
    return kCommands;
}

std::span<const char* const> eventNames() {
    return kEventNames;
}

const char* labelOf(std::uint32_t code) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.code == code) return entry.label;
    }
    return nullptr;
}

std::optional<std::uint32_t> codeOf(std::string_view name) {
    // Input starting with a digit is taken as a number only and never compared with the labels.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front()))) {
        const auto code = parseCode(name);
        if (code && labelOf(*code) != nullptr) return code;
        return std::nullopt;
    }
    for (const CommandEntry& entry : kCommands) {
        std::string_view label = entry.label;
        if (equalsIgnoringCase(label, name)) return entry.code;
        // Lets a command be named without its prefix. Each label in the table must be at least as
        // long as the prefix, since removing more than a view holds is undefined.
        label.remove_prefix(kLabelPrefix.size());
        if (equalsIgnoringCase(label, name)) return entry.code;
    }
    return std::nullopt;
}

bool isEventName(std::string_view name) {
    // Unlike command labels, event names must match in case.
    return std::find(std::begin(kEventNames), std::end(kEventNames), name) != std::end(kEventNames);
}

}  // namespace imjson
