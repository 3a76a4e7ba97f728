#include "referenceWriter.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "errorReports.h"
#include "exportRows.h"
#include "imService/commandTable.h"
#include "immessage/Notifications.h"
#include "immessage/Registry.h"
#include "notify/eventTable.h"
#include "qal_im_json.h"
#include "responseShapes.h"

namespace refdoc {
namespace {

constexpr std::uint32_t kForcedLogoutCode = 98;
constexpr int kHighestOpType = 31;

std::string hexCode(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code));
    return text;
}

std::string generatedNote() {
    return "<!-- Written by tools/refdoc from the library's tables, the commands' request "
           "declarations and tools/refdoc/commandNotes.json; regenerate with "
           "`refdoc --reference docs/reference`. -->\n\n";
}

std::string stringOf(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// --- commands --------------------------------------------------------------

// What a step reads, as the reference names its JSON type.
const char* typeOf(const RequestStep& step) {
    switch (step.reads) {
        case Reads::Text:
            return step.flags & RequestStep::kSecret ? "string (a secret: wiped once read)"
                                                     : "string";
        case Reads::AnyText:
            return "text: a string, or a number or boolean as its text";
        case Reads::Flag:
            return "boolean, or a number (not 0: true)";
        case Reads::Int64:
            return "64-bit integer: number or decimal string";
        case Reads::Number:
            return "number";
        case Reads::Low8:
            return "number, its low 8 bits kept";
        case Reads::NumberText:
            return "number (its text kept as written)";
        case Reads::List:
            return "array";
        case Reads::Object:
            return "object";
        case Reads::Check:
            return "check";
    }
    return "";
}

std::string quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

// The third column of a member: whether it is required, with what reason.
std::string requirementOf(RequestSteps steps, std::size_t at, bool inList) {
    const RequestStep& step = steps[at];
    if (step.reads == Reads::Check) return quoted(step.reason);
    if (step.reads == Reads::List) return "optional: missing or no array is an empty list";
    if (step.reads == Reads::Object) return "holds the members below it";
    const bool alternativeOfPrevious = at > 0 && (steps[at - 1].flags & RequestStep::kOrNext);
    const RequestStep* next =
        (step.flags & RequestStep::kOrNext) && at + 1 < steps.size() ? &steps[at + 1] : nullptr;
    std::string text;
    if (alternativeOfPrevious) {
        text = std::string("read when ") + quoted(steps[at - 1].name) + " gives " +
               (steps[at - 1].flags & RequestStep::kNotEmpty ? "no text or an empty one"
                                                             : "nothing readable");
    } else if (step.reason != nullptr) {
        text = std::string("required") +
               (step.flags & RequestStep::kNotEmpty ? ", not empty" : "") + ": " +
               quoted(step.reason);
        if (next != nullptr) text += ", unless " + quoted(next->name) + " stands in";
    } else if (inList) {
        text = "element member";
    } else {
        text = "optional";
        if (next != nullptr) text += ", else " + quoted(next->name);
    }
    return text;
}

// Whether steps[at] describes the elements of a list (its parent, the
// nearest step above it one level up, is a list).
bool withinList(RequestSteps steps, std::size_t at) {
    for (std::size_t i = at; i-- > 0;) {
        if (steps[i].level + 1 == steps[at].level) return steps[i].reads == Reads::List;
    }
    return false;
}

void writeMembers(std::ostringstream& out, RequestSteps steps) {
    out << "| Member | Type | Required: reason when missing |\n|---|---|---|\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const RequestStep& step = steps[i];
        const bool inList = withinList(steps, i);
        std::string name;
        for (unsigned level = 0; level < step.level; ++level) name += "&nbsp;&nbsp;";
        if (step.reads == Reads::Check) {
            name += "(check)";
        } else if (step.name[0] == '\0') {
            name += "each element";
        } else {
            name += (inList ? "each: " : "") + quoted(step.name);
        }
        std::string requirement = requirementOf(steps, i, inList);
        if (step.about != nullptr) {
            requirement += step.reads == Reads::Check ? std::string(": ") + step.about
                                                      : std::string("; ") + step.about;
        }
        out << "| " << name << " | " << typeOf(step) << " | " << requirement << " |\n";
    }
}

