// The host reference names every command and every event, and is what the
// generator writes from the current tables (so it cannot drift silently).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "imService/commandTable.h"
#include "notify/eventTable.h"
#include "referenceWriter.h"

namespace {

const std::filesystem::path kSourceRoot =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string page(const char* name) {
    return readFile(kSourceRoot / "docs" / "reference" / name);
}

TEST(HostReference, EveryCommandCodeHasItsSection) {
    const std::string commands = page("commands.md");
    ASSERT_FALSE(commands.empty());
    for (std::uint32_t code = 1; code <= 101; ++code) {
        char heading[160];
        std::snprintf(heading, sizeof heading, "### 0x%02X (%u) `%s`", code, code,
                      commandLabel(code));
        EXPECT_NE(commands.find(heading), std::string::npos) << "missing: " << heading;
    }
}

TEST(HostReference, EveryEventNameHasItsSection) {
    const std::string events = page("events.md");
    ASSERT_FALSE(events.empty());
    for (int kind = 0; kind < kEventKindCount; ++kind) {
        const std::string heading = std::string("### ") + eventName(kind) + "\n";
        EXPECT_NE(events.find(heading), std::string::npos) << "missing: " << eventName(kind);
    }
}

TEST(HostReference, PagesMatchWhatTheGeneratorWrites) {
    std::string error;
    const auto files = refdoc::referenceFiles(
        (kSourceRoot / "tools" / "refdoc" / "commandNotes.json").string(), error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(files.size(), 3u);
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        // The committed structure page gives the offsets of the 64-bit build
        // it was written from; a 32-bit build writes its own, narrower ones.
        if (name == "direct-interface.md" && sizeof(void*) != 8) continue;
        EXPECT_TRUE(page(name.c_str()) == text)
            << "docs/reference/" << name << " is stale: run refdoc --reference docs/reference";
    }
}

TEST(HostReference, NotesWithoutACommandAreRefused) {
    const std::filesystem::path notes =
        std::filesystem::temp_directory_path() / "refdoc_notes_without_98.json";
    std::string text = readFile(kSourceRoot / "tools" / "refdoc" / "commandNotes.json");
    const std::size_t at = text.find("\"98\":");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 5, "\"980\":");
    std::ofstream(notes, std::ios::binary) << text;
    std::string error;
    EXPECT_TRUE(refdoc::referenceFiles(notes.string(), error).empty());
    EXPECT_NE(error.find("no entry for command 98"), std::string::npos) << error;
    std::filesystem::remove(notes);
}

}  // namespace
