/*
 * Renders the registry's message and record descriptions as one Markdown section and puts that
 * section into an existing document. The text is built front to back in a single string:
 * introduction, table of types, members of each message, then the records. The replacing step
 * takes the finished text as an argument and finds the old section by the same heading the builder
 * writes first, so repeated runs replace the section instead of adding another.
 */
#include "immessage/Catalogue.h"

#include <map>

#include "immessage/Registry.h"

namespace immessage {
namespace {

// The trailing newline is part of the match in replaceCatalogue, so a longer heading such as "##
// Message catalogue notes" is not taken for this one.
constexpr std::string_view kHeading = "## Message catalogue\n";

// Both branches end with a blank line, which the next heading relies on.
void appendFields(std::string& out, const std::vector<FieldDescription>& fields) {
    if (fields.empty()) {
        out += "No members: the JSON form is `{}`.\n\n";
        return;
    }
    out += "| JSON member | Type |\n|---|---|\n";
    for (const auto& field : fields) {
        out += "| `" + field.jsonName + "` | " + field.typeName + " |\n";
    }
    out += "\n";
}

// An id of 0 means there is no such partner. The first one set wins: a request with both an
// acknowledgement and a later push shows only the acknowledgement.
std::string pairing(const MessageDescription& message) {
    if (message.answeredBy != 0) {
        return std::string("answered by ") + messageTypeName(message.answeredBy) + " (" +
               std::to_string(message.answeredBy) + ")";
    }
    if (message.answers != 0) {
        return std::string("answers ") + messageTypeName(message.answers) + " (" +
               std::to_string(message.answers) + ")";
    }
    if (message.repliedByPush != 0) {
        return std::string("outcome pushed as ") + messageTypeName(message.repliedByPush) + " (" +
               std::to_string(message.repliedByPush) + ")";
    }
    return "";
}

}  // namespace

std::string messageCatalogue() {
    std::string out(kHeading);
    out +=
        "\nGenerated from the message declarations by `protocol_doc` (im/message/tools); "
        "regenerate with `protocol_doc --update docs/protocol.md` instead of editing by hand.\n\n"
        "Ids below 1000 are the server's own. The ids from 1000 up are ours, in blocks: "
        "1000-1099 connection, session, presence and settings; 1100-1299 profile, users, "
        "contacts, user groups and the directory; 1300-1499 fixed and discussion groups; "
        "1500-1699 messaging, history, group files and conversations. An acknowledgement's id "
        "is its request's id + 1, and every acknowledgement begins with `result` (true when the "
        "server accepted the request), `error_code` and `retry_after` (seconds the client should "
        "wait before asking again, for a refusal that ends by itself; 0 otherwise). This is the "
        "form between the library and the server: `bool` members travel as JSON `true` and "
        "`false`, while the library hands an acknowledgement's or record's flags to the host as "
        "the numbers 1 and 0 (the host's forms are in [the command "
        "reference](reference/commands.md)). Integers are JSON numbers of the stated width, "
        "enumerations travel as their integer, `base64` members are bytes as Base64 text, "
        "and a member that is missing or of another type keeps its value when a message is read. "
        "Classes marked secret carry passwords or tokens and are never logged.\n\n"
        "### Types\n\n"
        "| Id | Class | Direction | Pairing | Secret |\n|---|---|---|---|---|\n";
    for (const auto& message : allMessages()) {
        out += "| " + std::to_string(message.type) + " | " + message.className + " | " +
               directionName(message.direction) + " | " + pairing(message) + " | " +
               (message.carriesSecrets ? "secret" : "") + " |\n";
    }
    out += "\n### Members of each message\n\n";
    // A second pass over the same list keeps these sections in the order of the table rows.
    for (const auto& message : allMessages()) {
        out += "#### " + std::to_string(message.type) + " " + message.className + "\n\n";
        appendFields(out, message.fields);
    }
    out += "### Records\n\nRecords are the JSON objects nested in messages.\n\n";
    for (const auto& record : allRecords()) {
        out += std::string("#### ") + record.className + "\n\n";
        appendFields(out, record.fields);
    }
    return out;
}

std::string replaceCatalogue(std::string_view document, std::string_view catalogue) {
    std::size_t start = std::string_view::npos;
    if (document.substr(0, kHeading.size()) == kHeading) {
        start = 0;
    } else if (const std::size_t found = document.find("\n" + std::string(kHeading));
               found != std::string_view::npos) {
        start = found + 1;
    }
    // Without an old section the catalogue goes at the end, set off by a blank line; an empty
    // document becomes just the catalogue.
    if (start == std::string_view::npos) {
        std::string out(document);
        if (!out.empty() && out.back() != '\n') out += '\n';
        if (!out.empty()) out += '\n';
        return out.append(catalogue);
    }
    // Starts at the heading's own newline (index 20 when start is 0), so a section following
    // directly is found. The space in the pattern keeps the catalogue's ### and #### headings from
    // ending it early.
    const std::size_t next = document.find("\n## ", start + kHeading.size() - 1);
    std::string out(document.substr(0, start));
    out.append(catalogue);
    // Skips the newline at next, since the catalogue brings its own line ends. With no later
    // section, everything from the old heading on is replaced.
    if (next != std::string_view::npos) out.append(document.substr(next + 1));
    return out;
}

}  // namespace immessage
