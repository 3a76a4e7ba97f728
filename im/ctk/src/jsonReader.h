// The one way the toolkit reads a JSON text: RapidJSON's SAX reader over a
// zero-padded copy of the text, parsed in place, numbers kept as their text,
// nesting limited to kMaxDepth, and the whole text consumed.
#pragma once

#include <cstddef>
#include <string>

// Vectorised scanning of string contents wherever the target has SSE2 (every x86-64).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "ctk/json.h"

namespace ctk::json::detail {

// Zero bytes the copy of a text carries after its end, up to the next 16-byte
// boundary and beyond: the vectorised string scan reads whole aligned 16-byte
// blocks.
inline constexpr std::size_t kReadPadding = 16;
// The copy's alignment, so that those blocks never cross its end.
inline constexpr std::size_t kReadAlignment = 16;

// Counts the open arrays and objects of a handler; entering one more than
// kMaxDepth fails and is remembered, so the read can tell it from a syntax
// error.
class DepthLimit {
  public:
    bool enter() {
        if (++depth_ > kMaxDepth) {
            exceeded_ = true;
            return false;
        }
        return true;
    }
    void leave() { --depth_; }
    // Open containers around the current value: 1 inside the root container.
    int depth() const { return depth_; }
    bool exceeded() const { return exceeded_; }

  private:
    int depth_ = 0;
    bool exceeded_ = false;
};

// How a read ended.
struct ReadOutcome {
    enum class Failure { None, TooDeep, Syntax, TextLeft };
    Failure failure = Failure::None;
    std::size_t offset = 0;
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;

    bool ok() const { return failure == Failure::None; }
};

// Reads the length bytes at buffer, followed by at least kReadPadding zero
// bytes, in place (strings are unescaped inside the buffer, which the
// handler's texts point into). Handler is a rapidjson SAX handler that calls
// depth().enter() on opening a container, failing when it fails, and
// depth().leave() on closing one.
template <class Handler>
ReadOutcome readInPlace(char* buffer, std::size_t length, Handler& handler) {
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(buffer);
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
    ReadOutcome outcome;
    if (handler.depth().exceeded()) {
        outcome.failure = ReadOutcome::Failure::TooDeep;
        outcome.offset = result.Offset();
    } else if (result.IsError()) {
        outcome.failure = ReadOutcome::Failure::Syntax;
        outcome.offset = result.Offset();
        outcome.code = result.Code();
    } else if (stream.Tell() < length) {
        // The in-place stream ends at a zero byte; one inside the given
        // length leaves bytes unread, and a text is read whole or not at all.
        outcome.failure = ReadOutcome::Failure::TextLeft;
        outcome.offset = stream.Tell();
        outcome.code = rapidjson::kParseErrorDocumentRootNotSingular;
    }
    return outcome;
}

// Longest text either reads: sizes and offsets are 32-bit inside the reader.
inline constexpr std::size_t kMaxReadLength = 0xFFFFFFFFu;

}  // namespace ctk::json::detail
