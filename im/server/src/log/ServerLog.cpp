/*
 * Writes each log event as one line of JSON to standard error or to a file. The logEvent overloads
 * drop levels that are too detailed, build the line with lineOf() and write it under the
 * destination's mutex; logLine() returns the same text without writing it. The serverLog functions
 * change the one process-wide destination, swapping its descriptor under that mutex so that no
 * line is written to a closed one.
 */
#include "imserver/ServerLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "util/Utf8.h"

namespace imserver {

namespace {

// Indexed by the LogLevel value, so the order must match the enum, from the most severe to the
// most detailed.
constexpr const char* kLevelNames[] = {"error", "warn", "info", "debug"};

// The process's destination: standard error or one file.
struct Destination {
    std::mutex mutex;
    int fd = STDERR_FILENO;  // guarded by mutex
    std::string path;        // guarded by mutex; empty: standard error
    // Atomic so that logs() can test it without taking the mutex.
    std::atomic<int> level{int(LogLevel::Info)};
};

Destination& destination() {
    // Never deleted, so code that logs while static objects are being destroyed still finds it.
    static Destination* const kDestination = new Destination;  // lives until the process ends
    return *kDestination;
}

int openLogFile(const std::string& path) {
    // Append mode puts every write at the file's current end, and a newly created file is readable
    // and writable by its owner only.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return fd;
}

// Appends text as the inside of a JSON string: quotes, backslashes and
// control characters escaped, bytes that are not UTF-8 replaced by U+FFFD.
void appendEscaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte == '"' || byte == '\\') {
                out += '\\';
                out += char(byte);
            } else if (byte == '\n') {
                out += "\\n";
            } else if (byte < 0x20 || byte == 0x7f) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0f];
            } else {
                out += char(byte);
            }
            ++i;
            continue;
        }
        // The lead byte tells the sequence's length; a stray continuation byte counts as 1 and is
        // replaced.
        std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        std::string_view sequence = text.substr(i, length);
        if (length > 1 && sequence.size() == length && isValidUtf8(sequence)) {
            out.append(sequence);
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
}

void appendTime(std::string& out) {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = std::time_t(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  int(ms % 1000));
    out += text;
}

void writeAll(int fd, const std::string& line) {
    std::size_t written = 0;
    // write() may take only part of the line, so the rest is sent in further calls. The caller
    // holds the mutex meanwhile, which keeps other threads' lines from getting in between.
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to tell
        written += std::size_t(n);
    }
}

}  // namespace

const char* logLevelName(LogLevel level) {
    return kLevelNames[int(level)];
}

// The name must match exactly, in lower case; level is left alone when none does.
bool parseLogLevel(std::string_view text, LogLevel& level) {
    for (int i = 0; i <= int(LogLevel::Debug); ++i) {
        if (text == kLevelNames[i]) {
            level = LogLevel(i);
            return true;
        }
    }
    return false;
}

void LogField::appendTo(std::string& line) const {
    line += '"';
    // The name is not escaped, unlike a text value, so it must be plain enough for a JSON key.
    line += name_;
    line += "\":";
    switch (kind_) {
        case Kind::Text:
            line += '"';
            appendEscaped(line, text_);
            line += '"';
            break;
        case Kind::Number:
            line += std::to_string(number_);
            break;
        case Kind::Flag:
            line += number_ != 0 ? "true" : "false";
            break;
    }
}

bool logs(LogLevel level) {
    // A smaller number is more severe: at Info, error, warn and info lines pass and debug lines do
    // not.
    return int(level) <= destination().level.load(std::memory_order_relaxed);
}

namespace {

std::string lineOf(LogLevel level, std::string_view event, const LogField* begin,
                   const LogField* end) {
    std::string line = "{\"time\":\"";
    appendTime(line);
    line += "\",\"level\":\"";
    line += logLevelName(level);
    line += "\",\"event\":\"";
    appendEscaped(line, event);
    line += '"';
    for (const LogField* field = begin; field != end; ++field) {
        line += ',';
        field->appendTo(line);
    }
    line += '}';
    return line;
}

void writeLine(LogLevel level, std::string_view event, const LogField* begin, const LogField* end) {
    // Tested first, so a suppressed event costs no formatting.
    if (!logs(level)) return;
    // The line is finished before the lock is taken, which keeps the time under the mutex to the
    // write itself.
    std::string line = lineOf(level, event, begin, end);
    line += '\n';
    Destination& out = destination();
    std::lock_guard<std::mutex> lock(out.mutex);
    writeAll(out.fd, line);
}

}  // namespace

std::string logLine(LogLevel level, std::string_view event,
                    std::initializer_list<LogField> fields) {
    return lineOf(level, event, fields.begin(), fields.end());
}

void logEvent(LogLevel level, std::string_view event, std::initializer_list<LogField> fields) {
    writeLine(level, event, fields.begin(), fields.end());
}

void logEvent(LogLevel level, std::string_view event, const std::vector<LogField>& fields) {
    writeLine(level, event, fields.data(), fields.data() + fields.size());
}

namespace serverLog {

void setLevel(LogLevel level) {
    destination().level.store(int(level), std::memory_order_relaxed);
}

void toFile(const std::string& path) {
    // Opened before the old destination is touched, so a failure throws with logging still going
    // where it went.
    int fd = openLogFile(path);
    if (fd < 0) {
        throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(errno));
    }
    Destination& out = destination();
    std::lock_guard<std::mutex> lock(out.mutex);
    // Standard error belongs to the process and is never closed here.
    if (out.fd != STDERR_FILENO) ::close(out.fd);
    out.fd = fd;
    out.path = path;
}

void toStandardError() {
    Destination& out = destination();
    std::lock_guard<std::mutex> lock(out.mutex);
    if (out.fd != STDERR_FILENO) ::close(out.fd);
    out.fd = STDERR_FILENO;
    out.path.clear();
}

// Opens the same path again, which creates a fresh file if the old one was renamed away.
bool reopen() {
    Destination& out = destination();
    std::lock_guard<std::mutex> lock(out.mutex);
    // An empty path means standard error, with nothing to reopen. Past this test the descriptor is
    // a log file's and may be closed.
    if (out.path.empty()) return true;
    int fd = openLogFile(out.path);
    // The old descriptor is still in place, so lines keep going to the old file.
    if (fd < 0) return false;
    ::close(out.fd);
    out.fd = fd;
    return true;
}

std::string path() {
    Destination& out = destination();
    std::lock_guard<std::mutex> lock(out.mutex);
    return out.path;
}

}  // namespace serverLog

}  // namespace imserver