// The sample request of a command, what the engine answered to it (also to
// empty acknowledgements) and how long it waited for the server.
struct CommandSample {
    std::string request;
    CommandRun run;
    std::vector<ShapeMember> shape;
};
using CommandSamples = std::map<std::uint32_t, CommandSample>;

void writeResponse(std::ostringstream& out, const CommandSample& sample) {
    out << "Sample request: `" << sample.request << "`\n\n";
    if (sample.run.response.empty()) {
        out << "Response: none.\n\n";
        return;
    }
    const auto result = responseResult(sample.run.response);
    const auto& shape = sample.shape;
    out << "Response to it, the server's acknowledgement filled with sample values: \"result\" "
        << result;
    if (const std::string reason = responseReason(sample.run.response); !reason.empty()) {
        out << " with \"reason\" \"" << reason << "\"";
    }
    if (shape.empty()) {
        out << " and the envelope alone.\n\n";
        return;
    }
    out << ", and (every member present unless the third column says otherwise):\n\n"
           "| Member | Type | Present |\n|---|---|---|\n";
    for (const ShapeMember& member : shape) {
        out << "| " << member.path << " | " << member.type << " | "
            << (member.whenNotEmpty ? "only when not empty" : "") << " |\n";
    }
    out << "\n";
}

void writeCommand(std::ostringstream& out, std::uint32_t code, const rapidjson::Value& note,
                  const CommandSample& sample) {
    out << "<a id=\"" << code << "\"></a>\n### " << hexCode(code) << " (" << code << ") `"
        << commandLabel(code) << "`\n\n";
    if (code == kForcedLogoutCode) {
        out << "Run at once in the host's thread by `IMRecvMsgImport` (never queued; "
               "`IMSendCmd` ignores it).\n\n";
    } else if (commandHandler(code) == nullptr) {
        out << "No handler in this build: the request is dropped without a response.\n\n";
    }
    if (const std::string text = stringOf(note, "note"); !text.empty()) {
        out << static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])))
            << text.substr(1) << "\n\n";
    }
    const RequestSteps steps = commandRow(code)->request;
    if (steps.empty()) {
        out << "\"param\": none read.\n\n";
    } else {
        out << "\"param\" members and checks, in the order they are read and checked; a "
               "failed one answers result 1 with its reason:\n\n";
        writeMembers(out, steps);
        out << "\n";
    }
    writeResponse(out, sample);
    std::vector<std::string> messages;
    for (const std::string& message : sample.run.messages) {
        if (std::find(messages.begin(), messages.end(), message) == messages.end()) {
            messages.push_back(message);
        }
    }
    if (!messages.empty()) {
        out << "Messages:";
        for (const std::string& message : messages) out << " `" << message << "`,";
        out.seekp(-1, std::ios_base::cur);
        out << " (members in [the protocol](../protocol.md)).\n\n";
    }
}

void writeValues(std::ostringstream& out, const rapidjson::Value& values) {
    out << "## Values of the chat members\n\n";
    for (const auto& value : values.GetArray()) {
        out << "- \"" << stringOf(value, "member") << "\": " << stringOf(value, "meaning") << "\n";
    }
    out << "\n";
}

