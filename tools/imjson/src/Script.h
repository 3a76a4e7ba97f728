// Script lines besides requests: directives, comments and ${...} values.
//
//   # any text                  a comment (also a line of only "#")
//   #wait NAME [SECONDS] [expect RESULT] [as VAR]
//                               waits up to SECONDS (default 10) for a text
//                               named NAME: an event name, or a command label
//                               (with or without "qal_im_") for its response;
//                               a text that arrived earlier counts. A text
//                               with a top-level "result" other than RESULT
//                               (default 0; "any" accepts every result) fails
//                               the wait. as VAR keeps it for ${VAR.path}
//   #note TEXT                  prints TEXT into the transcript
//   #logout                     logs out (ImLogout) and waits for the logout
//                               notification
//
// ${VAR.path.to.member} anywhere in a later line is replaced by that member of
// the text kept as VAR (see memberAt); ${VAR} alone by the whole text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace imjson {

struct Directive {
    enum class Kind { Comment, Wait, Note, Logout };
    Kind kind = Kind::Comment;
    std::string name;  // Wait: the text name; Note: the text
    int timeoutSeconds = 10;
    std::string variable;  // Wait: where to keep the text, or ""
    // Wait: the "result" the text must carry, or nothing for any.
    std::optional<long long> expectedResult = 0;
};

// Whether text satisfies the wait's expected result: "" when it does (or
// carries no top-level "result"), else the outcome "unexpected result N".
std::string resultMismatch(const Directive& directive, const std::string& text);

// Whether the line (leading blanks skipped) is a directive or comment.
bool isDirectiveLine(std::string_view line);
// Parses a line isDirectiveLine accepts; nothing with error set when it is
// malformed or names an unknown event or command.
std::optional<Directive> parseDirective(std::string_view line, std::string& error);
// NAME[:SECONDS[:RESULT]] of --wait-for, as a Wait directive.
std::optional<Directive> parseWaitFor(std::string_view argument, std::string& error);

class Variables {
  public:
    void set(const std::string& name, std::string text) { texts_[name] = std::move(text); }
    // The line with every ${...} replaced; nothing with error set when one
    // names an unknown variable or member.
    std::optional<std::string> substitute(std::string_view line, std::string& error) const;

  private:
    std::map<std::string, std::string> texts_;
};

}  // namespace imjson
