// What each command really answers: every command is run through the engine
// with the test backend, whose acknowledgements are filled with sample
// values (every text "7", every number 0, every flag true, every list one
// element), and the response's members and their JSON types are read off
// the text it produced. The reference documents these shapes, and its test
// runs the documented sample requests again and compares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace refdoc {

// One member of a response below the envelope's "description", "rsp",
// "sno" and "result": its path ("param"."list"[]."id") and JSON type
// ("string", "number", "boolean", "null", "object", "array").
struct ShapeMember {
    std::string path;
    std::string type;
    bool operator==(const ShapeMember&) const = default;
};
std::vector<ShapeMember> responseShape(std::string_view response);
// The response's "result" as written, "" when it has none.
std::string responseResult(std::string_view response);
// The response's "reason", "" when it has none.
std::string responseReason(std::string_view response);

// A request for the command with every member of notes ("members" as
// commandNotes.json lists them) set to a sample value; a member's "sample"
// overrides the value chosen by its type.
std::string sampleRequest(std::uint32_t code, const rapidjson::Value& members);

struct CommandRun {
    std::string response;  // "" when the command answered nothing
    int waitSeconds = 0;   // the longest wait for the server, 0 when none
    std::string error;     // why the run failed, "" when it did not
};
// How the sample acknowledgements answer: accepted (the documented case),
// or refused with an error code and a wait.
struct SampleVerdict {
    bool accepted = true;
    std::int32_t errorCode = 0;
    std::int32_t retryAfter = 0;
};

// Runs request through the engine (ImInit, IMSendCmd, or IMRecvMsgImport
// for the forced logout, ImUnInit) with a fresh test backend answering every
// request that waits with a sample acknowledgement carrying verdict.
CommandRun runWithSampleAcknowledgements(std::uint32_t code, const std::string& request,
                                         const SampleVerdict& verdict = {});

}  // namespace refdoc
