// Request lines: a JSON request text as it stands, or the shorthand
//
//   getuserinfo account=bob            label with or without "qal_im_", or a code
//   sendim target=bob content="hi there" count=3 ids:=[1,2] flag:=true
//
// which becomes {"cmd":code,"sno":sno,"param":{...}}: key=value gives a number
// when the value is a JSON number as typed (unquoted), otherwise a string;
// key:=JSON gives any JSON value (object, array, true, false, null, ...).
// Words split at blanks; single quotes keep everything literal, double
// quotes allow \" and \\. Members keep the order they were typed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace imjson {

struct RequestLine {
    std::string text;   // the request text to hand in; empty on error
    std::string error;  // why the line was refused
};

// Expands a line that does not start with "{"; a line that does is returned
// unchanged when it is a JSON object, and refused when it is not.
RequestLine expandRequest(std::string_view line, std::uint32_t sno);

// The command code the library takes from a request text: the low 16 bits of
// its numeric "cmd" read as unsigned 32-bit (a value beyond that range
// gives 0); nothing when "cmd" is missing or not a number.
std::optional<std::uint32_t> requestCode(std::string_view text);

}  // namespace imjson
