/*
 * Reads directive lines and the --wait-for argument into Directive values, checks a text's result
 * against one, and fills kept texts into later lines. A line should go to parseDirective only if
 * isDirectiveLine accepts it, because parseDirective drops the first character without looking at
 * it. Both parsers check names, seconds and results through the same helpers, so a wait is judged
 * alike in either form. Parsing and substitution failures return nothing and set error.
 */
#include "Script.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "Catalogue.h"
#include "JsonText.h"

namespace imjson {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<int> parseSeconds(std::string_view text) {
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || seconds < 0) {
        return std::nullopt;
    }
    return seconds;
}

// RESULT of "expect RESULT": a number, or "any" for no check.
bool parseExpected(std::string_view text, std::optional<long long>& expected) {
    if (text == "any") {
        expected.reset();
        return true;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    expected = value;
    return true;
}

// An event name as it is, a command (label, short label or code) as its
// full label, or nothing.
std::optional<std::string> waitableName(const std::string& name) {
    // Events are tried first. Turning a command into its code and back gives one spelling, so a
    // short label, a full label and a code all wait for the same name.
    if (isEventName(name)) return name;
    if (const auto code = codeOf(name)) return std::string(labelOf(*code));
    return std::nullopt;
}

}  // namespace

bool isDirectiveLine(std::string_view line) {
    line = trimmed(line);
    return !line.empty() && line.front() == '#';
}

std::optional<Directive> parseDirective(std::string_view line, std::string& error) {
    line = trimmed(line);
    // The trimmed line must begin with '#'; on an empty one this would step out of range.
    line.remove_prefix(1);
    Directive directive;
    // A bare "#", "##" and "# text" are comments and give a Directive with its default members.
    // "#text" without the space goes on and is refused as an unknown directive.
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#') {
        return directive;
    }
    std::istringstream words{std::string(line)};
    std::string word;
    words >> word;
    if (word == "note") {
        directive.kind = Directive::Kind::Note;
        // Cut from the line, not from the split words, so spacing inside the note is kept; 4 is
        // the length of "note".
        directive.name = std::string(trimmed(line.substr(4)));
        return directive;
    }
    if (word == "logout") {
        directive.kind = Directive::Kind::Logout;
        if (words >> word) {
            error = "#logout takes no arguments";
            return std::nullopt;
        }
        return directive;
    }
    if (word != "wait") {
        error = "unknown directive #" + word + " (known: #wait, #note, #logout)";
        return std::nullopt;
    }
    directive.kind = Directive::Kind::Wait;
    std::vector<std::string> rest;
    while (words >> word) rest.push_back(word);
    if (rest.empty()) {
        error = "#wait needs an event name or a command label";
        return std::nullopt;
    }
    const auto name = waitableName(rest[0]);
    if (!name) {
        error = "#wait: \"" + rest[0] + "\" is neither an event name nor a command";
        return std::nullopt;
    }
    directive.name = *name;
    std::size_t next = 1;
    // The optional parts have a fixed order, and next marks the first word not yet used. For
    // "#wait NAME 5 expect 1 as r" rest has six words and next goes 1, 2, 4, leaving "as r". A
    // second word other than "as" or "expect" must be the seconds.
    if (next < rest.size() && rest[next] != "as" && rest[next] != "expect") {
        const auto seconds = parseSeconds(rest[next]);
        if (!seconds) {
            error = "#wait: \"" + rest[next] + "\" is not a number of seconds";
            return std::nullopt;
        }
        directive.timeoutSeconds = *seconds;
        ++next;
    }
    if (next < rest.size() && rest[next] == "expect") {
        if (next + 1 >= rest.size() || !parseExpected(rest[next + 1], directive.expectedResult)) {
            error = "#wait: expect takes a result number or any";
            return std::nullopt;
        }
        next += 2;
    }
    if (next < rest.size()) {
        if (rest[next] != "as" || next + 2 != rest.size()) {
            error = "#wait: expected NAME [SECONDS] [expect RESULT] [as VARIABLE]";
            return std::nullopt;
        }
        directive.variable = rest[next + 1];
    }
    return directive;
}

std::optional<Directive> parseWaitFor(std::string_view argument, std::string& error) {
    Directive directive;
    directive.kind = Directive::Kind::Wait;
    const std::size_t colon = argument.find(':');
    // Without a colon, substr with npos takes the whole argument. "NAME:5:1" splits into the name,
    // 5 seconds and result 1; "NAME::1" fails, since the seconds cannot be left empty once a colon
    // is there.
    const std::string_view name = argument.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view rest = argument.substr(colon + 1);
        const std::size_t second = rest.find(':');
        const auto seconds = parseSeconds(rest.substr(0, second));
        if (!seconds) {
            error = "--wait-for: \"" + std::string(rest.substr(0, second)) +
                    "\" is not a number of seconds";
            return std::nullopt;
        }
        directive.timeoutSeconds = *seconds;
        if (second != std::string_view::npos &&
            !parseExpected(rest.substr(second + 1), directive.expectedResult)) {
            error = "--wait-for: \"" + std::string(rest.substr(second + 1)) +
                    "\" is neither a result number nor any";
            return std::nullopt;
        }
    }
    const auto waitable = waitableName(std::string(name));
    if (!waitable) {
        error = "--wait-for: \"" + std::string(name) + "\" is neither an event name nor a command";
        return std::nullopt;
    }
    directive.name = *waitable;
    return directive;
}

std::string resultMismatch(const Directive& directive, const std::string& text) {
    // An empty return means the text is acceptable: no check was asked for, it has no "result", or
    // the number matches.
    if (!directive.expectedResult) return "";
    const auto result = memberAt(text, "result");
    if (!result) return "";
    long long value = 0;
    const auto [end, error] =
        std::from_chars(result->data(), result->data() + result->size(), value);
    // The end test makes a value such as 1.5 a mismatch even when 1 is expected.
    if (error == std::errc() && end == result->data() + result->size() &&
        value == *directive.expectedResult) {
        return "";
    }
    return "unexpected result " + *result;
}

std::optional<std::string> Variables::substitute(std::string_view line, std::string& error) const {
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
        // One pass from left to right. In "id=${v.a}" open is 3, close is 8 and the reference is
        // "v.a"; at then moves to 9, past the brace, so text put in is not searched for "${"
        // again.
        const std::size_t open = line.find("${", at);
        if (open == std::string_view::npos) break;
        const std::size_t close = line.find('}', open);
        if (close == std::string_view::npos) {
            error = "unterminated ${";
            return std::nullopt;
        }
        out.append(line.substr(at, open - at));
        const std::string_view reference = line.substr(open + 2, close - open - 2);
        const std::size_t dot = reference.find('.');
        const std::string name(reference.substr(0, dot));
        auto it = texts_.find(name);
        if (it == texts_.end()) {
            error = "${" + std::string(reference) + "}: no text was kept as " + name;
            return std::nullopt;
        }
        // A bare name puts in the whole kept text. Otherwise only the first dot separates, so
        // "v.param.id" looks up "param.id" in the text kept as v.
        if (dot == std::string_view::npos) {
            out += it->second;
        } else {
            const auto value = memberAt(it->second, reference.substr(dot + 1));
            if (!value) {
                error = "${" + std::string(reference) + "}: the text kept as " + name +
                        " has no such member";
                return std::nullopt;
            }
            out += *value;
        }
        at = close + 1;
    }
    out.append(line.substr(at));
    return out;
}

}  // namespace imjson
