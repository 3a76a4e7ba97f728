// Loggers: the error-line format, one logger per name, capture and rotation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ctk/logger.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The line is built as tag, function:line, scope, a colon and the message, and the capture sink
// records it without a line end.
TEST(Logger, ErrorLineFormat) {
    ctk::Logger* logger = ctk::logger_factory::instance("CTK");
    auto capture = logger->addCaptureSink();
    ctk::writeErrorLog(logger, "qalImCmd", 123, "qalImCmd::SetTlsParams",
                       "Failed to execute the strcpy_s function.", "<ERROR>");
    // Null texts count as empty while the separators stay, which leaves " :0 : " as the second
    // captured line.
    ctk::writeErrorLog(logger, nullptr, 0, nullptr, nullptr, nullptr);
    // A null logger is accepted and adds nothing to this capture.
    ctk::writeErrorLog(nullptr, "f", 1, "g", "h", "<ERROR>");
    logger->removeCaptureSink(capture);
    ctk::writeErrorLog(logger, "after", 1, "removal", "not captured", "<ERROR>");
    // The capture can still be read after its removal from the logger, and it lacks the line
    // written since then.
    EXPECT_EQ(capture->lines(),
              (Lines{"<ERROR> qalImCmd:123 qalImCmd::SetTlsParams: Failed to execute the strcpy_s "
                     "function.",
                     " :0 : "}));
}

TEST(Logger, OneLoggerPerName) {
    ctk::Logger* a = ctk::logger_factory::instance("a");
    EXPECT_EQ(ctk::logger_factory::instance("a"), a);
    EXPECT_NE(ctk::logger_factory::instance("b"), a);
    EXPECT_EQ(a->name(), "a");
    // A null name means the same logger as the empty name.
    EXPECT_EQ(ctk::logger_factory::instance(nullptr), ctk::logger_factory::instance(""));
}

// The threshold is compared with a level taken from the tag text: at Warning the <INFO> line is
// dropped and the other two pass.
TEST(Logger, LevelFiltersByTheTag) {
    ctk::Logger* logger = ctk::logger_factory::instance("levels");
    auto capture = logger->addCaptureSink();
    logger->setLevel(ctk::LogLevel::Warning);
    ctk::writeErrorLog(logger, "f", 1, "g", "info", "<INFO>");
    ctk::writeErrorLog(logger, "f", 2, "g", "warn", "<WARN>");
    ctk::writeErrorLog(logger, "f", 3, "g", "error", "<ERROR>");
    // Loggers are shared by name, so the raised threshold would otherwise stay in force for later
    // users of this one.
    logger->setLevel(ctk::LogLevel::Trace);
    EXPECT_EQ(capture->lines(), (Lines{"<WARN> f:2 g: warn", "<ERROR> f:3 g: error"}));
}

TEST(Logger, RotatingFile) {
    std::string pattern = (fs::temp_directory_path() / "ctk_log_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // directory name is in pattern afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    ctk::Logger* logger = ctk::logger_factory::instance("rotating");
    // The 1 is the size limit in KiB and the 2 is the number of older files kept next to the
    // current one.
    ASSERT_TRUE(logger->useRotatingFile((dir / "im.log").string(), 1, 2));
    // The messages alone come to 1490 bytes, more than the 1152 bytes allowed per file below, so
    // they cannot all fit in one file.
    for (int i = 0; i < 200; ++i) logger->write(ctk::LogLevel::Error, "line " + std::to_string(i));
    logger->useStderr();  // closes the file
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(entry.file_size(), 1024u + 128u);
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"im.1.log", "im.2.log", "im.log"}));
    // A file cannot be opened below another file: the destination stays as it was.
    EXPECT_FALSE(logger->useRotatingFile((dir / "im.log" / "x.log").string(), 1, 1));
    fs::remove_all(dir);
}

}  // namespace
