// The server log: one call with a level for every line the server writes
// about itself, and one place that decides where the lines go.
//
// Each line is one JSON object on a line of its own:
//   {"time":"2027-01-04T22:58:34.123Z","level":"info","event":"login",
//    "account":"alice","address":"127.0.0.1","outcome":"accepted","code":0}
// "event" names what happened; the fields after it are the event's own.
// Lines go to standard error until the process names a file; a line is
// written whole with one write(2) (the file is opened for appending), so
// lines of different threads never mix. The destination is the process's
// own, like standard error itself: any thread may log at any time.
//
// No caller passes a password, a token or a message text; every text is
// escaped, so a field never breaks its line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace imserver {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// "error", "warn", "info", "debug".
const char* logLevelName(LogLevel level);
// false for any other text.
bool parseLogLevel(std::string_view text, LogLevel& level);

// One "name": value of a line: a text, a whole number or a truth value.
class LogField {
  public:
    LogField(const char* name, std::string_view text)
        : name_(name), kind_(Kind::Text), text_(text) {}
    LogField(const char* name, const std::string& text) : LogField(name, std::string_view(text)) {}
    LogField(const char* name, const char* text) : LogField(name, std::string_view(text)) {}
    LogField(const char* name, bool flag) : name_(name), kind_(Kind::Flag), number_(flag) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LogField(const char* name, T number)
        : name_(name), kind_(Kind::Number), number_(std::int64_t(number)) {}

    // Appends "name":value to line.
    void appendTo(std::string& line) const;

  private:
    enum class Kind { Text, Number, Flag };
    const char* name_;
    Kind kind_;
    std::string_view text_;
    std::int64_t number_ = 0;
};

// Whether lines of this level are written (the level set, or a more severe one).
bool logs(LogLevel level);

// Writes one line of event with fields, when its level is written.
void logEvent(LogLevel level, std::string_view event, std::initializer_list<LogField> fields = {});
// The same with fields made at run time.
void logEvent(LogLevel level, std::string_view event, const std::vector<LogField>& fields);

// The line logEvent writes (without its end of line), for tests.
std::string logLine(LogLevel level, std::string_view event, std::initializer_list<LogField> fields);

// Where the lines go. Standard error at info until told otherwise.
namespace serverLog {
// Lines of level and more severe ones are written.
void setLevel(LogLevel level);
// From now on to the file at path (created readable and writable by this
// user only; appended to); throws std::runtime_error when it cannot be
// opened, and the lines keep going where they went.
void toFile(const std::string& path);
void toStandardError();
// Opens the file again by its name (after a rotation moved it away); the
// lines keep going to the old one when that fails, and false is returned.
// True when the lines go to standard error.
bool reopen();
// The file's path; empty for standard error.
std::string path();
}  // namespace serverLog

}  // namespace imserver
