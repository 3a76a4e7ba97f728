// The host's log sink: which lines it takes, whether the destinations keep
// them, lines written from inside it, and that removing it waits for a call
// in progress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctk/logger.h"
#include "readFile.h"

namespace {

namespace fs = std::filesystem;
using ctk::LogLevel;

// Keeps what the sink was given, in order. The mutex is there because a sink runs on whichever
// thread writes the line.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
    void add(int level, const char* line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(level, line);
    }
};

// The context is the address of a Received, which has to outlive the sink's registration.
void record(void* context, int level, const char* line) {
    static_cast<Received*>(context)->add(level, line);
}

using testsupport::readFile;

// Gives each test a logger that writes to a file in a fresh directory. TearDown removes any sink
// still set, then moves the logger off the file before deleting the directory.
class HostLogSink : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ctk_sink_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        logger_ = ctk::logger_factory::instance("sink test");
        ASSERT_TRUE(logger_->useRotatingFile((dir_ / "file.log").string(), 64, 1));
        // At Trace the file accepts every line, so a line missing from it was held back by the
        // sink's settings and not by the logger's level.
        logger_->setLevel(LogLevel::Trace);
    }
    void TearDown() override {
        ctk::setHostLogSink(nullptr, nullptr, LogLevel::Off, true);
        logger_->useStderr();
        fs::remove_all(dir_);
    }
    // Ends the logger's use of the file, so later lines no longer reach it; a test calls this
    // last.
    std::string fileText() {
        logger_->useNothing();  // closes the file
        return readFile(dir_ / "file.log");
    }

    fs::path dir_;
    ctk::Logger* logger_ = nullptr;
};

// Each row sets a sink, writes one line and checks both sides. With alsoDestinations false the
// sink takes lines at or above its level away from the file, while lines below it still go there:
// with a sink at Warning, an Info line reaches only the file.
TEST_F(HostLogSink, TakesTheLinesAtItsLevelAsWellAsOrInsteadOfTheFile) {
    struct Row {
        const char* name;
        LogLevel sinkLevel;
        bool alsoDestinations;
        LogLevel lineLevel;
        bool toSink;
        bool toFile;
    };
    const Row rows[] = {
        {"as well: at the level", LogLevel::Info, true, LogLevel::Info, true, true},
        {"as well: above", LogLevel::Info, true, LogLevel::Critical, true, true},
        {"as well: below", LogLevel::Info, true, LogLevel::Debug, false, true},
        {"instead: at the level", LogLevel::Warning, false, LogLevel::Warning, true, false},
        {"instead: below goes to the file", LogLevel::Warning, false, LogLevel::Info, false, true},
        {"trace takes everything", LogLevel::Trace, false, LogLevel::Trace, true, false},
        {"off removes the sink", LogLevel::Off, false, LogLevel::Critical, false, true},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Received received;
        ASSERT_TRUE(ctk::setHostLogSink(record, &received, row.sinkLevel, row.alsoDestinations));
        // The file collects the lines of all rows, so the number makes each text unique and the
        // search below cannot hit an earlier row's line.
        const std::string line = "row " + std::to_string(number++) + " line";
        EXPECT_EQ(logger_->enabled(row.lineLevel), true);
        logger_->write(row.lineLevel, line);
        std::vector<std::pair<int, std::string>> expected;
        if (row.toSink) expected.emplace_back(int(row.lineLevel), line);
        EXPECT_EQ(received.lines, expected);
        // The sink has to go before received leaves scope at the end of this pass.
        ASSERT_TRUE(ctk::setHostLogSink(nullptr, nullptr, LogLevel::Off, true));
        // Reads the file directly and not through fileText, because the following rows still need
        // the logger to write to it.
        std::string file = readFile(dir_ / "file.log");
        EXPECT_EQ(file.find(line) != std::string::npos, row.toFile) << file;
    }
    // Off is never written anywhere.
    Received received;
    ASSERT_TRUE(ctk::setHostLogSink(record, &received, LogLevel::Trace, true));
    logger_->write(LogLevel::Off, "never");
    EXPECT_TRUE(received.lines.empty());
    EXPECT_EQ(fileText().find("never"), std::string::npos);
}

