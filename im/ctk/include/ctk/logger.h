// Named loggers on spdlog. Each logger writes to stderr until directed to a
// rotating file; tests can capture the lines a logger writes.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ctk {

enum class LogLevel { Trace, Debug, Info, Warn, Error, Critical, Off };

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
    void write(LogLevel level, std::string_view line);
    void setLevel(LogLevel level);

    // Replaces the current destination (stderr or an earlier file) with a file
    // that rotates at maxSizeKb kilobytes, keeping fileCount older files.
    // False when the file cannot be opened; the destination is then unchanged.
    bool useRotatingFile(const std::string& path, std::size_t maxSizeKb, std::size_t fileCount);
    // Back to stderr.
    void useStderr();

    // Adds a sink that records every line written from now on.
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

// Writes one line "<level> <file>:<line> <function>: <message>", for example
// "<ERROR> qalImCmd:123 qalImCmd::SetTlsParams: Failed to execute the strcpy_s
// function.". The level tag also selects the severity: "<ERROR>", "<WARN>",
// "<INFO>", "<DEBUG>", "<TRACE>", "<FATAL>"; others are written as errors.
// Null texts are written as empty ones; a null logger writes nothing.
void writeErrorLog(Logger* logger, const char* file, int line, const char* function,
                   const char* message, const char* level);

}  // namespace ctk
