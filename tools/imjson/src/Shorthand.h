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
#include <string>
#include <string_view>

namespace imjson {

struct RequestLine {
    std::string text;   // the request text to hand in; empty on error
    std::string error;  // why the line was refused
};

// Expands a line that does not start with "{"; a line that does is returned
// unchanged (the library reports a text that does not parse).
RequestLine expandRequest(std::string_view line, std::uint32_t sno);

}  // namespace imjson
