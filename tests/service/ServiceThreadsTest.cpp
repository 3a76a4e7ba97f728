// The network backend's threads live between Startup and Shutdown only: a
// host must be able to unload the library after Shutdown without the static
// backend's destructor having any thread left to join.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imservice/NetworkBackend.h"
#include "imtestpeer/TestPeer.h"
#include "service/AnswerWait.h"
#include "service/RecordingReceiver.h"
#include "threadCount.h"

namespace {

using imtestpeer::TestPeer;
using servicetest::RecordingReceiver;

using servicetest::kWaitSeconds;

immessage::KickoutNotify kickout(std::int32_t reason) {
    immessage::KickoutNotify message;
    message.reason_ = reason;
    message.desc_ = "signed in elsewhere";
    return message;
}

// Shuts the service down from inside its first delivery, as a host may do
// when it is told it was signed out.
class ShutdownOnFirstMessage : public imservice::MessageCallback {
  public:
    void onMessage(const immessage::BaseMessage* message) override {
        recorder.onMessage(message);
        if (shutDown_) return;
        shutDown_ = true;
        imservice::Shutdown();
        done_.set_value();
    }
    std::future<void> shutDown() { return done_.get_future(); }

    RecordingReceiver recorder;

  private:
    bool shutDown_ = false;  // touched on the delivery thread only
    std::promise<void> done_;
};

// The service runs on a network backend of its own for each test; the peer's
// thread is counted in the baseline.
class ServiceThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "threads are counted through /proc";
#endif
        imservice::UseBackend(nullptr);  // the threads of an earlier backend end here
        baseline_ = testsupport::threadCount();
        imservice::UseBackend(std::make_unique<imservice::NetworkBackend>());
    }
    void TearDown() override {
        imservice::Shutdown();
        imservice::SetCallback(&receiver_, false);
        imservice::SetCallback(&shuttingDown_, false);
        imservice::UseBackend(std::make_unique<imservice::NetworkBackend>());
    }

    void startAndConnect() {
        ASSERT_TRUE(imservice::Startup());
        immessage::ConnectArg arg;
        arg.serverIp_ = "127.0.0.1";
        arg.serverPort_ = peer_.port();
        immessage::ConnectAck ack;
        ASSERT_TRUE(imservice::SendAndWait(arg, ack, kWaitSeconds));
        ASSERT_TRUE(ack.result_);
        ASSERT_TRUE(peer_.waitForConnections(++connections_));
    }

    TestPeer peer_;
    RecordingReceiver receiver_;
    ShutdownOnFirstMessage shuttingDown_;
    std::size_t baseline_ = 0;
    int connections_ = 0;
};

TEST_F(ServiceThreadsTest, ShutdownJoinsEveryThreadAndStartupStartsThemAgain) {
    imservice::SetCallback(&receiver_, true);
    EXPECT_EQ(testsupport::threadCount(), baseline_) << "threads before Startup";

    for (std::int32_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        startAndConnect();
        // The I/O and the delivery thread, and whatever Asio runs for lookups.
        EXPECT_GE(testsupport::threadCount(), baseline_ + 2);
        ASSERT_TRUE(peer_.push(kickout(round)));
        ASSERT_TRUE(receiver_.waitFor(std::size_t(round)));

        imservice::Shutdown();
        EXPECT_EQ(testsupport::threadCountSettledAt(baseline_), baseline_);
        immessage::GetCurrentUtcTimeAck ack;
        EXPECT_FALSE(imservice::SendAndWait(immessage::GetCurrentUtcTimeArg(), ack, kWaitSeconds));
    }
    const auto received = receiver_.messagesOf<immessage::KickoutNotify>();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].reason_, 1);
    EXPECT_EQ(received[1].reason_, 2);
}

TEST_F(ServiceThreadsTest, ShutdownFromInsideTheReceiverLetsTheServiceStartAgain) {
    imservice::SetCallback(&shuttingDown_, true);
    std::future<void> shutDown = shuttingDown_.shutDown();
    startAndConnect();
    ASSERT_TRUE(peer_.push(kickout(1)));
    ASSERT_EQ(shutDown.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    startAndConnect();
    ASSERT_TRUE(peer_.push(kickout(2)));
    ASSERT_TRUE(shuttingDown_.recorder.waitFor(2));
    imservice::Shutdown();
    EXPECT_EQ(testsupport::threadCountSettledAt(baseline_), baseline_);

    const auto received = shuttingDown_.recorder.messagesOf<immessage::KickoutNotify>();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].reason_, 1);
    EXPECT_EQ(received[1].reason_, 2);
}

}  // namespace
