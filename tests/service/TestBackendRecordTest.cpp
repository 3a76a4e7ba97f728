// What the test backend records of each Send and SendAndWait: the class name
// and JSON text of the message as it was sent, however often and whenever
// the calls are read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "immessage/Session.h"
#include "imservice/TestBackend.h"

namespace {

using imservice::TestBackend;
using ::testing::ElementsAre;

std::vector<std::string> jsonOf(const std::vector<TestBackend::Call>& calls) {
    std::vector<std::string> out;
    for (const TestBackend::Call& call : calls) out.push_back(call.typeName + " " + call.json);
    return out;
}

TEST(TestBackendRecordTest, SentMessagesKeepTheirTextAcrossReadsAndClears) {
    TestBackend backend;
    immessage::DispatchMessageNotify dispatch;
    dispatch.isDispatch_ = true;
    ASSERT_TRUE(backend.send(dispatch));
    // Changing the caller's message afterwards changes nothing recorded.
    dispatch.isDispatch_ = false;
    EXPECT_THAT(jsonOf(backend.sent()),
                ElementsAre(R"(DispatchMessageNotify {"is_dispatch":true})"));

    // Calls recorded after a read get their text too; earlier ones keep theirs.
    ASSERT_TRUE(backend.send(dispatch));
    immessage::LoginArg login;
    login.account_ = "alice";
    immessage::LoginAck ack;
    EXPECT_FALSE(backend.sendAndWait(login, ack, 5));
    EXPECT_THAT(backend.callNames(),
                ElementsAre("Send DispatchMessageNotify", "Send DispatchMessageNotify",
                            "SendAndWait LoginArg"));
    const std::vector<TestBackend::Call> calls = backend.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].json, R"({"is_dispatch":true})");
    EXPECT_EQ(calls[1].json, R"({"is_dispatch":false})");
    EXPECT_EQ(calls[2].typeName, "LoginArg");
    EXPECT_EQ(calls[2].json, login.toJson().toString(false, true, 0));
    EXPECT_EQ(jsonOf(backend.sent()), jsonOf(calls));

    // After a clear, the next calls are described from the start again.
    backend.clear();
    EXPECT_TRUE(backend.calls().empty());
    dispatch.isDispatch_ = true;
    ASSERT_TRUE(backend.send(dispatch));
    EXPECT_THAT(jsonOf(backend.calls()),
                ElementsAre(R"(DispatchMessageNotify {"is_dispatch":true})"));
}

}  // namespace
