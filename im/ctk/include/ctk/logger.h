// Named loggers on spdlog, and the host's log sink. Each logger writes to
// stderr until directed to a rotating file (or to nothing); tests can capture
// the lines a logger writes; a host function registered with setHostLogSink
// receives the lines of every logger, as well as or instead of their
// destinations. Lines are handed on exactly as the callers formed them, so
// whatever a caller leaves out of a line (secrets) is left out everywhere.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ctk/logLevel.h"

namespace ctk {

// The lines a logger wrote while the capture was attached (message text only,
// without time stamp or logger name).
class LogCapture {
  public:
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class Logger {
  public:
    explicit Logger(std::string name);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const;
    // True when a line of this level would reach anything: the destination,
    // a capture or the host sink. Lets a caller skip forming costly lines.
    bool enabled(LogLevel level) const;
    void write(LogLevel level, std::string_view line);
    // The lowest level written to the destination and the captures (the
    // host sink has its own); Trace at construction.
    void setLevel(LogLevel level);

    // Replaces the current destination (stderr, an earlier file or nothing)
    // with a file that rotates at maxSizeKb kilobytes, keeping fileCount older
    // files; every line is flushed. False when the file cannot be opened; the
    // destination is then unchanged.
    bool useRotatingFile(const std::string& path, std::size_t maxSizeKb, std::size_t fileCount);
    // Back to stderr.
    void useStderr();
    // No destination: lines reach only the captures and the host sink.
    void useNothing();

    // Adds a capture that records every line written from now on.
    std::shared_ptr<LogCapture> addCaptureSink();
    void removeCaptureSink(const std::shared_ptr<LogCapture>& capture);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace logger_factory {
// The logger of that name, made on first use (writing to stderr). Loggers
// live until the library is unloaded or the process ends; a static object
// whose destructor logs asks for its logger while it is built. A null name is
// taken as "".
Logger* instance(const char* name);
}  // namespace logger_factory

// The host's sink: called with each line of every logger whose level is at
// or above its level, on the thread that writes the line, one call at a
// time per thread and never for a line written from inside the sink itself.
// The text is valid only during the call.
using HostLogFunction = void (*)(void* context, int level, const char* line);

// Installs function (replacing any earlier one); alsoDestinations false
// keeps the lines it receives away from the loggers' own destinations. A
// null function or level Off removes the sink. When this returns, the
// previous sink is not running and will not be called again. False (and
// nothing changed) when called from inside the sink.
bool setHostLogSink(HostLogFunction function, void* context, LogLevel level, bool alsoDestinations);

// Writes one line "<level> <file>:<line> <function>: <message>", for example
// "<ERROR> qalImCmd:123 qalImCmd::SetTlsParams: Failed to execute the strcpy_s
// function.". The level tag also selects the severity: "<ERROR>", "<WARN>",
// "<INFO>", "<DEBUG>", "<TRACE>", "<FATAL>"; others are written as errors.
// Null texts are written as empty ones; a null logger writes nothing.
void writeErrorLog(Logger* logger, const char* file, int line, const char* function,
                   const char* message, const char* level);

}  // namespace ctk
