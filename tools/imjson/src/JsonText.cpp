/*
 * Reads JSON texts with RapidJSON in two ways. The summary and the lookup by path parse into a
 * document and search it, while the readable form streams the parser's events through a writer
 * that adds line breaks, indents and colours without building a tree. Each call parses its text
 * afresh and keeps nothing. Text that does not parse is a normal case: it gives an empty summary,
 * no member or the unchanged text.
 */
#include "JsonText.h"

#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <vector>

namespace imjson {
namespace {

// Hands numbers to the writer as their source characters, so 1.10 stays 1.10 and long integers
// lose no digits.
constexpr unsigned kExactNumbers = rapidjson::kParseNumbersAsStringsFlag;

const char* const kKeyColour = "\x1b[36m";
const char* const kStringColour = "\x1b[32m";
const char* const kNumberColour = "\x1b[33m";
const char* const kLiteralColour = "\x1b[35m";
const char* const kPlain = "\x1b[0m";

// SAX handler writing the indented form.
class PrettyWriter {
  public:
    explicit PrettyWriter(bool colour) : colour_(colour) {}

    bool Null() { return literal("null"); }
    bool Bool(bool value) { return literal(value ? "true" : "false"); }
    // Returning false would end the parse with an error, and prettyJson would give back the text
    // unchanged.
    bool Int(int) { return false; }  // numbers arrive as RawNumber
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        beforeValue();
        coloured(kNumberColour, std::string(text, length));
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        beforeValue();
        // The parser delivers strings with their escapes decoded, so quoted() has to escape them
        // again.
        coloured(kStringColour, quoted(text, length));
        return true;
    }
    bool StartObject() { return open('{'); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        separator();
        coloured(kKeyColour, quoted(text, length));
        out_ += ": ";
        // Tells beforeValue() that the coming value belongs on this line.
        afterKey_ = true;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close('}'); }
    bool StartArray() { return open('['); }
    bool EndArray(rapidjson::SizeType) { return close(']'); }

    const std::string& text() const { return out_; }

  private:
    struct Level {
        // Members or elements written so far inside this bracket; it decides on the comma and on
        // whether the closing bracket gets its own line.
        std::size_t count = 0;
    };

    bool literal(const char* text) {
        beforeValue();
        coloured(kLiteralColour, text);
        return true;
    }
    bool open(char bracket) {
        beforeValue();
        out_ += bracket;
        // Pushed after beforeValue(), so that the bracket counts as an element of the level around
        // it.
        levels_.push_back({});
        return true;
    }
    bool close(char bracket) {
        const bool empty = levels_.back().count == 0;
        // Popped before the line break, so the closing bracket is indented like the line that
        // opened it. An empty object or array stays on one line as {} or [].
        levels_.pop_back();
        if (!empty) newline();
        out_ += bracket;
        return true;
    }
    // A value inside an array starts its own line; after a key it follows.
    void beforeValue() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // The outermost value has no level around it and starts without a line break.
        if (!levels_.empty()) separator();
    }
    void separator() {
        // The count is read before it grows: the first member gets only a line break, the second a
        // comma and then a line break.
        if (levels_.back().count++ > 0) out_ += ',';
        newline();
    }
    void newline() {
        out_ += '\n';
        // The indent follows the open brackets: two of them give 8 spaces.
        out_.append(levels_.size() * 4, ' ');
    }
    void coloured(const char* colour, const std::string& text) {
        if (colour_) out_ += colour;
        out_ += text;
        if (colour_) out_ += kPlain;
    }
    static std::string quoted(const char* text, rapidjson::SizeType length) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.String(text, length);
        return std::string(buffer.GetString(), buffer.GetSize());
    }

    bool colour_;
    bool afterKey_ = false;
    std::vector<Level> levels_;
    std::string out_;
};

}  // namespace

TextSummary summarize(std::string_view text) {
    TextSummary summary;
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    // An array or a bare value also comes back as not parsed, even when it is valid JSON.
    if (document.HasParseError() || !document.IsObject()) return summary;
    summary.parsed = true;
    if (auto it = document.FindMember("description");
        it != document.MemberEnd() && it->value.IsString()) {
        summary.description = it->value.GetString();
    }
    // A member of the wrong type counts as absent: "rsp": "0" leaves rsp empty, and a negative
    // "notify" is left out below.
    if (auto it = document.FindMember("rsp"); it != document.MemberEnd() && it->value.IsInt64()) {
        summary.rsp = it->value.GetInt64();
    }
    if (auto it = document.FindMember("notify");
        it != document.MemberEnd() && it->value.IsUint64()) {
        summary.notify = it->value.GetUint64();
    }
    return summary;
}

std::optional<std::string> memberAt(std::string_view text, std::string_view path) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (document.HasParseError()) return std::nullopt;
    // Points into document, which must live until the result has been copied out.
    const rapidjson::Value* value = &document;
    // Each round takes one step off the path: "param.list.0.id" visits param, list, 0 and id. An
    // empty path yields the whole text.
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string step(path.substr(0, dot));
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (value->IsObject()) {
            auto it = value->FindMember(step.c_str());
            if (it == value->MemberEnd()) return std::nullopt;
            value = &it->value;
        } else if (value->IsArray()) {
            char* end = nullptr;
            const unsigned long index = std::strtoul(step.c_str(), &end, 10);
            // The step must be a number from end to end and within the array: of three elements 0
            // to 2 exist, and "1x" finds nothing. An empty step needs its own test because strtoul
            // leaves end at the terminator there too.
            if (step.empty() || *end != '\0' || index >= value->Size()) return std::nullopt;
            value = &(*value)[static_cast<rapidjson::SizeType>(index)];
        } else {
            return std::nullopt;
        }
    }
    if (value->IsString()) return std::string(value->GetString(), value->GetStringLength());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Written compactly, whatever the spacing in the source: [1, 2] comes back as [1,2].
    value->Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string prettyJson(std::string_view text, bool colour) {
    PrettyWriter writer(colour);
    rapidjson::Reader reader;
    // StringStream reads up to a terminating zero, which a string_view need not have.
    std::string copy(text);
    rapidjson::StringStream stream(copy.c_str());
    // On an error the writer may already hold part of the output, which is dropped in favour of
    // the copy.
    if (reader.Parse<kExactNumbers>(stream, writer).IsError()) return copy;
    return writer.text();
}

}  // namespace imjson
