// What each command really answers: every command is run through the engine
// with the test backend, whose acknowledgements are filled with sample
// values (every text "7", every number 0, every flag true, every list one
// element), and the response's members and their JSON types are read off
// the text it produced. A second run with empty acknowledgements (every text
// "", every number 0, every flag false, every list one element) shows the
// members that are left out when empty. The reference documents these
// shapes, and its test runs the documented sample requests again and
// compares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "imService/CommandRequest.h"

namespace refdoc {

// One member of a response below the envelope's "description", "rsp",
// "sno" and "result": its path ("param"."list"[]."id") and JSON type
// ("string", "number", "boolean", "null", "object", "array").
struct ShapeMember {
    std::string path;
    std::string type;
    bool whenNotEmpty = false;  // left out when its value is empty
    bool operator==(const ShapeMember&) const = default;
};
std::vector<ShapeMember> responseShape(std::string_view response);
// The shape of a response to sample acknowledgements, each member marked
// whenNotEmpty when the response to empty acknowledgements lacks it.
std::vector<ShapeMember> markedShape(std::string_view sampleResponse,
                                     std::string_view emptyResponse);
// The response's "result" as written, "" when it has none.
std::string responseResult(std::string_view response);
// The response's "reason", "" when it has none.
std::string responseReason(std::string_view response);

// A request for the command with every member its declaration names set to
// a sample value by what it is read as; samples (an object of member names,
// or null) overrides the value of a member.
std::string sampleRequest(std::uint32_t code, RequestSteps steps, const rapidjson::Value* samples);

enum class Acknowledgements { Sample, Empty };

struct CommandRun {
    std::string response;               // "" when the command answered nothing
    int waitSeconds = 0;                // the longest wait for the server, 0 when none
    std::vector<std::string> messages;  // the classes sent, each answer after its request
    std::string error;                  // why the run failed, "" when it did not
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
// request that waits with an acknowledgement of sample (or empty) values
// carrying verdict.
CommandRun runWithSampleAcknowledgements(std::uint32_t code, const std::string& request,
                                         Acknowledgements filled = Acknowledgements::Sample,
                                         const SampleVerdict& verdict = {});

}  // namespace refdoc
