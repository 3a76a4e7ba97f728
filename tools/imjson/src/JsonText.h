// Looking into the texts the library hands out: the top-level members that
// name a text, a member by path, and a readable (optionally coloured) form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace imjson {

struct TextSummary {
    bool parsed = false;
    std::string description;              // "description", "" when absent
    std::optional<std::int64_t> rsp;      // a response's "rsp"
    std::optional<std::uint64_t> notify;  // a notification's "notify"
};

TextSummary summarize(std::string_view text);

// The member at a dotted path ("param.chat_info.content", array elements by
// index: "param.list.0.id"): a string's characters, or the JSON text of any
// other value. Nothing when the path does not
// exist or the text does not parse.
std::optional<std::string> memberAt(std::string_view text, std::string_view path);

// The text indented by four spaces per level, members in their order and
// numbers exactly as written; with colour, ANSI colours for keys, strings,
// numbers and literals. A text that does not parse comes back unchanged.
std::string prettyJson(std::string_view text, bool colour);

}  // namespace imjson
