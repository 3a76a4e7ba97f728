#include "ServiceLog.h"

#include <algorithm>

#include "ctk/logger.h"

namespace imservice::servicelog {
namespace {

using immessage::LogLevel;

constexpr int kDefaultSizeKb = 10240;
// spdlog refuses more rotated files than this.
constexpr int kMaxFileCount = 200000;

// The toolkit's logger "qal_im_service", without a destination until
// configured.
ctk::Logger* serviceLogger() {
    static ctk::Logger* const logger = [] {
        ctk::Logger* made = ctk::logger_factory::instance("qal_im_service");
        made->useNothing();
        made->setLevel(LogLevel::Off);
        return made;
    }();
    return logger;
}

// Made while the library is loaded, before any backend: static objects are
// destroyed in the reverse order of their making, so the log outlives the
// backends held in other statics, whose shut-down at unload or exit still logs.
[[maybe_unused]] ctk::Logger* const kLogMadeAtLoad = serviceLogger();

}  // namespace

bool configure(const std::string& path, LogLevel level, int maxSizeKb, int fileCount) {
    ctk::Logger* logger = serviceLogger();
    if (path.empty() || level >= LogLevel::Off) {
        logger->useNothing();
        logger->setLevel(LogLevel::Off);
        return true;
    }
    const std::size_t sizeKb = maxSizeKb > 0 ? std::size_t(maxSizeKb) : kDefaultSizeKb;
    const std::size_t rotated = std::size_t(std::clamp(fileCount, 1, kMaxFileCount) - 1);
    if (!logger->useRotatingFile(path, sizeKb, rotated)) {
        logger->useNothing();
        logger->setLevel(LogLevel::Off);
        return false;
    }
    logger->setLevel(level);
    return true;
}

bool enabled(LogLevel level) {
    return serviceLogger()->enabled(level);
}

void write(LogLevel level, std::string_view line) {
    serviceLogger()->write(level, line);
}

std::string bodyForLog(const immessage::BaseMessage& message) {
    if (message.carriesSecrets()) return "(body withheld: carries secrets)";
    return message.toJson().toString(false, true, 0);
}

}  // namespace imservice::servicelog
