#include "responseShapes.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ctk/json.h"
#include "immessage/Registry.h"
#include "imservice/Service.h"
#include "imservice/TestBackend.h"
#include "qal_im_json.h"

namespace refdoc {
namespace {

using Allocator = rapidjson::Document::AllocatorType;

// The command with this code enters through IMRecvMsgImport instead of IMSendCmd.
constexpr std::uint32_t kForcedLogoutCode = 98;
constexpr const char* kSampleText = "7";
// Used for requests only; acknowledgement numbers are 0, because a 7 there could read as a failure
// code.
constexpr int kSampleNumber = 7;
constexpr const char* kSampleBytes = "AQID";  // Base64 of the bytes 1, 2, 3

// RapidJSON has separate types for true and false, which are folded into one name here so that a
// shape does not depend on the flag's value.
const char* jsonType(const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return "null";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            return "boolean";
        case rapidjson::kObjectType:
            return "object";
        case rapidjson::kArrayType:
            return "array";
        case rapidjson::kStringType:
            return "string";
        case rapidjson::kNumberType:
            return "number";
    }
    return "null";
}

// Lists a value before its children, depth first. With path "param" and value
// {"list":[{"id":"7"}]} it adds "param" object, "param"."list" array, "param"."list"[] object and
// "param"."list"[]."id" string. An empty array adds just its own entry, so its element type stays
// unknown.
void addShape(const std::string& path, const rapidjson::Value& value,
              std::vector<ShapeMember>& shape) {
    shape.push_back({path, jsonType(value)});
    if (value.IsObject()) {
        for (const auto& member : value.GetObject()) {
            addShape(path + ".\"" + member.name.GetString() + "\"", member.value, shape);
        }
    } else if (value.IsArray() && !value.Empty()) {
        // Every sample list has one element: its shape stands for all.
        addShape(path + "[]", value[0], shape);
    }
}

// Returns null for a name that is no record; sampleOfType then falls back to an empty object.
const immessage::RecordDescription* recordNamed(const std::string& name) {
    for (const auto& record : immessage::allRecords()) {
        if (name == record.className) return &record;
    }
    return nullptr;
}

rapidjson::Value sampleOfType(const std::string& type, Acknowledgements filled,
                              Allocator& allocator);

rapidjson::Value sampleFields(const std::vector<immessage::FieldDescription>& fields,
                              Acknowledgements filled, Allocator& allocator) {
    rapidjson::Value object(rapidjson::kObjectType);
    for (const auto& field : fields) {
        object.AddMember(rapidjson::Value(field.jsonName.c_str(), allocator),
                         sampleOfType(field.typeName, filled, allocator), allocator);
    }
    return object;
}

// A sample value for an acknowledgement member type as the message registry
// names it. Numbers are 0: the server's result and reason codes then mean
// success, so the documented shape is that of an accepted request. Empty
// acknowledgements have empty texts and false flags; their lists still hold
// one element, so that the members of the elements are seen too.
rapidjson::Value sampleOfType(const std::string& type, Acknowledgements filled,
                              Allocator& allocator) {
    const bool sample = filled == Acknowledgements::Sample;
    if (type == "string") return rapidjson::Value(sample ? kSampleText : "", allocator);
    if (type == "bool") return rapidjson::Value(sample);
    if (type == "base64") return rapidjson::Value(sample ? kSampleBytes : "", allocator);
    if (type.rfind("int", 0) == 0 || type.rfind("uint", 0) == 0) return rapidjson::Value(0);
    if (type.rfind("list<", 0) == 0) {
        rapidjson::Value list(rapidjson::kArrayType);
        list.PushBack(sampleOfType(type.substr(5, type.size() - 6), filled, allocator), allocator);
        return list;
    }
    if (const auto* record = recordNamed(type)) {
        return sampleFields(record->fields, filled, allocator);
    }
    return rapidjson::Value(rapidjson::kObjectType);
}

std::string textOf(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The acknowledgement's members filled with sample (or empty) values, with
// the verdict's result, error code and wait.
void fillSample(const immessage::MessageDescription& ack, Acknowledgements filled,
                const SampleVerdict& verdict, immessage::AckMessage& out) {
    rapidjson::Document document;
    const rapidjson::Value sample = sampleFields(ack.fields, filled, document.GetAllocator());
    const std::string text = textOf(sample);
    const ctk::json::JsonInputStream parsed(std::string_view{text});
    out.readJson(parsed.unit());
    out.result_ = verdict.accepted;
    out.errorCode_ = verdict.errorCode;
    out.retryAfter_ = verdict.retryAfter;
}

const immessage::MessageDescription* answerOf(std::uint32_t type) {
    for (const auto& request : immessage::allMessages()) {
        if (request.type != type || request.answeredBy == 0) continue;
        for (const auto& ack : immessage::allMessages()) {
            if (ack.type == request.answeredBy) return &ack;
        }
    }
    return nullptr;
}

void answerEveryRequest(imservice::TestBackend& backend, Acknowledgements filled,
                        const SampleVerdict& verdict) {
    for (const auto& request : immessage::allMessages()) {
        if (request.answeredBy == 0) continue;
        const auto& all = immessage::allMessages();
        const auto ack = std::find_if(all.begin(), all.end(), [&](const auto& description) {
            return description.type == request.answeredBy;
        });
        if (ack == all.end()) continue;
        const immessage::MessageDescription* description = &*ack;
        backend.answer(request.type, [description, filled, verdict](const immessage::BaseMessage&,
                                                                    immessage::AckMessage& out) {
            fillSample(*description, filled, verdict, out);
            return true;
        });
    }
}

// A sample value for a request step by what it is read as, with the steps
// within it (from the next one on) for a list or object; a named member of
// samples overrides it.
rapidjson::Value sampleOfStep(RequestSteps steps, std::size_t at, const rapidjson::Value* samples,
                              Allocator& allocator);

// The members of the steps one level within steps[at], as an object.
rapidjson::Value sampleWithin(RequestSteps steps, std::size_t at, Allocator& allocator) {
    rapidjson::Value object(rapidjson::kObjectType);
    for (std::size_t i = at + 1; i < steps.size() && steps[i].level > steps[at].level; ++i) {
        if (steps[i].level != steps[at].level + 1 || steps[i].reads == Reads::Check) continue;
        if (steps[i].name[0] == '\0') return sampleOfStep(steps, i, nullptr, allocator);
        object.AddMember(rapidjson::Value(steps[i].name, allocator),
                         sampleOfStep(steps, i, nullptr, allocator), allocator);
    }
    return object;
}

rapidjson::Value sampleOfStep(RequestSteps steps, std::size_t at, const rapidjson::Value* samples,
                              Allocator& allocator) {
    const RequestStep& step = steps[at];
    if (samples != nullptr && samples->IsObject()) {
        if (auto it = samples->FindMember(step.name); it != samples->MemberEnd()) {
            return rapidjson::Value(it->value, allocator);
        }
    }
    switch (step.reads) {
        case Reads::Text:
        case Reads::AnyText:
            return rapidjson::Value(kSampleText, allocator);
        case Reads::Flag:
            return rapidjson::Value(true);
        case Reads::List: {
            rapidjson::Value list(rapidjson::kArrayType);
            list.PushBack(sampleWithin(steps, at, allocator), allocator);
            return list;
        }
        case Reads::Object:
            return sampleWithin(steps, at, allocator);
        default:
            return rapidjson::Value(kSampleNumber);
    }
}

}  // namespace

std::vector<ShapeMember> responseShape(std::string_view response) {
    rapidjson::Document document;
    document.Parse(response.data(), response.size());
    std::vector<ShapeMember> shape;
    if (document.HasParseError() || !document.IsObject()) return shape;
    for (const auto& member : document.GetObject()) {
        const std::string name = member.name.GetString();
        // Skipped at the top level only: a "result" inside "param" is still listed, and so is a
        // top-level "reason".
        if (name == "description" || name == "rsp" || name == "sno" || name == "result") continue;
        addShape("\"" + name + "\"", member.value, shape);
    }
    return shape;
}

std::string responseResult(std::string_view response) {
    rapidjson::Document document;
    document.Parse(response.data(), response.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("result")) {
        return "";
    }
    // Serialized as JSON, so a string result keeps its quotes, whereas responseReason returns the
    // bare characters.
    return textOf(document["result"]);
}

std::string responseReason(std::string_view response) {
    rapidjson::Document document;
    document.Parse(response.data(), response.size());
    if (document.HasParseError() || !document.IsObject()) return "";
    auto it = document.FindMember("reason");
    return it != document.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

std::vector<ShapeMember> markedShape(std::string_view sampleResponse,
                                     std::string_view emptyResponse) {
    std::vector<ShapeMember> shape = responseShape(sampleResponse);
    const std::vector<ShapeMember> empty = responseShape(emptyResponse);
    for (ShapeMember& member : shape) {
        member.whenNotEmpty =
            std::none_of(empty.begin(), empty.end(),
                         [&member](const ShapeMember& seen) { return seen.path == member.path; });
    }
    return shape;
}

std::string sampleRequest(std::uint32_t code, RequestSteps steps, const rapidjson::Value* samples) {
    rapidjson::Document request(rapidjson::kObjectType);
    auto& allocator = request.GetAllocator();
    request.AddMember("cmd", code, allocator);
    request.AddMember("sno", 1, allocator);
    rapidjson::Value param(rapidjson::kObjectType);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].level != 0 || steps[i].reads == Reads::Check) continue;
        param.AddMember(rapidjson::Value(steps[i].name, allocator),
                        sampleOfStep(steps, i, samples, allocator), allocator);
    }
    request.AddMember("param", param, allocator);
    return textOf(request);
}

