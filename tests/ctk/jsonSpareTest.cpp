// Documents reuse the blocks of released ones: a reused block starts as an
// empty document, and threads parsing at the same time never share one.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ctk/json.h"

namespace {

using ctk::json::JsonInputStream;
using ctk::json::JsonUnit;

std::string textOf(const JsonUnit& unit) {
    std::string text;
    unit >> text;
    return text;
}

TEST(JsonSpareDocuments, AReusedBlockStartsAsAnEmptyDocument) {
    {
        JsonInputStream parsed(R"({"left":"behind","n":[1,2,3]})");
        ASSERT_EQ(textOf(parsed["left"]), "behind");
    }
    {
        JsonUnit built;
        EXPECT_EQ(built.toString(false, true, 0), "null");
        built["fresh"] << 1;
        EXPECT_EQ(built.toString(false, true, 0), R"({"fresh":1})");
    }
    JsonInputStream again(R"({"only":true})");
    EXPECT_EQ(again.unit().toString(false, true, 0), R"({"only":true})");
}

TEST(JsonSpareDocuments, ReleasingTheKeptBlocksLeavesDocumentsWorking) {
    { JsonInputStream first(R"({"a":1})"); }
    ctk::json::releaseSpareDocuments();
    ctk::json::releaseSpareDocuments();
    JsonInputStream next(R"({"b":2})");
    EXPECT_EQ(next.unit().toString(false, true, 0), R"({"b":2})");
}

// Four threads parse and release documents as fast as they can, each with
// its own values, and more documents are alive at once than blocks are kept:
// a block handed to two documents at once would mix their values.
TEST(JsonSpareDocumentsConcurrency, ThreadsParsingAtOnceNeverShareADocument) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string value = std::to_string(t * kRounds + round);
                JsonInputStream first(R"({"v":")" + value + R"("})");
                JsonUnit second;
                second["v"] << value;
                JsonInputStream third(R"({"w":")" + value + R"("})");
                if (textOf(first["v"]) != value || textOf(second["v"]) != value ||
                    textOf(third["w"]) != value) {
                    ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
