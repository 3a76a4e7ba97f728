// Fuzz target: the toolkit's JSON parser and writer. Whatever parses must
// serialise to a text that parses again and serialises to the same text; a
// text that does not parse must fail with DecodeException and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ctk/json.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "json fuzz: %s\nfirst:  %s\nsecond: %s\n", what, first.c_str(),
                 second.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        ctk::json::JsonInputStream input(text);
        first = input.unit().toString(false, true, 0);
    } catch (const ctk::json::DecodeException&) {
        return 0;
    }
    std::string second;
    try {
        ctk::json::JsonInputStream again(first);
        second = again.unit().toString(false, true, 0);
    } catch (const ctk::json::DecodeException& error) {
        fail("serialised text does not parse", first, error.msg);
    }
    if (first != second) fail("serialisations differ", first, second);
    // A writable deep copy serialises the same as the parsed original.
    ctk::json::JsonUnit copy;
    copy = ctk::json::JsonInputStream(first).unit();
    if (copy.toString(false, true, 0) != first) fail("copy differs", first, copy.toString());
    return 0;
}
