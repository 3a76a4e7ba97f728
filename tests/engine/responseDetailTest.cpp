// ImSetResponseDetail: the response to a request the server refused carries
// the server's error code (and wait); every other response, and every
// response while it is off, is as without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "EngineFixture.h"
#include "immessage/Groups.h"
#include "immessage/Session.h"

namespace {

using ::testing::ElementsAre;

// Gives each test the engine of EngineFixture and takes back the response-detail setting
// afterwards, since the tests here leave it on.
class ResponseDetail : public EngineFixture {
  protected:
    void TearDown() override {
        // Switched off before the base class tears down, so a test that ended with detail on, even
        // through a failed ASSERT, does not pass it on to the next one.
        ImSetResponseDetail(0);
        EngineFixture::TearDown();
    }
};

// How the server's acknowledgement came back.
enum class Answer { Accepted, Refused, RefusedWithWait, Unanswered };

// Sets how the backend acknowledges the two requests used below. Call it before run(), as the
// handlers answer requests that come later.
void script(imservice::TestBackend& backend, Answer answer) {
    // Handlers from the previous table row go first; Unanswered then relies on there being none.
    backend.clearAnswers();
    if (answer == Answer::Unanswered) return;
    // Refused gives result_ false, code 15 and wait 0; RefusedWithWait differs only in its wait of
    // 9; Accepted gives true, 0 and 0.
    const auto fill = [answer](immessage::AckMessage& ack) {
        ack.result_ = answer == Answer::Accepted;
        ack.errorCode_ = answer == Answer::Accepted ? 0 : 15;
        ack.retryAfter_ = answer == Answer::RefusedWithWait ? 9 : 0;
    };
    // The handlers outlive this call, so they hold fill, and through it answer, by value.
    backend.answer<immessage::GetCurrentUtcTimeArg>(
        [fill](immessage::GetCurrentUtcTimeAck& ack) { fill(ack); });
    backend.answer<immessage::TransferFixedGroupArg>(
        [fill](immessage::TransferFixedGroupAck& ack) { fill(ack); });
}

TEST_F(ResponseDetail, RefusedRequestsCarryTheServersCodeAndWaitOnlyWhenOn) {
    constexpr const char* kUtcTime = R"({"cmd":89,"sno":1})";
    constexpr const char* kTransfer =
        R"({"cmd":38,"sno":2,"param":{"group_id":"g1","account":"bob"}})";
    // Both heads end in a comma, so each row's expected text goes on directly with "result".
    constexpr const char* kUtcHead =
        R"({"description":"qal_im_get_service_utc_time","rsp":89,"sno":1,)";
    constexpr const char* kTransferHead =
        R"({"description":"qal_im_transferfixedgroup","rsp":38,"sno":2,)";
    struct Row {
        const char* name;
        Answer answer;
        bool detail;
        const char* request;
        std::string expected;
    };
    // The outer "result" is 0 for success, while the one inside "param" is 1 for success, so a
    // refusal reads 1 outside and 0 inside. A wait of 0 is left out: plain Refused with detail on
    // shows "error_code":15 but no "retry_after". Unanswered has no server code to show, so it
    // matches the text given with detail off.
    const Row rows[] = {
        {"refused, off", Answer::Refused, false, kUtcTime,
         std::string(kUtcHead) + R"("result":1,"param":{"result":0,"utc_time":0}})"},
        {"refused, on", Answer::Refused, true, kUtcTime,
         std::string(kUtcHead) +
             R"("result":1,"error_code":15,"param":{"result":0,"utc_time":0}})"},
        {"refused with a wait, on", Answer::RefusedWithWait, true, kUtcTime,
         std::string(kUtcHead) +
             R"("result":1,"error_code":15,"retry_after":9,"param":{"result":0,"utc_time":0}})"},
        {"refused with a wait, off", Answer::RefusedWithWait, false, kUtcTime,
         std::string(kUtcHead) + R"("result":1,"param":{"result":0,"utc_time":0}})"},
        {"accepted, on", Answer::Accepted, true, kUtcTime,
         std::string(kUtcHead) + R"("result":0,"param":{"result":1,"utc_time":0}})"},
        {"unanswered, on", Answer::Unanswered, true, kUtcTime,
         std::string(kUtcHead) + R"("result":1,"param":{"result":0,"utc_time":0}})"},
        {"refused without param, on", Answer::RefusedWithWait, true, kTransfer,
         std::string(kTransferHead) + R"("result":1,"error_code":15,"retry_after":9})"},
        {"refused without param, off", Answer::RefusedWithWait, false, kTransfer,
         std::string(kTransferHead) + R"("result":1})"},
        {"accepted without param, on", Answer::Accepted, true, kTransfer,
         std::string(kTransferHead) + R"("result":0})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script(backend(), row.answer);
        // Set for every row in both directions, so no row depends on the one before it.
        ASSERT_EQ(ImSetResponseDetail(row.detail ? 1 : 0), 0);
        EXPECT_THAT(run(row.request), ElementsAre(row.expected));
    }
}

// The request lacks "group_id", so it fails with a "reason" of its own and gains no "error_code",
// although detail is on.
TEST_F(ResponseDetail, AFailedCheckStaysAsItIs) {
    ASSERT_EQ(ImSetResponseDetail(1), 0);
    const auto texts = run(R"({"cmd":38,"sno":3,"param":{"account":"bob"}})");
    // Stops the test here on a wrong count, before texts[1] is read.
    ASSERT_EQ(texts.size(), 2u);  // the error report, then the response
    EXPECT_EQ(texts[1], R"({"description":"qal_im_transferfixedgroup","rsp":38,"sno":3,"result":1,)"
                        R"("reason":"group id is empty"})");
}

TEST_F(ResponseDetail, OnlyZeroAndOneAreTaken) {
    EXPECT_EQ(ImSetResponseDetail(2), 1);
    EXPECT_EQ(ImSetResponseDetail(-1), 1);
    // A refusal with code 15 would show "error_code" if 2 or -1 had switched detail on; its
    // absence shows the rejected values left the setting off.
    script(backend(), Answer::Refused);
    EXPECT_THAT(run(R"({"cmd":89,"sno":1})"),
                ElementsAre(R"({"description":"qal_im_get_service_utc_time","rsp":89,"sno":1,)"
                            R"("result":1,"param":{"result":0,"utc_time":0}})"));
}

}  // namespace