std::string commandsPage(const rapidjson::Value& notes, const rapidjson::Value& families,
                         const rapidjson::Value& values, const CommandSamples& samples) {
    std::ostringstream out;
    out << "# Command reference\n\n" << generatedNote();
    out << "A request is one JSON object `{\"cmd\": code, \"sno\": number, \"description\": text, "
           "\"param\": object}` handed to `IMRecvMsgImport`. The low 16 bits of \"cmd\" select "
           "the command. The response is `{\"description\", \"rsp\", \"sno\", \"result\", and "
           "\"reason\" or \"param\"}`: \"description\" is the request's own when non-empty, "
           "else the command label; \"rsp\" echoes \"cmd\"; \"sno\" echoes \"sno\" (unsigned); "
           "\"result\" is 0 for success and 1 for failure. A failed check answers result 1 "
           "with the check's text as \"reason\", after an `IM_E_EVENT_IM_ERROR_NOTIFY` "
           "carrying the label as \"source\" and the same text as \"message\"; nothing is "
           "sent then. A \"result\" or \"ack_result\" inside \"param\" counts the other way: "
           "1 means the server accepted the request. Some 64-bit ids are written as decimal "
           "text: the types below say which. Flags of the server's answers come as the numbers "
           "1 and 0 (between the library and the server they travel as `true` and `false`, "
           "[the protocol](../protocol.md)).\n\n";
    out << "Not every request is answered. One whose command code has no handler (0, codes "
           "above 101, 98 through `IMSendCmd`), or without a numeric \"cmd\", is dropped: no "
           "response and no error report, so a host waiting for its \"sno\" waits in vain. One "
           "that is not valid JSON gets an `IM_E_EVENT_IM_ERROR_NOTIFY` whose \"source\" is the "
           "text itself, and no response. `ImLogout` and the forced logout (0x62) answer every "
           "request still queued without running it: `{\"rsp\", \"sno\", \"result\": 1}`, with "
           "\"description\" only when the request had its own.\n\n";
    out << "Each command below shows a sample request and the members of the response the "
           "engine gives it when the server's acknowledgement carries sample values (every text "
           "\"7\", every number 0, every flag true, every list one element), with their JSON "
           "types: `refdoc` runs every sample request through the engine to write this page, "
           "and a test runs them again and compares. A failed check answers \"reason\" instead "
           "of these members, and a refused or unanswered wait answers result 1. Whether a "
           "command waits for the server, and how long, is measured the same way.\n\n";
    out << "| Code | Label | Waits for the server |\n|---|---|---|\n";
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        const int waits = samples.at(code).run.waitSeconds;
        out << "| [" << hexCode(code) << " (" << code << ")](#" << code << ") | `"
            << commandLabel(code) << "` | "
            << (waits > 0 ? "yes, up to " + std::to_string(waits) + " s" : std::string("no"))
            << " |\n";
    }
    out << "\n";
    writeValues(out, values);
    for (const auto& family : families.GetArray()) {
        out << "## " << stringOf(family, "title") << "\n\n" << stringOf(family, "note") << "\n\n";
        for (const auto& code : family["codes"].GetArray()) {
            writeCommand(out, code.GetUint(), notes[std::to_string(code.GetUint()).c_str()],
                         samples.at(code.GetUint()));
        }
    }
    return out.str();
}

// --- events ----------------------------------------------------------------

struct Producer {
    const immessage::MessageDescription* message;
    int opType;  // -1: any
};

template <class Notify>
bool setOpType(immessage::BaseMessage& message, int opType) {
    auto* notify = dynamic_cast<Notify*>(&message);
    if (notify == nullptr) return false;
    notify->opType_ = opType;
    return true;
}

// Every message type, and for the group notifications every operation
// type, run through the library's own mapping.
std::map<int, std::vector<Producer>> producersByKind() {
    std::map<int, std::vector<Producer>> producers;
    for (const auto& description : immessage::allMessages()) {
        std::unique_ptr<immessage::BaseMessage> message =
            immessage::createMessage(description.type);
        if (!message) continue;
        const bool byOpType = setOpType<immessage::FixedGroupChangeNotify>(*message, 0) ||
                              setOpType<immessage::DiscussionGroupChangeNotify>(*message, 0);
        if (!byOpType) {
            const int kind = eventKindOf(*message);
            if (kind != kNoEvent) producers[kind].push_back({&description, -1});
            continue;
        }
        for (int opType = 0; opType <= kHighestOpType; ++opType) {
            setOpType<immessage::FixedGroupChangeNotify>(*message, opType);
            setOpType<immessage::DiscussionGroupChangeNotify>(*message, opType);
            const int kind = eventKindOf(*message);
            if (kind != kNoEvent) producers[kind].push_back({&description, opType});
        }
    }
    return producers;
}

