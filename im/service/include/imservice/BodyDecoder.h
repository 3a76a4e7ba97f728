// Turning a frame's body into a message, within bounds.
//
// A body is the message's JSON text, UTF-8 by protocol. Decoding it builds
// the parsed document and the message, and the message then becomes a text
// for the host (a notification's "param", or the record lists a response is
// written from). Missing members take their defaults, so a small body can
// stand for a large message: 300,000 empty objects in a list of records are
// 0.86 MiB on the wire and, filled in, over 80 MB of text. decodeBody refuses
// such a body before building the message:
//
//   - the body must be valid UTF-8 (no overlong forms, surrogates or code
//     points beyond U+10FFFF) and one JSON object;
//   - what the parse builds (a copy of the body and one node per value) and,
//     worked out from the parsed document and the message's declaration,
//     what the message and its JSON form take, must each stay within the
//     budget: kMaxExpansion times the body's text, plus kExpansionAllowance
//     for short bodies, and never more than kMaxDecodePeak;
//   - the message's JSON text must stay within kMaxHostText.
//
// The one check of the bound is withinBudget(). A text that travelled
// compressed is decoded with the budget of its inflated size: the frame
// decoder has already bounded that by kMaxDecodedBody and by kMaxInflation
// times the compressed bytes (imservice/FrameCodec.h), so what a frame
// read off the socket may cost stays bounded by its bytes and, whatever its
// size, by kMaxDecodePeak.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "immessage/BaseMessage.h"

namespace imservice {

// Decoding a body of n bytes builds at most kMaxExpansion * n +
// kExpansionAllowance bytes at any one time. Honest data takes 5 to 7 times
// its body (a profile of 20,000 contacts, 5,000 history records: measured
// 5.8 and 6.7, estimated 6.9 and 7.3), a list of small records such as
// user-group placements up to about 8.5 by the estimate; an empty object
// standing for a chat record takes over 100.
inline constexpr std::size_t kMaxExpansion = 16;
inline constexpr std::size_t kExpansionAllowance = 64u * 1024u;
// The most decoding one body may build, however large the body: 512 MiB
// (a plain frame's largest body is given 256 MiB; honest data of the
// largest compressed text, 64 MiB, takes 5 to 8 times that).
inline constexpr std::size_t kMaxDecodePeak = 512u * 1024u * 1024u;
// Largest JSON text of one decoded message.
inline constexpr std::size_t kMaxHostText = 64u * 1024u * 1024u;
// Bytes a parsed value takes in the document: its node and its slot in the
// container that holds it (measured: 46 to 49).
inline constexpr std::size_t kParsedValueBytes = 56;
// Bytes a written value takes in a built document besides its text: node,
// slot, the room a growing container keeps (measured: 54 to 68).
inline constexpr std::size_t kWrittenValueBytes = 80;

enum class BodyError {
    None,
    NotUtf8,    // the body is not valid UTF-8
    NotObject,  // the body is not one JSON object
    Expands,    // decoding would build more than the budget allows
};

const char* bodyErrorName(BodyError error);

// True when text is valid UTF-8.
bool isUtf8(std::string_view text);

// Bytes decoding may build for a body of bodyBytes of text (at most
// kMaxDecodePeak).
std::size_t decodeBudget(std::size_t bodyBytes);

// What decoding a body builds at the most at one time, and the text of the
// message's JSON form.
struct DecodeEstimate {
    std::size_t peakBytes = 0;
    std::size_t textBytes = 0;
    std::size_t messageBytes = 0;  // the decoded message alone
};

// The bound: an estimate is within the budget when its peak is, and its
// text is within kMaxHostText.
bool withinBudget(const DecodeEstimate& estimate, std::size_t budget);

struct BodyVerdict {
    BodyError error = BodyError::None;
    std::string detail;  // for the log; never a part of the body
    DecodeEstimate estimate;
    explicit operator bool() const { return error == BodyError::None; }
};

// Decodes body into message (readJson) within budget; on a refusal message
// is left as it was. A secret message's parsed document is wiped when
// released.
BodyVerdict decodeBody(std::string_view body, immessage::BaseMessage& message, std::size_t budget);

}  // namespace imservice
