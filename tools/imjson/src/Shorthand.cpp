/*
 * Turns one typed line into the JSON request text to hand in, and reads the command code back out
 * of such a text. A line that starts with "{" after its blanks is parsed as a check and passed on
 * verbatim. Another line is split into words: the first is looked up as the command, the rest are
 * written one by one as members of "param". Quote marks are gone after splitting, so a flag per
 * character carries that fact on to where the key ends and the value's type are decided. Nothing
 * is kept between calls, and a refused line leaves text empty and error filled.
 */
#include "Shorthand.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>
#include <set>
#include <vector>

#include "Catalogue.h"

namespace imjson {
namespace {

// One word with, per character, whether it came from inside quotes.
struct Word {
    std::string text;
    // Grows in step with text, one entry per character, because expandRequest indexes both with
    // the same position. For a"b" text is ab and the flags are false, true.
    std::vector<bool> quoted;
    bool hadQuotes = false;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A quote may open in the middle of a word and does not end it, so content="hi there" is one word,
// content=hi there, with only the last eight characters flagged. A blank line gives an empty list,
// not an error.
std::optional<std::vector<Word>> splitWords(std::string_view line, std::string& error) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) break;
        Word word;
        while (i < line.size() && !isBlank(line[i])) {
            const char c = line[i++];
            if (c == '\'' || c == '"') {
                word.hadQuotes = true;
                bool closed = false;
                while (i < line.size()) {
                    char inner = line[i++];
                    if (inner == c) {
                        closed = true;
                        break;
                    }
                    // A backslash is dropped only before a double quote or another backslash, so
                    // "a\n" keeps both the backslash and the n. Taking the escaped character here
                    // also keeps it from closing the quote.
                    if (c == '"' && inner == '\\' && i < line.size() &&
                        (line[i] == '"' || line[i] == '\\')) {
                        inner = line[i++];
                    }
                    word.text += inner;
                    word.quoted.push_back(true);
                }
                if (!closed) {
                    error =
                        std::string("unterminated ") + (c == '"' ? "double" : "single") + " quote";
                    return std::nullopt;
                }
            } else {
                word.text += c;
                word.quoted.push_back(false);
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Whether text is a JSON number exactly as written.
bool isJsonNumber(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    // A leading zero must stand alone, as JSON demands: 0.5 passes, while 007 stops at its second
    // character, fails the final length test and so stays a string with its zeros.
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// RapidJSON's writer quotes raw numbers; this one writes them as typed.
class ExactNumberWriter : public Writer {
  public:
    using Writer::Writer;
    // Hides the base method rather than overriding a virtual one, so the reader has to be given
    // this type itself; through a plain Writer the numbers would come out quoted.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return RawValue(text, length, rapidjson::kNumberType);
    }
};

// Copies a JSON value into the writer with its numbers exactly as typed.
bool writeJsonValue(std::string_view json, Writer& writer) {
    // The value goes to a scratch buffer first, so a parse error halfway leaves nothing of it in
    // the real writer. The copy supplies the terminating NUL that StringStream reads up to.
    rapidjson::StringBuffer scratch;
    ExactNumberWriter check(scratch);
    rapidjson::Reader reader;
    std::string copy(json);
    rapidjson::StringStream probe(copy.c_str());
    // Numbers reach the handler as their text, so 1.10 is not rounded or shortened. Stopping at
    // the end of the value leaves the stream's position there for the check below, which refuses
    // input such as "1 2".
    constexpr unsigned kFlags =
        rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<kFlags>(probe, check).IsError()) return false;
    // Nothing but blanks may follow the value.
    for (std::size_t at = probe.Tell(); at < copy.size(); ++at) {
        if (!isBlank(copy[at])) return false;
    }
    return writer.RawValue(scratch.GetString(), scratch.GetSize(), rapidjson::kObjectType);
}

}  // namespace

RequestLine expandRequest(std::string_view line, std::uint32_t sno) {
    RequestLine result;
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    if (first < line.size() && line[first] == '{') {
        rapidjson::Document document;
        document.Parse(line.data(), line.size());
        if (document.HasParseError()) {
            result.error = std::string("not valid JSON: ") +
                           rapidjson::GetParseError_En(document.GetParseError()) +
                           " (at character " + std::to_string(document.GetErrorOffset() + 1) + ")";
            return result;
        }
        result.text = std::string(line);
        return result;
    }
    // An unterminated quote is reported straight into result.error, so the failed result can be
    // returned as it is.
    auto words = splitWords(line, result.error);
    if (!words) return result;
    if (words->empty()) {
        result.error = "empty request";
        return result;
    }
    const std::string& name = words->front().text;
    const auto code = codeOf(name);
    if (!code) {
        result.error = "unknown command \"" + name + "\" (imjson --list-commands lists them)";
        return result;
    }
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("cmd");
    writer.Uint(*code);
    writer.Key("sno");
    writer.Uint(sno);
    writer.Key("param");
    writer.StartObject();
    std::set<std::string> seen;
    for (std::size_t index = 1; index < words->size(); ++index) {
        const Word& word = (*words)[index];
        std::size_t equals = 0;
        // Looks for the first "=" typed outside quotes: a=b=c gives key a and value b=c, and a
        // quoted "=" can be part of the key.
        while (equals < word.text.size() && (word.text[equals] != '=' || word.quoted[equals])) {
            ++equals;
        }
        // Refusing a word that starts with "=" also makes the look at the character before it,
        // just below, stay inside the text.
        if (equals == word.text.size() || equals == 0) {
            result.error = "\"" + word.text + "\" is not key=value or key:=JSON";
            return result;
        }
        // In ids:=[1,2] the "=" is at 4 and the ":" at 3, so the key is the first three characters
        // and the value [1,2]. Since word splitting removes quote marks, JSON with strings needs
        // outer single quotes: names:='["a"]'.
        const bool rawJson = word.text[equals - 1] == ':' && !word.quoted[equals - 1];
        const std::string key = word.text.substr(0, rawJson ? equals - 1 : equals);
        const std::string value = word.text.substr(equals + 1);
        if (key.empty()) {
            result.error = "\"" + word.text + "\" has no key";
            return result;
        }
        // The key is compared without its ":", so a=1 followed by a:=2 is refused too.
        if (!seen.insert(key).second) {
            result.error = "member \"" + key + "\" given twice";
            return result;
        }
        bool valueQuoted = false;
        // One quoted character anywhere in the value is enough to make it a string: count=3 gives
        // the number 3, count="3" the string "3".
        for (std::size_t at = equals + 1; at < word.quoted.size(); ++at) {
            valueQuoted = valueQuoted || word.quoted[at];
        }
        writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
        if (rawJson) {
            if (!writeJsonValue(value, writer)) {
                result.error = "the value of \"" + key + "\" is not JSON: " + value;
                return result;
            }
        } else if (!valueQuoted && isJsonNumber(value)) {
            // Written from the typed text, not from a converted number, so long integers and
            // trailing zeros survive.
            writer.RawValue(value.c_str(), value.size(), rapidjson::kNumberType);
        } else {
            writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
        }
    }
    writer.EndObject();
    writer.EndObject();
    // The only place the shorthand path sets text, so each early return above leaves it empty.
    result.text.assign(buffer.GetString(), buffer.GetSize());
    return result;
}

std::optional<std::uint32_t> requestCode(std::string_view text) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    const auto cmd = document.FindMember("cmd");
    if (cmd == document.MemberEnd() || !cmd->value.IsNumber()) return std::nullopt;
    // The number's text as written, read as the library reads it: digits up
    // to the first other character, a minus sign wrapping.
    rapidjson::Document raw;
    // The first parse has shown that "cmd" is a number. This second one turns numbers into
    // strings, which makes GetString valid here but would no longer tell 5 from "5", so both are
    // needed.
    raw.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
    const std::string_view written(raw["cmd"].GetString(), raw["cmd"].GetStringLength());
    std::size_t at = 0;
    const bool negative = at < written.size() && written[at] == '-';
    if (negative) ++at;
    std::uint64_t value = 0;
    for (; at < written.size() && written[at] >= '0' && written[at] <= '9'; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(written[at] - '0');
        // Leaving as soon as 32 bits are exceeded also keeps the 64-bit sum from overflowing on a
        // long run of digits.
        if (value > 0xFFFFFFFFu) return 0;
    }
    // With -1 the subtraction wraps to 0xFFFFFFFF and the mask gives 65535; 65537 gives 1. Reading
    // stops at the first non-digit, so 12.5 counts as 12 and 1e3 as 1.
    const std::uint32_t code = static_cast<std::uint32_t>(negative ? 0u - value : value);
    return code & 0xFFFFu;
}

}  // namespace imjson
