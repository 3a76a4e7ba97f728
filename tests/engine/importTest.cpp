/*
 * Follows a request from the host's buffer to its answer. An accepted text is copied into the
 * engine's queue and its bytes in the caller's buffer are zeroed; the worker answers later. Texts
 * that are refused, and the forced logout, are dealt with inside the call and leave the buffer
 * alone. The tests tell the two ways apart by the buffer and by whether a text is there at once or
 * only after syncing with the worker. Both queues, requests and answers, are filled to their limit
 * of 2048.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "ctk/json.h"
#include "imService/engineState.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::string p2pAnswer(unsigned sno) {
    return R"({"description":"qal_im_p2p","rsp":62,"sno":)" + std::to_string(sno) +
           R"(,"result":1,"reason":"no longer support p2p"})";
}

std::string p2pRequest(unsigned sno) {
    return R"({"cmd":62,"sno":)" + std::to_string(sno) + "}";
}

// Looks at the first length bytes only, as whatever lies behind the imported part is not wiped.
bool allZero(const std::vector<char>& buffer, std::size_t length) {
    return std::all_of(buffer.begin(), buffer.begin() + std::ptrdiff_t(length),
                       [](char c) { return c == 0; });
}

std::string reportSource(const std::string& report) {
    ctk::json::JsonInputStream parsed(report.c_str());
    std::string source;
    parsed.unit().find("param").find("source") >> source;
    return source;
}

TEST_F(EngineFixture, ImportQueuesACopyAndWipesTheCallersBuffer) {
    const std::string request = p2pRequest(1);
    EXPECT_EQ(import(request), 0);
    EXPECT_TRUE(allZero(lastImportBuffer(), request.size()));
    EXPECT_THAT(syncWithWorker(), ElementsAre(p2pAnswer(1)));
    // The alias does the same.
    std::vector<char> buffer(request.begin(), request.end());
    // The terminator is not counted in the length passed, but the parse check reads the text up to
    // it.
    buffer.push_back('\0');
    EXPECT_EQ(RecvMsgImport(buffer.data(), int(request.size())), 0);
    EXPECT_THAT(syncWithWorker(), ElementsAre(p2pAnswer(1)));
}

TEST_F(EngineFixture, ShortLengthQueuesOnlyThatManyBytes) {
    // The whole text parses, but the worker gets the first 16 bytes only,
    // which do not.
    const std::string request = R"({"cmd":62,"sno":12345})";
    std::vector<char> buffer(request.begin(), request.end());
    buffer.push_back('\0');
    // The call succeeds because the check sees the whole text. The cut falls right after "sno":
    // (16 bytes), so the fault shows only when the worker parses its copy.
    EXPECT_EQ(IMRecvMsgImport(buffer.data(), 16), 0);
    EXPECT_TRUE(allZero(buffer, 16));
    EXPECT_EQ(std::string(buffer.data() + 16), "12345}");
    const std::vector<std::string> texts = syncWithWorker();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_EQ(reportSource(texts[0]), R"({"cmd":62,"sno":)");
}

TEST_F(EngineFixture, InvalidJsonIsReportedAtOnceAndNeitherQueuedNorWiped) {
    const std::string request = R"({"cmd":62,"sno":1,})";
    EXPECT_NE(import(request), 0);
    EXPECT_EQ(std::string(lastImportBuffer().data()), request);
    // The report is made in the caller's thread, so it can be collected without waiting for the
    // worker.
    const std::vector<std::string> texts = collect();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_EQ(reportSource(texts[0]), request);
    // Nothing reached the worker.
    EXPECT_THAT(syncWithWorker(), IsEmpty());
}

TEST_F(EngineFixture, EmptyImportsQueueNothingAndWipeNothing) {
    char text[] = R"({"cmd":62,"sno":1})";
    // A null pointer, a zero length and a negative length are each refused with a nonzero result.
    EXPECT_NE(IMRecvMsgImport(nullptr, 5), 0);
    EXPECT_NE(IMRecvMsgImport(text, 0), 0);
    EXPECT_NE(IMRecvMsgImport(text, -1), 0);
    EXPECT_STREQ(text, R"({"cmd":62,"sno":1})");
    EXPECT_THAT(syncWithWorker(), IsEmpty());
}

TEST_F(EngineFixture, ForcedLogoutCodeRunsAtOnceAndIsNeitherQueuedNorWiped) {
    // 65634 is 65536 + 98, so its low 16 bits give the same command code as the plain 98.
    for (const char* request : {R"({"cmd":98,"sno":1})", R"({"cmd":65634,"sno":2})"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(import(request), 0);
        EXPECT_EQ(std::string(lastImportBuffer().data()), request);
        EXPECT_THAT(sentNames(), ElementsAre("Send CancelAllSendingMessage"));
        backend().clear();
    }
}

TEST_F(EngineTest, The2049thRequestIsLostButStillWiped) {
    // An engine without worker: requests stay queued.
    IMSendCmd("{}");
    ASSERT_NE(currentEngine(), nullptr);
    // Counts from 0 to 2048 inclusive, which is 2049 requests for 2048 places. The last import
    // still returns 0 and wipes its buffer, so the caller gets no sign of the loss.
    for (unsigned sno = 0; sno <= 2048; ++sno) {
        const std::string request = p2pRequest(sno);
        ASSERT_EQ(import(request), 0) << sno;
        ASSERT_TRUE(allZero(lastImportBuffer(), request.size())) << sno;
    }
    ASSERT_EQ(IMServiceStartup(), 0);
    std::vector<std::string> texts;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Answers are taken out while the worker runs, since their own queue is limited too and would
    // lose some if left to fill up.
    while (texts.size() < 2048 && std::chrono::steady_clock::now() < deadline) {
        for (std::string& text : collect()) texts.push_back(std::move(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Picks up whatever the worker still had to give. Had request 2048 been kept, its answer would
    // show up here and make 2049 texts.
    for (std::string& text : syncWithWorker()) texts.push_back(std::move(text));
    ASSERT_THAT(texts, SizeIs(2048));
    for (unsigned sno = 0; sno < 2048; ++sno) ASSERT_EQ(texts[sno], p2pAnswer(sno));
}

TEST_F(EngineTest, Uncollected2048TextsMakeLaterResponsesLost) {
    IMSendCmd("{}");
    // These run in the caller's thread, one answer each. Answers 0 to 2047 fill the queue, and
    // those for 2048 and 2049 are dropped; the older texts are kept.
    for (unsigned sno = 0; sno < 2050; ++sno) IMSendCmd(p2pRequest(sno).c_str());
    const std::vector<std::string> texts = collect();
    ASSERT_THAT(texts, SizeIs(2048));
    EXPECT_EQ(texts.back(), p2pAnswer(2047));
    // Collecting has made room, so new answers get through again.
    EXPECT_THAT(runDirect(p2pRequest(7)), ElementsAre(p2pAnswer(7)));
}

TEST_F(EngineTest, QueuedRequestsAreDiscardedWithTheEngine) {
    IMSendCmd("{}");
    for (unsigned sno = 0; sno < 10; ++sno) import(p2pRequest(sno));
    // Shutting down without a worker ever running: start one and stop it at
    // once; whatever it did not take goes with the engine (ASan checks the
    // release).
    ASSERT_EQ(IMServiceStartup(), 0);
    ASSERT_EQ(IMServiceShutDown(), 0);
    EXPECT_EQ(currentEngine(), nullptr);
}

}  // namespace
