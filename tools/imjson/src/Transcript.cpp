/*
 * Prints the session's records, either as headings with indented JSON or as one JSON object per
 * line, and turns the second form back into the first. The public methods of Transcript each
 * choose a kind, a name and an optional tail and pass them to emit, which builds the whole record
 * as one block before writing it. Output goes through the prompt when one is set, otherwise
 * straight to the stream under the lock. renderLines works without a Transcript but shares heading
 * with it and relies on the member order emit writes, so the two must change together.
 */
#include "Transcript.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "Catalogue.h"
#include "JsonText.h"
#include "qal_im_json.h"

namespace imjson {
namespace {

const char* const kHeadingColour = "\x1b[1m";
const char* const kPlain = "\x1b[0m";

// The result includes the surrounding quote marks and can be placed in a record as a finished JSON
// value.
std::string quoted(std::string_view text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Microseconds, so records of hosts on one machine merge in their order.
std::int64_t nowMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The arrow of a heading: what went in to the library, what came out.
const char* arrowOf(std::string_view kind) {
    if (kind == "request") return "->";
    if (kind == "response" || kind == "notify" || kind == "text") return "<-";
    return "==";
}

// Empty parts are left out together with their blank, so a note without a tag is just "== note
// TEXT". The colour is switched off before the end of the line, so it does not run on into the
// JSON below.
std::string heading(std::string_view host, std::string_view kind, std::string_view name,
                    std::string_view tail, bool colour) {
    std::string line;
    if (colour) line += kHeadingColour;
    if (!host.empty()) line += "[" + std::string(host) + "] ";
    line += arrowOf(kind);
    line += ' ';
    line += kind;
    if (!name.empty()) line += " " + std::string(name);
    if (!tail.empty()) line += " " + std::string(tail);
    if (colour) line += kPlain;
    return line;
}

}  // namespace

// A notification is recognised before a response. For a response only the low 16 bits of "rsp"
// count, so 65537 is looked up as 1, and a code without a label is named "code 1" or the like.
TextName nameOf(std::string_view text) {
    const TextSummary summary = summarize(text);
    if (summary.notify) return {"notify", summary.description};
    if (summary.rsp) {
        const auto code = static_cast<std::uint32_t>(*summary.rsp) & 0xFFFFu;
        const char* label = labelOf(code);
        return {"response", label != nullptr ? label : "code " + std::to_string(code)};
    }
    return {"text", summary.description};
}

Transcript::Transcript(std::FILE* out, OutputForm form, bool colour, std::string tag)
    : out_(out), form_(form), colour_(colour), tag_(std::move(tag)) {}

// In the line form tail and jsonText are copied in unescaped, so callers must pass finished JSON:
// a number, or a string already run through quoted. An empty one drops its member altogether.
void Transcript::emit(std::string_view kind, std::string_view name, std::string_view tail,
                      std::string_view jsonText, std::string_view tailKey) {
    std::string block;
    if (form_ == OutputForm::Pretty) {
        block = heading(tag_, kind, name, tail, colour_) + "\n";
        if (!jsonText.empty()) block += prettyJson(jsonText, colour_) + "\n";
    } else {
        block = "{\"at\":" + std::to_string(nowMicroseconds());
        if (!tag_.empty()) block += ",\"host\":" + quoted(tag_);
        block += ",\"kind\":" + quoted(kind) + ",\"name\":" + quoted(name);
        if (!tail.empty()) block += "," + quoted(tailKey) + ":" + std::string(tail);
        // Has to stay the last member, because renderLines takes everything from here to the
        // closing brace as the text.
        if (!jsonText.empty()) block += ",\"text\":" + std::string(jsonText);
        block += "}\n";
    }
    // The prompt takes its own lock and has to know of each write to clear and redraw its line, so
    // lock_ is used only without a prompt.
    if (prompt_ != nullptr) {
        prompt_->print(out_, block);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    std::fwrite(block.data(), 1, block.size(), out_);
    std::fflush(out_);
}

void Transcript::request(std::string_view name, std::string_view text) {
    emit("request", name, "", text);
}

// The name returned is the one printed, so a wait compares against what the transcript shows.
std::string Transcript::received(std::string_view text) {
    const TextName name = nameOf(text);
    // A text that is not JSON is shown as a string so every line stays JSON.
    const std::string shown = summarize(text).parsed ? std::string(text) : quoted(text);
    emit(name.kind, name.name, "", shown);
    return name.name;
}

void Transcript::session(std::string_view step, int result) {
    emit("session", step, std::to_string(result), "");
}

void Transcript::wait(std::string_view name, std::string_view outcome) {
    emit("wait", name, quoted(outcome), "");
}

void Transcript::connection(int state, std::string_view detail) {
    // Indexed by the distance from QAL_IM_CONNECTION_CONNECTED, so the order must follow the
    // constants. A state outside the range is printed by its number instead of reading past the
    // table.
    static const char* const kStates[] = {"connected", "lost", "reconnecting", "restored"};
    const std::string name =
        state >= QAL_IM_CONNECTION_CONNECTED && state <= QAL_IM_CONNECTION_RESTORED
            ? kStates[state - QAL_IM_CONNECTION_CONNECTED]
            : "state " + std::to_string(state);
    emit("connection", name, quoted(detail), "", "detail");
}

void Transcript::note(std::string_view text) {
    emit("note", text, "", "");
}

void renderLines(std::FILE* in, std::FILE* out, bool colour) {
    std::string line;
    int c;
    auto flush = [&] {
        // The parsed record serves only the heading. An empty line or one that does not parse,
        // lacks "kind" or has a "kind" that is no string goes out as it came.
        rapidjson::Document record;
        record.Parse(line.c_str(), line.size());
        std::string block;
        if (record.HasParseError() || !record.IsObject() || !record.HasMember("kind") ||
            !record["kind"].IsString()) {
            block = line + "\n";
        } else {
            // A missing member and one that is not a string both give "", which heading then
            // leaves out.
            auto text = [&record](const char* name) {
                auto it = record.FindMember(name);
                return it != record.MemberEnd() && it->value.IsString()
                           ? std::string(it->value.GetString())
                           : std::string();
            };
            std::string tail = text("detail");
            // A "result" replaces a "detail" as the tail; emit writes at most one of them in a
            // record.
            if (auto it = record.FindMember("result"); it != record.MemberEnd()) {
                tail = it->value.IsString() ? it->value.GetString()
                                            : std::to_string(it->value.GetInt());
            }
            block = heading(text("host"), text("kind"), text("name"), tail, colour) + "\n";
            // The text is the record's last member, copied from the line as
            // it stands so its numbers keep their form.
            if (const std::size_t at = line.find(",\"text\":"); at != std::string::npos) {
                // The 8 is the length of ,"text": and the final -1 drops the record's own closing
                // brace, so ,"text":{"rsp":1}} yields {"rsp":1}. The first match is the right one:
                // quotes inside earlier strings are escaped, and a nested "text" member comes
                // later.
                const std::size_t start = at + 8;
                block += prettyJson(std::string_view(line).substr(start, line.size() - start - 1),
                                    colour) +
                         "\n";
            }
        }
        std::fwrite(block.data(), 1, block.size(), out);
        line.clear();
    };
    while ((c = std::fgetc(in)) != EOF) {
        if (c == '\n') {
            flush();
        } else {
            line += static_cast<char>(c);
        }
    }
    // Prints a last line that has no newline at its end; after a final newline line is empty and
    // nothing more is written.
    if (!line.empty()) flush();
    std::fflush(out);
}

}  // namespace imjson