// A level is enabled if either the logger or the sink wants it. The silent logger is at Off, yet
// with a sink at Debug it reports Debug as enabled and Trace as not.
TEST_F(HostLogSink, EveryLoggerFeedsItAndALoggerWithoutDestinationIsStillEnabled) {
    ctk::Logger* silent = ctk::logger_factory::instance("sink test, no destination");
    silent->useNothing();
    silent->setLevel(LogLevel::Off);
    EXPECT_FALSE(silent->enabled(LogLevel::Critical));
    Received received;
    ASSERT_TRUE(ctk::setHostLogSink(record, &received, LogLevel::Debug, true));
    EXPECT_TRUE(silent->enabled(LogLevel::Debug));
    EXPECT_FALSE(silent->enabled(LogLevel::Trace));
    silent->write(LogLevel::Info, "from the silent one");
    ctk::writeErrorLog(logger_, "f", 7, "g", "from the file one", "<ERROR>");
    ASSERT_EQ(received.lines.size(), 2u);
    EXPECT_EQ(received.lines[0],
              std::make_pair(int(LogLevel::Info), std::string("from the silent one")));
    // The sink gets the composed text, prefix, file, line and function included, at level Error.
    EXPECT_EQ(received.lines[1], std::make_pair(int(LogLevel::Error),
                                                std::string("<ERROR> f:7 g: from the file one")));
    // A null function removes the sink whatever level comes with it, here Trace.
    ASSERT_TRUE(ctk::setHostLogSink(nullptr, nullptr, LogLevel::Trace, true));
    EXPECT_FALSE(silent->enabled(LogLevel::Critical));
}

// Logs a line of its own and tries to replace itself.
struct Reentrant {
    ctk::Logger* logger;
    Received received;
    // Starts as true, so finding false proves that the callback ran and that its attempt was
    // refused.
    bool replaced = true;
};

void logAndReplace(void* context, int level, const char* line) {
    auto* self = static_cast<Reentrant*>(context);
    self->received.add(level, line);
    self->logger->write(LogLevel::Error, std::string("inner: ") + line);
    // Removal waits for a call in progress, so from inside the sink it would wait for itself; it
    // is refused with false instead.
    self->replaced = ctk::setHostLogSink(nullptr, nullptr, LogLevel::Off, true);
}

// The sink takes "outer" alone, as alsoDestinations is false. The line it writes itself must not
// come back to it, which would recurse without end, so that one goes to the file despite the same
// setting.
TEST_F(HostLogSink, LinesFromInsideTheSinkGoOnlyToTheFile) {
    Reentrant self{logger_, {}, true};
    ASSERT_TRUE(ctk::setHostLogSink(logAndReplace, &self, LogLevel::Trace, false));
    logger_->write(LogLevel::Error, "outer");
    EXPECT_FALSE(self.replaced);
    ASSERT_EQ(self.received.lines.size(), 1u);
    EXPECT_EQ(self.received.lines[0].second, "outer");
    ASSERT_TRUE(ctk::setHostLogSink(nullptr, nullptr, LogLevel::Off, true));
    const std::string file = fileText();
    EXPECT_NE(file.find("inner: outer"), std::string::npos);
    // The bracket tells the two apart: the inner line also ends in "outer", but there a colon and
    // a space come before it.
    EXPECT_EQ(file.find("] outer"), std::string::npos);  // taken by the sink alone
}

// Blocks in its first call until released.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
};

void waitAtGate(void* context, int, const char*) {
    auto* gate = static_cast<Gate*>(context);
    gate->calls.fetch_add(1);
    // Set after the count, so a test that sees entered also sees the call counted.
    gate->entered.store(true);
    while (!gate->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One thread is held inside the sink while a second tries to remove it. The removal may return
// only after the held call has, since the caller is then free to destroy the context.
TEST(HostLogSinkConcurrency, RemovalWaitsForTheCallInProgress) {
    ctk::Logger* logger = ctk::logger_factory::instance("sink concurrency");
    logger->useNothing();
    Gate gate;
    ASSERT_TRUE(ctk::setHostLogSink(waitAtGate, &gate, LogLevel::Trace, true));
    std::thread writer([&] { logger->write(LogLevel::Info, "held"); });
    while (!gate.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        ctk::setHostLogSink(nullptr, nullptr, LogLevel::Off, true);
        removed.store(true);
    });
    // Gives the remover time to reach the wait. A late start cannot fail the check, as removed is
    // still false then too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());  // the call in progress holds it back
    // Has to come before both joins: the writer waits for the gate and the remover waits for the
    // writer.
    gate.release.store(true);
    remover.join();
    writer.join();
    EXPECT_TRUE(removed.load());
    logger->write(LogLevel::Critical, "after removal");
    // Still 1: the line written after the removal did not reach the old sink.
    EXPECT_EQ(gate.calls.load(), 1);
    logger->useStderr();
}

}  // namespace
