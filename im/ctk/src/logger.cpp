// Loggers on spdlog, and the host's log sink; spdlog stays inside this file.
#include "ctk/logger.h"

#include <atomic>
#include <map>
#include <shared_mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace ctk {

namespace {

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] [%t] %v";

constexpr std::uint32_t number(LogLevel level) {
    return static_cast<std::uint32_t>(level);
}

spdlog::level::level_enum toSpdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return spdlog::level::trace;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warning:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
        case LogLevel::Critical:
            return spdlog::level::critical;
        case LogLevel::Off:
            return spdlog::level::off;
    }
    return spdlog::level::err;
}

// The host's function and its level. A line is handed over under the shared
// lock, so replacing the function (exclusive lock) waits for calls in
// progress; the level is also kept where writers can read it without a lock.
struct HostSink {
    std::shared_mutex mutex;
    HostLogFunction function = nullptr;
    void* context = nullptr;
    bool alsoDestinations = true;
    std::atomic<std::uint32_t> level{number(LogLevel::Off)};
};

// Set while this thread runs the host's function: what it logs itself goes
// to the destinations only, and it cannot replace the sink it runs in.
thread_local bool tInHostSink = false;

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    HostSink host;
};

// Made on first use and destroyed, with its loggers and the host sink, when
// the library is unloaded or the process exits: after every static object
// that asked for a logger before its own construction had finished.
Registry& registry() {
    static Registry instance;
    return instance;
}

bool hostWants(LogLevel level) {
    return !tInHostSink && number(level) >= registry().host.level.load(std::memory_order_acquire);
}

// Hands the line to the host sink when it takes this level; false when the
// line is then kept from the destinations.
bool toHost(LogLevel level, std::string_view line) {
    if (!hostWants(level)) return true;
    HostSink& host = registry().host;
    std::shared_lock lock(host.mutex);
    if (host.function == nullptr || number(level) < host.level.load(std::memory_order_relaxed)) {
        return true;
    }
    const std::string text(line);
    tInHostSink = true;
    host.function(host.context, static_cast<int>(level), text.c_str());
    tInHostSink = false;
    return host.alsoDestinations;
}

}  // namespace

struct Logger::Impl {
    std::string name;
    std::mutex mutex;                        // guards the destination and the captures
    std::shared_ptr<spdlog::logger> logger;  // with the destination's sink, or none
    std::vector<std::shared_ptr<LogCapture>> captures;
    // Read without the lock by enabled() and write().
    std::atomic<std::uint32_t> level{number(LogLevel::Trace)};
    std::atomic<bool> hasOutput{false};  // a destination or a capture

    // Caller holds mutex.
    void setDestination(std::shared_ptr<spdlog::sinks::sink> sink,
                        spdlog::level::level_enum flushLevel) {
        auto& sinks = logger->sinks();
        sinks.clear();
        if (sink) {
            sink->set_pattern(kPattern);
            sinks.push_back(std::move(sink));
        }
        logger->flush_on(flushLevel);
        updateOutput();
    }
    void updateOutput() {
        hasOutput.store(!logger->sinks().empty() || !captures.empty(), std::memory_order_release);
    }
};

Logger::Logger(std::string name) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->logger = std::make_shared<spdlog::logger>(impl_->name);
    impl_->logger->set_level(spdlog::level::trace);
    useStderr();
}

Logger::~Logger() = default;

const std::string& Logger::name() const {
    return impl_->name;
}

bool Logger::enabled(LogLevel level) const {
    if (level >= LogLevel::Off) return false;
    if (hostWants(level)) return true;
    return number(level) >= impl_->level.load(std::memory_order_acquire) &&
           impl_->hasOutput.load(std::memory_order_acquire);
}

void Logger::write(LogLevel level, std::string_view line) {
    if (level >= LogLevel::Off) return;
    const bool toDestination = toHost(level, line);
    if (number(level) < impl_->level.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (toDestination && !impl_->logger->sinks().empty()) {
        try {
            impl_->logger->log(toSpdlog(level), "{}", line);
        } catch (...) {
            // A log that cannot be written never stops its writer.
        }
    }
    for (const auto& capture : impl_->captures) capture->add(std::string(line));
}

void Logger::setLevel(LogLevel level) {
    impl_->level.store(number(level), std::memory_order_release);
}

bool Logger::useRotatingFile(const std::string& path, std::size_t maxSizeKb,
                             std::size_t fileCount) {
    std::shared_ptr<spdlog::sinks::sink> sink;
    try {
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path, (maxSizeKb == 0 ? 1 : maxSizeKb) * 1024, fileCount);
    } catch (const spdlog::spdlog_ex&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Few lines, and the last ones matter most when the process dies.
    impl_->setDestination(std::move(sink), spdlog::level::trace);
    return true;
}

void Logger::useStderr() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->setDestination(std::make_shared<spdlog::sinks::stderr_sink_mt>(), spdlog::level::err);
}

void Logger::useNothing() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->setDestination(nullptr, spdlog::level::off);
}

std::shared_ptr<LogCapture> Logger::addCaptureSink() {
    auto capture = std::make_shared<LogCapture>();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->captures.push_back(capture);
    impl_->updateOutput();
    return capture;
}

void Logger::removeCaptureSink(const std::shared_ptr<LogCapture>& capture) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& captures = impl_->captures;
    for (auto it = captures.begin(); it != captures.end(); ++it) {
        if (*it == capture) {
            captures.erase(it);
            break;
        }
    }
    impl_->updateOutput();
}

namespace logger_factory {

Logger* instance(const char* name) {
    Registry& r = registry();
    const std::string_view key = name == nullptr ? std::string_view() : std::string_view(name);
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.loggers.find(key);
    if (it == r.loggers.end()) {
        it = r.loggers.emplace(std::string(key), std::make_unique<Logger>(std::string(key))).first;
    }
    return it->second.get();
}

}  // namespace logger_factory

bool setHostLogSink(HostLogFunction function, void* context, LogLevel level,
                    bool alsoDestinations) {
    if (tInHostSink) return false;
    HostSink& host = registry().host;
    const bool remove = function == nullptr || level >= LogLevel::Off;
    std::unique_lock lock(host.mutex);
    host.function = remove ? nullptr : function;
    host.context = remove ? nullptr : context;
    host.alsoDestinations = remove || alsoDestinations;
    host.level.store(number(remove ? LogLevel::Off : level), std::memory_order_release);
    return true;
}

void writeErrorLog(Logger* logger, const char* file, int line, const char* function,
                   const char* message, const char* level) {
    if (logger == nullptr) return;
    auto text = [](const char* s) {
        return s == nullptr ? std::string_view() : std::string_view(s);
    };
    const std::string_view tag = text(level);
    LogLevel severity = LogLevel::Error;
    if (tag == "<WARN>" || tag == "<WARNING>") {
        severity = LogLevel::Warning;
    } else if (tag == "<INFO>") {
        severity = LogLevel::Info;
    } else if (tag == "<DEBUG>") {
        severity = LogLevel::Debug;
    } else if (tag == "<TRACE>") {
        severity = LogLevel::Trace;
    } else if (tag == "<FATAL>" || tag == "<CRITICAL>") {
        severity = LogLevel::Critical;
    }
    std::string out;
    out.reserve(64 + std::char_traits<char>::length(message == nullptr ? "" : message));
    out.append(tag).append(" ").append(text(file)).append(":").append(std::to_string(line));
    out.append(" ").append(text(function)).append(": ").append(text(message));
    logger->write(severity, out);
}

}  // namespace ctk
