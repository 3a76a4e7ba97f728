#include "ServiceLog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace imservice::servicelog {
namespace {

constexpr int kDefaultSizeKb = 10240;
// spdlog refuses more rotated files than this.
constexpr int kMaxFileCount = 200000;

spdlog::level::level_enum toSpdlog(immessage::LogLevel level) {
    switch (level) {
        case immessage::LogLevel::Trace:
            return spdlog::level::trace;
        case immessage::LogLevel::Debug:
            return spdlog::level::debug;
        case immessage::LogLevel::Info:
            return spdlog::level::info;
        case immessage::LogLevel::Warning:
            return spdlog::level::warn;
        case immessage::LogLevel::Error:
            return spdlog::level::err;
        case immessage::LogLevel::Critical:
            return spdlog::level::critical;
        case immessage::LogLevel::Off:
            return spdlog::level::off;
    }
    return spdlog::level::off;
}

// The one log of the service, shared by every backend.
struct LogState {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    // Lowest level written; Off while there is no logger. Read without the lock.
    std::atomic<std::uint32_t> threshold{static_cast<std::uint32_t>(immessage::LogLevel::Off)};
};

LogState& state() {
    static LogState instance;
    return instance;
}

// Made while the library is loaded, before any backend: static objects are
// destroyed in the reverse order of their making, so the log outlives the
// backends held in other statics, whose shut-down at unload or exit still logs.
[[maybe_unused]] const LogState& kLogMadeAtLoad = state();

std::shared_ptr<spdlog::logger> currentLogger() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.logger;
}

}  // namespace

bool configure(const std::string& path, immessage::LogLevel level, int maxSizeKb, int fileCount) {
    LogState& s = state();
    std::shared_ptr<spdlog::logger> logger;
    bool ok = true;
    if (!path.empty() && level < immessage::LogLevel::Off) {
        const std::size_t sizeKb = maxSizeKb > 0 ? std::size_t(maxSizeKb) : kDefaultSizeKb;
        const std::size_t rotated = std::size_t(std::clamp(fileCount, 1, kMaxFileCount) - 1);
        try {
            auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, sizeKb * 1024,
                                                                               rotated);
            logger = std::make_shared<spdlog::logger>("qal_im_service", std::move(sink));
            logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %v");
            logger->set_level(toSpdlog(level));
            // Few lines, and the last ones matter most when the host dies.
            logger->flush_on(spdlog::level::trace);
        } catch (const spdlog::spdlog_ex&) {
            logger.reset();
            ok = false;
        }
    }
    std::lock_guard lock(s.mutex);
    s.logger = std::move(logger);
    s.threshold.store(static_cast<std::uint32_t>(s.logger ? level : immessage::LogLevel::Off),
                      std::memory_order_release);
    return ok;
}

bool enabled(immessage::LogLevel level) {
    return level < immessage::LogLevel::Off &&
           static_cast<std::uint32_t>(level) >= state().threshold.load(std::memory_order_acquire);
}

void write(immessage::LogLevel level, std::string_view line) {
    if (!enabled(level)) return;
    if (auto logger = currentLogger()) {
        try {
            logger->log(toSpdlog(level), "{}", line);
        } catch (...) {
            // A log that cannot be written never stops the service.
        }
    }
}

std::string bodyForLog(const immessage::BaseMessage& message) {
    if (message.carriesSecrets()) return "(body withheld: carries secrets)";
    return message.toJson().toString(false, true, 0);
}

}  // namespace imservice::servicelog