const immessage::MessageDescription* messageNamed(const char* className) {
    for (const auto& description : immessage::allMessages()) {
        if (std::string(description.className) == className) return &description;
    }
    return nullptr;
}

const char* callbackOf(int kind) {
    switch (kind) {
        case kHeartbeatEventKind:
            return "`RegisterHeartBeatCallback`: no arguments";
        case kLogoutEventKind:
            return "`RegisterLogoutCallback`: no arguments";
        case kKickOutEventKind:
            return "`RegisterKickOutCallback`: no arguments";
        case kMultiDeviceEventKind:
            return "`RegisterMulitDeviceOptCallback`: members 1, 2, 4, 5, 6 and 7";
        case kGeneralNotifyEventKind:
            return "`RegisterGeneralNotifyCallback`: members 1, 2 and 3";
        case kTlsStateEventKind:
            return "`RegisterTlsConnectCallback`: member 1 widened to int";
        default:
            return nullptr;
    }
}

void writeFields(std::ostringstream& out, const immessage::MessageDescription& message) {
    out << "\"param\" members of `" << message.className << "` (type " << message.type << "):";
    if (message.fields.empty()) out << " none";
    for (const auto& field : message.fields) {
        out << " \"" << field.jsonName << "\" (" << field.typeName << "),";
    }
    if (!message.fields.empty()) out.seekp(-1, std::ios_base::cur);
    out << ".\n\n";
}

std::string eventsPage() {
    const auto producers = producersByKind();
    std::ostringstream out;
    out << "# Event reference\n\n" << generatedNote();
    out << "Every message the server pushes becomes a notification on the same outbound "
           "queue as the responses: `{\"description\": event name, \"notify\": 0x28000 + "
           "kind, \"param\": the message's JSON}`. The heartbeat reply is "
           "`{\"description\": \"IM_E_EVENT_IM_HEARTBEAT_NOTIFY\", \"notify\": 163840, "
           "\"result\": 0}` without \"param\". Six kinds also call the host callback "
           "registered for them, on the library's thread, after the text is queued.\n\n";
    out << "| Kind | Notify | Event name | Produced by | Callback |\n|---|---|---|---|---|\n";
    for (int kind = 0; kind < kEventKindCount; ++kind) {
        std::string from;
        if (auto it = producers.find(kind); it != producers.end()) {
            for (const Producer& producer : it->second) {
                if (!from.empty()) from += ", ";
                from += std::to_string(producer.message->type);
                if (producer.opType >= 0) from += "/" + std::to_string(producer.opType);
            }
        } else {
            from = kind == kErrorEventKind ? "error reports" : "none";
        }
        if (isSuppressedEvent(kind)) from += " (suppressed: no text, no callback)";
        const char* callback = callbackOf(kind);
        out << "| " << kind << " | " << (0x28000 | kind) << " | [`" << eventName(kind) << "`](#"
            << eventName(kind) << ") | " << from << " | " << (callback ? "yes" : "") << " |\n";
    }
    out << "\n\"a/b\" is message type a with operation type (\"op_type\") b.\n\n";
    for (int kind = 0; kind < kEventKindCount; ++kind) {
        char notify[16];
        std::snprintf(notify, sizeof notify, "0x%X", 0x28000 | kind);
        out << "<a id=\"" << eventName(kind) << "\"></a>\n### " << eventName(kind) << "\n\n"
            << "Kind " << kind << ", \"notify\" " << (0x28000 | kind) << " (" << notify << ").";
        if (const char* callback = callbackOf(kind)) out << " Callback " << callback << ".";
        out << "\n\n";
        if (isSuppressedEvent(kind)) {
            out << "Suppressed: produces neither a text nor a callback.\n\n";
            continue;
        }
        if (kind == kHeartbeatEventKind) {
            out << "The text carries \"result\" 0 instead of \"param\".\n\n";
            continue;
        }
        if (kind == kErrorEventKind) {
            if (const auto* error = messageNamed("ErrorNotify")) writeFields(out, *error);
            writeErrorReports(out);
            continue;
        }
        auto it = producers.find(kind);
        if (it == producers.end()) {
            out << "No message produces it.\n\n";
            continue;
        }
        std::set<std::uint32_t> written;
        for (const Producer& producer : it->second) {
            if (written.insert(producer.message->type).second) writeFields(out, *producer.message);
        }
        if (std::string_view(eventName(kind)) == "IM_E_EVENT_IM_KICKOUT_NOTIFY") {
            writeKickOutReasons(out);
        }
    }
    return out.str();
}

