// Frames written by callers' threads and by the I/O thread share one plain
// TCP connection: a frame the socket cannot take at once is finished by the
// I/O thread, and the frames behind it wait their turn instead of cutting
// into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imservice/NetworkBackend.h"
#include "imtestpeer/TestPeer.h"
#include "service/AnswerWait.h"

namespace {

using imtestpeer::ReceivedFrame;
using imtestpeer::TestPeer;

using servicetest::kWaitSeconds;
constexpr int kThreads = 4;
constexpr int kFramesPerThread = 20;
// Larger than a loopback socket's send buffer: written in several goes.
constexpr std::size_t kLargeDesc = 3 * 1024 * 1024;

// Frame i of thread t: every fifth one large, the others small; the reason
// says whose and which it is.
immessage::KickoutNotify frameOf(int thread, int index) {
    immessage::KickoutNotify message;
    message.reason_ = thread * 1000 + index;
    message.desc_.assign(index % 5 == 0 ? kLargeDesc : 10, char('a' + thread));
    return message;
}

TEST(NetworkWriteOrderConcurrency, FramesArriveWholeAndInOrderAroundOnesTheSocketTakesInParts) {
    TestPeer peer;
    immessage::GetCurrentUtcTimeAck utc;
    utc.result_ = true;
    utc.utcTime_ = 1700000000123;
    peer.answer(immessage::GetCurrentUtcTimeArg::kType, utc);
    imservice::NetworkBackend backend;
    ASSERT_TRUE(backend.startup());
    immessage::ConnectArg connect;
    connect.serverIp_ = "127.0.0.1";
    connect.serverPort_ = peer.port();
    immessage::ConnectAck connected;
    ASSERT_TRUE(backend.sendAndWait(connect, connected, kWaitSeconds));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFramesPerThread; ++i) EXPECT_TRUE(backend.send(frameOf(t, i)));
            // Its request may queue behind a large frame still being written.
            immessage::GetCurrentUtcTimeAck ack;
            EXPECT_TRUE(backend.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds));
            EXPECT_EQ(ack.utcTime_, 1700000000123);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::size_t total = kThreads * (kFramesPerThread + 1);
    ASSERT_TRUE(peer.waitForFrames(total));

    // Per thread: its frames in the order it sent them, each byte for byte,
    // then its request.
    std::vector<std::vector<ReceivedFrame>> byThread(kThreads);
    int requests = 0;
    for (const ReceivedFrame& frame : peer.received()) {
        if (frame.type == immessage::GetCurrentUtcTimeArg::kType) {
            ++requests;
            continue;
        }
        ASSERT_EQ(frame.type, immessage::KickoutNotify::kType);
        // The body starts {"reason":<thread * 1000 + index>,
        const int reason = std::stoi(frame.body.substr(10));
        byThread[std::size_t(reason / 1000)].push_back(frame);
    }
    EXPECT_EQ(requests, kThreads);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const std::vector<ReceivedFrame>& frames = byThread[std::size_t(t)];
        ASSERT_EQ(frames.size(), std::size_t(kFramesPerThread));
        for (int i = 0; i < kFramesPerThread; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(frames[std::size_t(i)].sequence, 0u);
            // Compared by equality, not printed: the large bodies are megabytes.
            EXPECT_TRUE(frames[std::size_t(i)].body ==
                        frameOf(t, i).toJson().toString(false, true, 0));
        }
    }
    EXPECT_TRUE(backend.connected());
    backend.shutdown();
}

}  // namespace
