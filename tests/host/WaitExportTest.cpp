// IMWaitMsgExport: the oldest outbound text, waiting for one when none is
// queued.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "qal_im_json.h"

namespace {

// A request the engine answers by itself, without the message service.
constexpr const char* kRequest = R"({"cmd":62,"sno":5})";
// rsp repeats cmd 62 and sno is handed back as 5. The tests compare the text as a string, so the
// order of members matters too.
constexpr const char* kAnswer =
    R"({"description":"qal_im_p2p","rsp":62,"sno":5,"result":1,"reason":"no longer support p2p"})";

// Long enough that a waiter nobody wakes up would hang past the test
// runner's own time limit instead of passing late.
constexpr int kWakeUpPatienceMs = 600000;

// Each test gets its own engine start and shutdown. If the startup check fails, the test body is
// skipped but TearDown still runs.
class WaitExportTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(IMServiceStartup(), 0); }
    void TearDown() override { IMServiceShutDown(); }

    // Static, so that a thread's lambda can call it without capturing the fixture. The request is
    // copied because the import call takes a writable buffer; the length leaves out the closing
    // zero.
    static void handIn(const char* request) {
        std::string buffer(request);
        ASSERT_EQ(IMRecvMsgImport(buffer.data(), static_cast<int>(buffer.size())), 0);
    }
};

// A plain TEST, not TEST_F, so no engine is started before the call.
TEST(WaitExportWithoutEngine, ReturnsFalse) {
    char* text = nullptr;
    EXPECT_FALSE(IMWaitMsgExport(&text, 10));
    EXPECT_EQ(text, nullptr);
}

TEST_F(WaitExportTest, NullPointerReturnsFalse) {
    EXPECT_FALSE(IMWaitMsgExport(nullptr, 10));
}

TEST_F(WaitExportTest, TimesOutWithFalseWhenNothingArrives) {
    char* text = nullptr;
    EXPECT_FALSE(IMWaitMsgExport(&text, 20));
    EXPECT_EQ(text, nullptr);
    // Zero and negative times must return at once with false and not count as waiting for ever.
    EXPECT_FALSE(IMWaitMsgExport(&text, 0));
    EXPECT_FALSE(IMWaitMsgExport(&text, -5));
}

TEST_F(WaitExportTest, ReturnsATextPushedWhileItWaits) {
    std::thread host([] {
        // The pause gives the main thread time to start waiting first. Should the text arrive
        // earlier, the call still returns it, so the test does not depend on timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        handIn(kRequest);
    });
    char* text = nullptr;
    const bool got = IMWaitMsgExport(&text, kWakeUpPatienceMs);
    // Join before the assertion: leaving the test with a joinable thread would terminate the whole
    // program.
    host.join();
    ASSERT_TRUE(got);
    EXPECT_STREQ(text, kAnswer);
    IMFreeExportMsg(text);
}

TEST_F(WaitExportTest, TakesQueuedTextsOldestFirstWithoutWaiting) {
    IMSendCmd(kRequest);
    IMSendCmd(R"({"cmd":63})");
    char* first = nullptr;
    char* second = nullptr;
    // With a time of 0 this succeeds only if the answer was already queued when IMSendCmd
    // returned.
    ASSERT_TRUE(IMWaitMsgExport(&first, 0));
    ASSERT_TRUE(IMWaitMsgExport(&second, 0));
    EXPECT_STREQ(first, kAnswer);
    // The second request had no sno, so its answer has none either.
    EXPECT_STREQ(
        second,
        R"({"description":"qal_im_p2p","rsp":63,"result":1,"reason":"no longer support p2p"})");
    IMFreeExportMsg(first);
    IMFreeExportMsg(second);
    char* none = nullptr;
    EXPECT_FALSE(IMSendMsgExport(&none));
}

TEST_F(WaitExportTest, SeveralWaitersEachGetOneText) {
    char* texts[2] = {nullptr, nullptr};
    bool got[2] = {false, false};
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop goes on changing it; each thread then writes
        // only its own elements, which are read after the joins.
        waiters[i] =
            std::thread([&, i] { got[i] = IMWaitMsgExport(&texts[i], kWakeUpPatienceMs); });
    }
    // Two identical requests give two identical answers, so it does not matter which waiter gets
    // which.
    handIn(kRequest);
    handIn(kRequest);
    for (std::thread& waiter : waiters) waiter.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i]);
        EXPECT_STREQ(texts[i], kAnswer);
        IMFreeExportMsg(texts[i]);
    }
}

}  // namespace
