// ImSetLogCallback: the message service's lines and the toolkit's error lines
// reach the host's function, instead of or as well as the log file; bad
// levels and modes are refused; a removed callback is not called again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "readFile.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// Collects what the callback was given, as (level, text) pairs in arrival order. Both record and
// taken lock the mutex, so a line delivered from another thread cannot collide with a check in the
// test body.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
    // Moves the lines out and leaves an empty vector, so a check sees just what arrived since the
    // previous call and a line from an earlier step cannot satisfy a later one.
    std::vector<std::pair<int, std::string>> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

// The context is the pointer that was handed to ImSetLogCallback. The text is copied into a
// std::string here, so nothing depends on the caller's buffer after the return.
void record(void* context, int level, const char* text) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard lock(received->mutex);
    received->lines.emplace_back(level, text);
}

using testsupport::readFile;

class LogCallback : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // mkdtemp replaces the X characters in place, so it needs a writable string; dir_ takes
        // the finished name afterwards.
        std::string pattern = (fs::temp_directory_path() / "log_callback_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The callback holds a pointer to received_, which dies with the fixture, so it is removed
        // before anything else is torn down.
        ImSetLogCallback(nullptr, nullptr, QAL_IM_LOG_OFF, QAL_IM_LOG_CALLBACK_ONLY);
        ImSetLogParams("", QAL_IM_LOG_OFF, 0, 0);
        EngineFixture::TearDown();
        fs::remove_all(dir_);
    }
    // Points the service log at a new file; its "log configured" line is
    // written at Info.
    fs::path newLogFile(const char* name) {
        const fs::path path = dir_ / name;
        // The file's own level is Trace, so an Info line missing from a file is due to the
        // callback's level or mode and not to this setting.
        ImSetLogParams(path.string().c_str(), QAL_IM_LOG_TRACE, 64, 1);
        return path;
    }

    fs::path dir_;
    Received received_;
};

TEST_F(LogCallback, TakesTheServiceLinesInsteadOfOrAsWellAsTheFile) {
    ASSERT_EQ(ImSetLogCallback(record, &received_, QAL_IM_LOG_INFO, QAL_IM_LOG_CALLBACK_ONLY), 0);
    const fs::path instead = newLogFile("instead.log");
    EXPECT_THAT(received_.taken(), Contains(Pair(QAL_IM_LOG_INFO, "log configured")));

    ASSERT_EQ(ImSetLogCallback(record, &received_, QAL_IM_LOG_INFO, QAL_IM_LOG_CALLBACK_AND_FILE),
              0);
    const fs::path asWell = newLogFile("as-well.log");
    EXPECT_THAT(received_.taken(), Contains(Pair(QAL_IM_LOG_INFO, "log configured")));

    // Above the callback's level only: Info lines stay in the file.
    ASSERT_EQ(ImSetLogCallback(record, &received_, QAL_IM_LOG_ERROR, QAL_IM_LOG_CALLBACK_ONLY), 0);
    const fs::path below = newLogFile("below.log");
    EXPECT_THAT(received_.taken(), Not(Contains(Pair(QAL_IM_LOG_INFO, "log configured"))));

    ASSERT_EQ(ImSetLogCallback(nullptr, nullptr, QAL_IM_LOG_TRACE, QAL_IM_LOG_CALLBACK_ONLY), 0);
    newLogFile("removed.log");
    EXPECT_TRUE(received_.taken().empty());
    ImSetLogParams("", QAL_IM_LOG_OFF, 0, 0);  // closes the files

    // Read after the files are closed: the callback took the line away from the first file, shared
    // it with the second, and left it to the third because Info is below Error.
    EXPECT_THAT(readFile(instead), Not(HasSubstr("log configured")));
    EXPECT_THAT(readFile(asWell), HasSubstr("log configured"));
    EXPECT_THAT(readFile(below), HasSubstr("log configured"));
}

TEST_F(LogCallback, TakesTheToolkitErrorLineWithoutThePassword) {
    ASSERT_EQ(ImSetLogCallback(record, &received_, QAL_IM_LOG_WARNING, QAL_IM_LOG_CALLBACK_ONLY),
              0);
    // 15 + 600 = 615 characters, too long for the copy that the error line reports. The readable
    // prefix gives the last check something to search for.
    const std::string password = "Hunter2-secret/" + std::string(600, 'p');
    run(R"({"cmd":92,"sno":1,"param":{"tls_verision":0,"tls_verify_mode":1,)"
        R"("client_privkey_pwd":")" +
        password + R"("}})");
    const auto lines = received_.taken();
    // One line in total at Warning or above, so the password cannot have slipped out in a second
    // one.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, QAL_IM_LOG_ERROR);
    EXPECT_THAT(lines[0].second,
                HasSubstr("qalImCmd::SetTlsParams: Failed to execute the strcpy_s"));
    EXPECT_THAT(lines[0].second, Not(HasSubstr("Hunter2")));
}

TEST_F(LogCallback, RefusesLevelsAndModesOutsideTheHeaders) {
    struct Row {
        const char* name;
        int level;
        int mode;
    };
    const Row rows[] = {
        {"level below trace", -1, QAL_IM_LOG_CALLBACK_ONLY},
        {"level above off", QAL_IM_LOG_OFF + 1, QAL_IM_LOG_CALLBACK_ONLY},
        {"mode 2", QAL_IM_LOG_INFO, 2},
        {"mode -1", QAL_IM_LOG_INFO, -1},
    };
    ASSERT_EQ(ImSetLogCallback(record, &received_, QAL_IM_LOG_INFO, QAL_IM_LOG_CALLBACK_ONLY), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh receiver for the refused call: had the refused callback been installed anyway,
        // the next "log configured" line would land here instead of in received_.
        Received other;
        EXPECT_EQ(ImSetLogCallback(record, &other, row.level, row.mode), 1);
        // The callback in place stays.
        newLogFile("refused.log");
        EXPECT_TRUE(other.taken().empty());
        EXPECT_THAT(received_.taken(), Contains(Pair(QAL_IM_LOG_INFO, "log configured")));
    }
}

}  // namespace
