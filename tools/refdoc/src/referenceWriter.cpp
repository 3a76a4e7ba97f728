#include "referenceWriter.h"

#include <rapidjson/document.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "imService/commandTable.h"
#include "immessage/Notifications.h"
#include "immessage/Registry.h"
#include "notify/eventTable.h"
#include "qal_im_json.h"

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
    return "<!-- Written by tools/refdoc from the library's tables and "
           "tools/refdoc/commandNotes.json; regenerate with "
           "`refdoc --reference docs/reference`. -->\n\n";
}

std::string stringOf(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

// --- commands --------------------------------------------------------------

void writeMembers(std::ostringstream& out, const rapidjson::Value& members) {
    out << "| Member | Type | Required: reason when missing |\n|---|---|---|\n";
    for (const auto& member : members.GetArray()) {
        const std::string check = stringOf(member, "check");
        out << "| \"" << stringOf(member, "name") << "\" | " << stringOf(member, "type") << " | "
            << (check.empty() ? "optional" : "required: \"" + check + "\"") << " |\n";
        if (auto it = member.FindMember("elements"); it != member.MemberEnd()) {
            for (const auto& element : it->value.GetArray()) {
                const std::string elementCheck = stringOf(element, "check");
                out << "| &nbsp;&nbsp;each: \"" << stringOf(element, "name") << "\" | "
                    << stringOf(element, "type") << " | "
                    << (elementCheck.empty() ? "element member"
                                             : "required: \"" + elementCheck + "\"")
                    << " |\n";
            }
        }
    }
}

void writeCommand(std::ostringstream& out, std::uint32_t code, const rapidjson::Value& note) {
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
    const auto& members = note["members"];
    if (members.Empty()) {
        out << "\"param\": none read.\n\n";
    } else {
        out << "\"param\" members, in the order they are read and checked:\n\n";
        writeMembers(out, members);
        out << "\n";
    }
    if (const auto& checks = note["checks"]; !checks.Empty()) {
        out << "Further checks, in order, each a reason of result 1:";
        for (const auto& check : checks.GetArray()) out << " \"" << check.GetString() << "\";";
        out.seekp(-1, std::ios_base::cur);
        out << ".\n\n";
    }
    if (const auto& response = note["response"]; response.Empty()) {
        out << "Response: the envelope without \"param\".\n\n";
    } else {
        out << "Response \"param\":";
        for (const auto& member : response.GetArray()) {
            out << " \"" << member.GetString() << "\",";
        }
        out.seekp(-1, std::ios_base::cur);
        out << ".\n\n";
    }
    if (const auto& messages = note["messages"]; !messages.Empty()) {
        out << "Messages:";
        for (const auto& message : messages.GetArray()) {
            out << " `" << message.GetString() << "`,";
        }
        out.seekp(-1, std::ios_base::cur);
        out << " (members in [the protocol](../protocol.md)).\n\n";
    }
}

std::string commandsPage(const rapidjson::Value& notes, const rapidjson::Value& families) {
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
           "1 means the server accepted the request. 64-bit ids are written as decimal "
           "text.\n\n";
    out << "| Code | Label | Waits for the server |\n|---|---|---|\n";
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        const auto& note = notes[std::to_string(code).c_str()];
        const bool waits = note.HasMember("waits") && note["waits"].GetBool();
        out << "| [" << hexCode(code) << " (" << code << ")](#" << code << ") | `"
            << commandLabel(code) << "` | " << (waits ? "yes, up to 30 s" : "no") << " |\n";
    }
    out << "\n";
    for (const auto& family : families.GetArray()) {
        out << "## " << stringOf(family, "title") << "\n\n" << stringOf(family, "note") << "\n\n";
        for (const auto& code : family["codes"].GetArray()) {
            writeCommand(out, code.GetUint(), notes[std::to_string(code.GetUint()).c_str()]);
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
           "| Function | Use |\n|---|---|\n"
           "| `ImInit()` / `ImUnInit()` | start the engine, its worker and the message service; "
           "stop them (run alone, never concurrently with other exports) |\n"
           "| `ImConnectToServer(address, port, net_access_mode, proxy, tls, ciphers, count)` "
           "| connect; 0 connected, 1 failed (see [connection](connection.md)) |\n"
           "| `ImLogin(param, ack)` | log in; 0 logged in, 1 failed; starts the 30 s heartbeat |\n"
           "| `ImFreeAck(ack)` | release `ack->items` |\n"
           "| `ImLogout()` | answer queued requests with result 1, stop the heartbeat, "
           "cancel sending, send the logout |\n"
           "| `ImKickOut()` | end the session from this side |\n"
           "| `IMRecvMsgImport(text, length)` | hand in a JSON request; the buffer is wiped |\n"
           "| `IMSendMsgExport(&text)` | take the oldest response or notification, or false |\n"
           "| `IMWaitMsgExport(&text, timeoutMs)` | an addition to the 30 exports: as "
           "`IMSendMsgExport`, but waits up to timeoutMs for a text instead of returning "
           "false at once, so a host needs no polling loop |\n"
           "| `IMFreeExportMsg(text)` | release a text taken with either of them |\n"
           "| `IMSendCmd(text)` | run one request synchronously in the caller's thread |\n"
           "| `Register...Callback(fn)` | the six callbacks of [the events](events.md) |\n"
           "| `qal_im_base64_encode/decode`, `qal_im_gzlib_comp/uncomp` | encoding helpers |\n"
           "| `ImSetLogParams(path, level, max_kb, files)` | the message service's log |\n\n";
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
    writeStructure(out, "ImLoginParam", sizeof(ImLoginParam),
                   {REFDOC_FIELD(ImLoginParam, account, "char[]"),
                    REFDOC_FIELD(ImLoginParam, password, "char[]"),
                    REFDOC_FIELD(ImLoginParam, version, "char[], required"),
                    REFDOC_FIELD(ImLoginParam, authType, "int32: 1 password, 3 ticket, 4 token"),
                    REFDOC_FIELD(ImLoginParam, loginTextA, "char[]"),
                    REFDOC_FIELD(ImLoginParam, loginTextB, "char[]"),
                    REFDOC_FIELD(ImLoginParam, ticket, "char[]"),
                    REFDOC_FIELD(ImLoginParam, token, "char[], Base64"),
                    REFDOC_FIELD(ImLoginParam, loginValueA, "int32 (client type)"),
                    REFDOC_FIELD(ImLoginParam, loginTextC, "char[]"),
                    REFDOC_FIELD(ImLoginParam, loginSwitchA, "int32, non-zero true"),
                    REFDOC_FIELD(ImLoginParam, loginTextD, "char[]"),
                    REFDOC_FIELD(ImLoginParam, loginSwitchB, "int32, non-zero true"),
                    REFDOC_FIELD(ImLoginParam, loginSwitchC, "int32, non-zero true"),
                    REFDOC_FIELD(ImLoginParam, waitSeconds, "int32, 0 means 30"),
                    REFDOC_FIELD(ImLoginParam, loginTextE, "char[]")},
                   "Input of `ImLogin`.");
    writeStructure(out, "ImLoginAckItem", sizeof(ImLoginAckItem),
                   {REFDOC_FIELD(ImLoginAckItem, itemValueA, "int32"),
                    REFDOC_FIELD(ImLoginAckItem, itemValueB, "int32"),
                    REFDOC_FIELD(ImLoginAckItem, itemValueC, "int32"),
                    REFDOC_FIELD(ImLoginAckItem, reserved, "int32, always 0")},
                   "One element of `ImLoginAckInfo.items`.");
    writeStructure(out, "ImLoginAckInfo", sizeof(ImLoginAckInfo),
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
                    REFDOC_FIELD(ImLoginAckInfo, ackTextE, "char[]"),
                    REFDOC_FIELD(ImLoginAckInfo, ackTextF, "char[]")},
                   "Output of `ImLogin`, filled whenever the login was sent.");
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
    return {{"commands.md", commandsPage(commands, notes["families"])},
            {"events.md", eventsPage()},
            {"direct-interface.md", directInterfacePage()}};
}

}  // namespace refdoc
