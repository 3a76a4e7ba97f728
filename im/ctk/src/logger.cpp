// Loggers on spdlog; spdlog stays inside this file.
#include "ctk/logger.h"

#include <map>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace ctk {

namespace {

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %v";

spdlog::level::level_enum toSpdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return spdlog::level::trace;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warn:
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

// Records the bare message of each line.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit CaptureSink(std::shared_ptr<LogCapture> capture) : capture_(std::move(capture)) {}
    const std::shared_ptr<LogCapture>& capture() const { return capture_; }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        capture_->add(std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

  private:
    std::shared_ptr<LogCapture> capture_;
};

}  // namespace

struct Logger::Impl {
    std::string name;
    std::mutex mutex;  // guards the sink list against concurrent writes
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<spdlog::sinks::sink> destination;

    void setDestination(std::shared_ptr<spdlog::sinks::sink> sink) {
        sink->set_pattern(kPattern);
        auto& sinks = logger->sinks();
        for (auto& s : sinks) {
            if (s == destination) {
                s = sink;
                destination = std::move(sink);
                return;
            }
        }
        sinks.insert(sinks.begin(), sink);
        destination = std::move(sink);
    }
};

Logger::Logger(std::string name) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->logger = std::make_shared<spdlog::logger>(impl_->name);
    impl_->logger->set_level(spdlog::level::trace);
    impl_->logger->flush_on(spdlog::level::err);
    impl_->setDestination(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

Logger::~Logger() = default;

const std::string& Logger::name() const {
    return impl_->name;
}

void Logger::write(LogLevel level, std::string_view line) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->logger->log(toSpdlog(level), "{}", line);
}

void Logger::setLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->logger->set_level(toSpdlog(level));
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
    impl_->setDestination(std::move(sink));
    return true;
}

void Logger::useStderr() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->setDestination(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

std::shared_ptr<LogCapture> Logger::addCaptureSink() {
    auto capture = std::make_shared<LogCapture>();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->logger->sinks().push_back(std::make_shared<CaptureSink>(capture));
    return capture;
}

void Logger::removeCaptureSink(const std::shared_ptr<LogCapture>& capture) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& sinks = impl_->logger->sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
        auto* sink = dynamic_cast<CaptureSink*>(it->get());
        if (sink != nullptr && sink->capture() == capture) {
            sinks.erase(it);
            return;
        }
    }
}

namespace logger_factory {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

// Made on first use and destroyed, with its loggers, when the library is
// unloaded or the process exits: after every static object that asked for a
// logger before its own construction had finished.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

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

void writeErrorLog(Logger* logger, const char* file, int line, const char* function,
                   const char* message, const char* level) {
    if (logger == nullptr) return;
    auto text = [](const char* s) {
        return s == nullptr ? std::string_view() : std::string_view(s);
    };
    const std::string_view tag = text(level);
    LogLevel severity = LogLevel::Error;
    if (tag == "<WARN>" || tag == "<WARNING>") {
        severity = LogLevel::Warn;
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