CommandRun runWithSampleAcknowledgements(std::uint32_t code, const std::string& request,
                                         Acknowledgements filled, const SampleVerdict& verdict) {
    auto* backend = static_cast<imservice::TestBackend*>(
        imservice::UseBackend(std::make_unique<imservice::TestBackend>()));
    answerEveryRequest(*backend, filled, verdict);
    ImInit();
    backend->clear();
    CommandRun run;
    if (code == kForcedLogoutCode) {
        std::string buffer = request;
        IMRecvMsgImport(buffer.data(), static_cast<int>(buffer.size()));
    } else {
        IMSendCmd(request.c_str());
    }
    char* text = nullptr;
    while (IMSendMsgExport(&text)) {
        const std::string taken(text);
        IMFreeExportMsg(text);
        rapidjson::Document parsed;
        parsed.Parse(taken.c_str());
        if (parsed.IsObject() && parsed.HasMember("rsp")) {
            if (!run.response.empty()) run.error = "more than one response";
            run.response = taken;
        }
    }
    for (const auto& call : backend->sent()) {
        using Kind = imservice::TestBackend::CallKind;
        if (call.kind != Kind::Send && call.kind != Kind::SendAndWait) continue;
        run.messages.push_back(call.typeName);
        if (call.kind != Kind::SendAndWait) continue;
        run.waitSeconds = std::max(run.waitSeconds, call.timeoutSeconds);
        if (const auto* answer = answerOf(call.type)) run.messages.push_back(answer->className);
    }
    ImUnInit();
    return run;
}

}  // namespace refdoc