// --- direct interface --------------------------------------------------------

struct FieldRow {
    const char* name;
    std::size_t offset;
    std::size_t size;
    const char* type;
};

#define REFDOC_FIELD(Struct, field, type)                            \
    FieldRow {                                                       \
#field, offsetof(Struct, field), sizeof(Struct::field), type \
    }

void writeStructure(std::ostringstream& out, const char* name, std::size_t size,
                    const std::vector<FieldRow>& rows, const char* about) {
    out << "### " << name << " (" << size << " bytes in this build)\n\n" << about << "\n\n";
    out << "| Offset | Size | Field | Type |\n|---|---|---|---|\n";
    for (const FieldRow& row : rows) {
        out << "| " << row.offset << " | " << row.size << " | `" << row.name << "` | " << row.type
            << " |\n";
    }
    out << "\n";
}

std::string directInterfacePage() {
    std::ostringstream out;
    out << "# Direct interface\n\n" << generatedNote();
    out << "Exported functions with plain structures (`im/json/include/qal_im_json.h`). All "
           "integers are little-endian and texts are zero-terminated inside fixed fields. "
           "Offsets below are those of this build (`sizeof(void*)` = "
        << sizeof(void*)
        << "); on a 32-bit target `ImLoginAckInfo.items` is 4 bytes, so `items` is at 2228, "
           "`itemCount` 2232, `ackValueF` 2236, `ackTextE` 2240, `ackTextF` 3264 and the "
           "structure 4288 bytes. The header checks every offset at compile time.\n\n";
    out << "## Functions\n\n"
           "| Function | Use | Threads |\n|---|---|---|\n";
    for (const ExportRow& row : exportRows()) {
        out << "| `" << row.call << "` | " << row.use << " | " << row.threads << " |\n";
    }
    out << "\nAliases with the same behaviour: `ServiceStartup`, `ServiceShutDown`, "
           "`RecvMsgImport`, `ProcessRecvMsg` (of `IMSendCmd`), `SendMsgExport`, "
           "`FreeExportMsg`.\n\n";
    out << "## Call order of a host\n\n"
           "1. `ImSetLogParams` when the library's log is wanted (optional).\n"
           "2. `ImInit`, alone.\n"
           "3. The `Register...Callback` functions wanted.\n"
           "4. `ImConnectToServer`; on 1, connect again before logging in.\n"
           "5. `ImLogin`; read what is needed from the `ImLoginAckInfo` (keep `ackTextE` for a "
           "later token login), then `ImFreeAck` it.\n"
           "6. The exchange: one thread hands requests in with `IMRecvMsgImport`; one thread "
           "(the same or another) collects texts with `IMWaitMsgExport` or `IMSendMsgExport` "
           "and releases each with `IMFreeExportMsg`. Responses and notifications arrive on "
           "this one channel; match a response to its request by \"sno\".\n"
           "7. `ImLogout` once the responses wanted have arrived (it answers the requests "
           "still queued with result 1), then collect until `IM_E_EVENT_IM_LOGOUT_NOTIFY`.\n"
           "8. Stop collecting: the collector returns from `IMWaitMsgExport` and no export "
           "runs any more.\n"
           "9. `ImUnInit`, alone; texts not yet collected are discarded.\n\n"
           "After `ImLogout` the connection stays open: the reference server keeps it for "
           "another `ImLogin`.\n\n";
    out << "## Structures\n\n";
    writeStructure(out, "ImTlsConfig", sizeof(ImTlsConfig),
                   {REFDOC_FIELD(ImTlsConfig, tlsVersion, "int32"),
                    REFDOC_FIELD(ImTlsConfig, tlsVerifyMode, "int32"),
                    REFDOC_FIELD(ImTlsConfig, rootCertPath, "char[]"),
                    REFDOC_FIELD(ImTlsConfig, clientCertPath, "char[]"),
                    REFDOC_FIELD(ImTlsConfig, clientKeyPath, "char[]"),
                    REFDOC_FIELD(ImTlsConfig, clientPrivkeyPwd, "char[]")},
                   "TLS settings for `ImConnectToServer` (used with network access mode 1 or 2).");
    writeStructure(out, "ImProxyConfig", sizeof(ImProxyConfig),
                   {REFDOC_FIELD(ImProxyConfig, proxyIp, "char[], written back resolved"),
                    REFDOC_FIELD(ImProxyConfig, proxyPort, "uint16"),
                    REFDOC_FIELD(ImProxyConfig, proxyAuth, "uint8, output"),
                    REFDOC_FIELD(ImProxyConfig, proxyUsername, "char[]"),
                    REFDOC_FIELD(ImProxyConfig, proxyPwd, "char[]")},
                   "Proxy for `ImConnectToServer`; all zero means none.");
    writeStructure(
        out, "ImLoginParam", sizeof(ImLoginParam),
        {REFDOC_FIELD(ImLoginParam, account, "char[]"),
         REFDOC_FIELD(ImLoginParam, password, "char[]"),
         REFDOC_FIELD(ImLoginParam, version, "char[], required: the host's own version text"),
         REFDOC_FIELD(ImLoginParam, authType, "int32: 1 password, 3 ticket, 4 token"),
         REFDOC_FIELD(ImLoginParam, loginTextA, "char[]"),
         REFDOC_FIELD(ImLoginParam, loginTextB, "char[]"),
         REFDOC_FIELD(ImLoginParam, ticket, "char[]"),
         REFDOC_FIELD(ImLoginParam, token, "char[], Base64 (type 4)"),
         REFDOC_FIELD(ImLoginParam, loginValueA, "int32 (client type)"),
         REFDOC_FIELD(ImLoginParam, loginTextC, "char[]"),
         REFDOC_FIELD(ImLoginParam, loginSwitchA, "int32, non-zero true"),
         REFDOC_FIELD(ImLoginParam, loginTextD, "char[]"),
         REFDOC_FIELD(ImLoginParam, loginSwitchB, "int32, non-zero true"),
         REFDOC_FIELD(ImLoginParam, loginSwitchC, "int32, non-zero true"),
         REFDOC_FIELD(ImLoginParam, waitSeconds, "int32, 0 means 30"),
         REFDOC_FIELD(ImLoginParam, loginTextE, "char[]")},
        "Input of `ImLogin`. `version` names the host's build (imjson sends "
        "\"imjson 1.0\"): 1 to 99 characters, otherwise the login is refused with "
        "\"version length invalidate\" before anything is sent; the library passes "
        "it to the server unchanged and the reference server does not interpret it. "
        "A login with `authType` 4 takes `account` and `token`: the token a "
        "previous successful login returned in `ImLoginAckInfo.ackTextE`, "
        "Base64-encoded (`qal_im_base64_encode`), since the library decodes "
        "`token` before sending it. The reference server issues a new token with "
        "every successful login and accepts only the latest one of the login's "
        "client type (`loginValueA`): the devices of one account each keep their own.");
    writeStructure(out, "ImLoginAckItem", sizeof(ImLoginAckItem),
                   {REFDOC_FIELD(ImLoginAckItem, itemValueA, "int32"),
                    REFDOC_FIELD(ImLoginAckItem, itemValueB, "int32"),
                    REFDOC_FIELD(ImLoginAckItem, itemValueC, "int32"),
                    REFDOC_FIELD(ImLoginAckItem, reserved, "int32, always 0")},
                   "One element of `ImLoginAckInfo.items`.");
    writeStructure(
        out, "ImLoginAckInfo", sizeof(ImLoginAckInfo),
        {REFDOC_FIELD(ImLoginAckInfo, result, "int32, 1 accepted"),
         REFDOC_FIELD(ImLoginAckInfo, loginResult, "int32"),
         REFDOC_FIELD(ImLoginAckInfo, ackValueB, "int32"),
         REFDOC_FIELD(ImLoginAckInfo, ackValueC, "int32"),
         REFDOC_FIELD(ImLoginAckInfo, ackTextA, "char[]"),
         REFDOC_FIELD(ImLoginAckInfo, ackValueA, "int32"),
         REFDOC_FIELD(ImLoginAckInfo, ackTextB, "char[]"),
         REFDOC_FIELD(ImLoginAckInfo, ackTextC, "char[]"),
         REFDOC_FIELD(ImLoginAckInfo, ackTextD, "char[]"),
         REFDOC_FIELD(ImLoginAckInfo, ackValueD, "int64"),
         REFDOC_FIELD(ImLoginAckInfo, ackValueE, "int32"),
         REFDOC_FIELD(ImLoginAckInfo, items, "ImLoginAckItem*, release with ImFreeAck"),
         REFDOC_FIELD(ImLoginAckInfo, itemCount, "uint32"),
         REFDOC_FIELD(ImLoginAckInfo, ackValueF, "int32"),
         REFDOC_FIELD(ImLoginAckInfo, ackTextE, "char[], the login token for authType 4"),
         REFDOC_FIELD(ImLoginAckInfo, ackTextF, "char[]")},
        "Output of `ImLogin`, filled whenever the login was sent (a parameter refused before "
        "sending leaves it as it was). It holds the server's answer, not the reason of a "
        "refusal: that is the `IM_E_EVENT_IM_ERROR_NOTIFY` the refusal queues (`ImLogin` "
        "above).");
    return out.str();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> referenceFiles(const std::string& notesPath,
                                                                std::string& error) {
    std::ifstream in(notesPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    rapidjson::Document notes;
    notes.Parse(text.str().c_str());
    if (!in || notes.HasParseError() || !notes.IsObject() || !notes.HasMember("commands")) {
        error = "cannot read the command notes " + notesPath;
        return {};
    }
    const auto& commands = notes["commands"];
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        if (!commands.HasMember(std::to_string(code).c_str())) {
            error = notesPath + " has no entry for command " + std::to_string(code);
            return {};
        }
    }
    std::set<std::uint32_t> grouped;
    if (!notes.HasMember("values") || !notes["values"].IsArray()) {
        error = notesPath + " has no values";
        return {};
    }
    if (!notes.HasMember("families") || !notes["families"].IsArray()) {
        error = notesPath + " has no families";
        return {};
    }
    for (const auto& family : notes["families"].GetArray()) {
        for (const auto& code : family["codes"].GetArray()) {
            if (!grouped.insert(code.GetUint()).second) {
                error = notesPath + " lists command " + std::to_string(code.GetUint()) + " twice";
                return {};
            }
        }
    }
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        if (grouped.count(code) == 0) {
            error = notesPath + " puts command " + std::to_string(code) + " in no family";
            return {};
        }
    }
    CommandSamples samples;
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        CommandSample& sample = samples[code];
        const auto& note = commands[std::to_string(code).c_str()];
        const auto it = note.FindMember("samples");
        sample.request = sampleRequest(code, commandRow(code)->request,
                                       it != note.MemberEnd() ? &it->value : nullptr);
        sample.run = runWithSampleAcknowledgements(code, sample.request);
        const CommandRun empty =
            runWithSampleAcknowledgements(code, sample.request, Acknowledgements::Empty);
        if (!sample.run.error.empty() || !empty.error.empty()) {
            error = "command " + std::to_string(code) + ": " + sample.run.error + empty.error;
            return {};
        }
        if (sample.run.response.empty()) {
            error = "command " + std::to_string(code) + ": no response to its sample request";
            return {};
        }
        sample.shape = markedShape(sample.run.response, empty.response);
    }
    return {{"commands.md", commandsPage(commands, notes["families"], notes["values"], samples)},
            {"events.md", eventsPage()},
            {"direct-interface.md", directInterfacePage()}};
}

}  // namespace refdoc
