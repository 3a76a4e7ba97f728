// The network backend against the scripted peer on 127.0.0.1: the exchange of
// frames, the connection's end in its various forms, and delivery of pushes.
#include "imservice/NetworkBackend.h"
#include "service/AnswerWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "immessage/Users.h"
#include "imservice/FrameCodec.h"
#include "imtestpeer/TestPeer.h"
#include "service/RecordingReceiver.h"

namespace {

using imservice::ConnectError;
using imservice::NetworkBackend;
using imtestpeer::ReceivedFrame;
using imtestpeer::Reply;
using imtestpeer::TestPeer;
using servicetest::RecordingReceiver;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Long enough never to end a test that works; a wait that should end early
// and does not is caught by the 10-second bound on its future.
using servicetest::kWaitSeconds;

immessage::ConnectArg connectTo(std::uint16_t port) {
    immessage::ConnectArg arg;
    arg.serverIp_ = "127.0.0.1";
    arg.serverPort_ = port;
    return arg;
}

immessage::GetCurrentUtcTimeAck utcAck(std::int64_t time) {
    immessage::GetCurrentUtcTimeAck ack;
    ack.result_ = true;
    ack.utcTime_ = time;
    return ack;
}

// A body whose list holds count empty chat records, each standing for a
// whole record.
std::string emptyChatRecords(std::size_t count) {
    std::string body = R"({"chat_list":[)";
    for (std::size_t i = 0; i < count; ++i) body += i == 0 ? "{}" : ",{}";
    return body + "]}";
}

class NetworkBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(backend_.startup());
        backend_.setReceiver(&receiver_);
    }
    void TearDown() override { backend_.shutdown(); }

    void connect() {
        immessage::ConnectAck ack;
        ASSERT_TRUE(backend_.sendAndWait(connectTo(peer_.port()), ack, kWaitSeconds));
        ASSERT_TRUE(ack.result_);
        ASSERT_EQ(ack.errorCode_, 0);
    }

    // A SendAndWait of GetCurrentUtcTimeArg on a thread of its own.
    std::future<bool> waitForUtcTime() {
        return std::async(std::launch::async, [this] {
            immessage::GetCurrentUtcTimeAck ack;
            return backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds);
        });
    }

    RecordingReceiver receiver_;
    TestPeer peer_;
    NetworkBackend backend_;
};

TEST_F(NetworkBackendTest, ExchangesRequestsMessagesAndPushesInOrder) {
    peer_.answer(immessage::GetCurrentUtcTimeArg::kType, utcAck(1700000000123));
    connect();
    EXPECT_TRUE(backend_.connected());

    immessage::GetCurrentUtcTimeAck ack;
    EXPECT_TRUE(backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds));
    EXPECT_TRUE(ack.result_);
    EXPECT_EQ(ack.utcTime_, 1700000000123);

    immessage::DispatchMessageNotify dispatch;
    dispatch.isDispatch_ = true;
    EXPECT_TRUE(backend_.send(dispatch));
    EXPECT_TRUE(backend_.send(immessage::Heartbeat{}));
    ASSERT_TRUE(peer_.waitForFrames(3));
    const std::vector<ReceivedFrame> frames = peer_.received();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, immessage::GetCurrentUtcTimeArg::kType);
    EXPECT_NE(frames[0].sequence, 0u);  // expects an answer
    EXPECT_EQ(frames[0].body, "{}");
    EXPECT_EQ(frames[1].type, immessage::DispatchMessageNotify::kType);
    EXPECT_EQ(frames[1].sequence, 0u);
    EXPECT_EQ(frames[1].body, R"({"is_dispatch":true})");
    EXPECT_EQ(frames[2].type, immessage::Heartbeat::kType);
    EXPECT_EQ(frames[2].sequence, 0u);

    immessage::KickoutNotify kickout;
    kickout.reason_ = 3;
    kickout.desc_ = "signed in elsewhere";
    ASSERT_TRUE(peer_.pushFrame(4242, 0, "{}"));  // unknown type: dropped
    ASSERT_TRUE(peer_.pushFrame(immessage::KickoutNotify::kType, 0, "[1,2]"));  // not an object
    ASSERT_TRUE(peer_.push(kickout));
    ASSERT_TRUE(peer_.pushFrame(immessage::HeartbeatReplyNotify::kType, 0, "{}"));
    ASSERT_TRUE(receiver_.waitFor(2));
    backend_.waitIdle();
    EXPECT_THAT(
        receiver_.received(),
        ElementsAre(RecordingReceiver::Received{"KickoutNotify",
                                                R"({"reason":3,"desc":"signed in elsewhere"})"},
                    RecordingReceiver::Received{"HeartbeatReplyNotify", R"({"utc_time":0})"}));
    EXPECT_TRUE(backend_.connected());
}

// Answers are matched by sequence number, not by arrival order.
TEST_F(NetworkBackendTest, AnswersFindTheirRequestsBySequenceNumber) {
    // The first request is answered last.
    std::atomic<int> seen{0};
    peer_.answer(immessage::GetCurrentUtcTimeArg::kType, [&](const ReceivedFrame& request) {
        const int index = seen.fetch_add(1);
        return Reply::with(utcAck(1000 + request.sequence), index == 0 ? 300ms : 0ms);
    });
    connect();
    std::vector<std::future<std::pair<bool, std::int64_t>>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(std::async(std::launch::async, [this] {
            immessage::GetCurrentUtcTimeAck ack;
            const bool ok =
                backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds);
            return std::make_pair(ok, ack.utcTime_);
        }));
    }
    std::vector<std::int64_t> answered;
    for (auto& call : calls) {
        const auto [ok, time] = call.get();
        EXPECT_TRUE(ok);
        answered.push_back(time);
    }
    std::vector<std::int64_t> expected;
    for (const ReceivedFrame& frame : peer_.received()) expected.push_back(1000 + frame.sequence);
    std::sort(answered.begin(), answered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(answered, expected);
}

TEST_F(NetworkBackendTest, DropsPushesThatAreNotUtf8OrExpandBeyondTheBoundAndGoesOn) {
    connect();
    immessage::KickoutNotify kickout;
    kickout.reason_ = 7;
    ASSERT_TRUE(peer_.pushFrame(immessage::ChatListNotify::kType, 0, emptyChatRecords(300000)));
    ASSERT_TRUE(peer_.pushFrame(immessage::KickoutNotify::kType, 0,
                                "{\"reason\":1,\"desc\":\"\xFF\xFE\xC0\x80\"}"));
    ASSERT_TRUE(peer_.push(kickout));
    ASSERT_TRUE(receiver_.waitFor(1));
    backend_.waitIdle();
    EXPECT_THAT(receiver_.received(), ElementsAre(RecordingReceiver::Received{
                                          "KickoutNotify", R"({"reason":7,"desc":""})"}));
    EXPECT_TRUE(backend_.connected());
}

TEST_F(NetworkBackendTest, RefusesAnswersThatDoNotFit) {
    struct Row {
        const char* name;
        Reply reply;
    };
    const Row rows[] = {
        {"answer of another class", Reply::raw(immessage::ConnectAck::kType, R"({"result":true})")},
        {"body not JSON", Reply::raw(immessage::GetCurrentUtcTimeAck::kType, "{\"result\":")},
        {"body not an object", Reply::raw(immessage::GetCurrentUtcTimeAck::kType, "[]")},
        {"body not UTF-8",
         Reply::raw(immessage::GetCurrentUtcTimeAck::kType, "{\"utc_time\":5,\"x\":\"\xFF\xFE\"}")},
    };
    connect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer_.answer(immessage::GetCurrentUtcTimeArg::kType,
                     [reply = row.reply](const ReceivedFrame&) { return reply; });
        immessage::GetCurrentUtcTimeAck ack;
        EXPECT_FALSE(backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds));
        EXPECT_EQ(ack.utcTime_, 0);
        EXPECT_TRUE(backend_.connected());  // a bad answer does not end the connection
    }
}

// 100,000 empty records in a list stand for some 45 MB of records: the
// request fails, the honest answer after it passes.
TEST_F(NetworkBackendTest, RefusesAnAnswerThatExpandsBeyondTheBound) {
    std::atomic<int> asked{0};
    peer_.answer(immessage::QueryHistoryMessageArg::kType, [&](const ReceivedFrame&) {
        if (asked.fetch_add(1) == 0)
            return Reply::raw(immessage::QueryHistoryMessageAck::kType, emptyChatRecords(100000));
        return Reply::raw(immessage::QueryHistoryMessageAck::kType,
                          R"({"result":true,"chat_list":[{},{"content":"hi"}]})");
    });
    connect();
    immessage::QueryHistoryMessageAck refused;
    EXPECT_FALSE(backend_.sendAndWait(immessage::QueryHistoryMessageArg{}, refused, kWaitSeconds));
    EXPECT_TRUE(refused.chatList_.empty());
    immessage::QueryHistoryMessageAck answered;
    EXPECT_TRUE(backend_.sendAndWait(immessage::QueryHistoryMessageArg{}, answered, kWaitSeconds));
    ASSERT_EQ(answered.chatList_.size(), 2u);
    EXPECT_EQ(answered.chatList_[1].content_, "hi");
}

// Protocol version 2: the request goes in version 2, and an answer longer
// than a plain frame travels compressed and arrives whole.
TEST_F(NetworkBackendTest, AnAnswerLongerThanAPlainFrameArrivesCompressed) {
    immessage::GetUserProfileAck large;
    large.result_ = true;
    for (int i = 0; i < 40000; ++i) {
        immessage::UserInfo user;
        user.staffID_ = i;
        user.account_ = "user" + std::to_string(i);
        user.signature_ = "signature of user " + std::to_string(i * 7919);
        large.userList_.push_back(user);
    }
    const std::string body = large.toJson().toString(false, true, 0);
    ASSERT_GT(body.size(), imservice::kMaxFrameBody);
    peer_.answer(immessage::GetUserProfileArg::kType,
                 [&](const ReceivedFrame&) { return Reply::raw(large.type(), body); });
    connect();
    immessage::GetUserProfileAck ack;
    ASSERT_TRUE(backend_.sendAndWait(immessage::GetUserProfileArg{}, ack, kWaitSeconds));
    EXPECT_EQ(ack.toJson().toString(false, true, 0), body);
    ASSERT_TRUE(peer_.waitForFrames(1));
    EXPECT_EQ(peer_.received()[0].version, imservice::kProtocolVersion);
}

// A server of the first version closes the connection at the first frame of
// the second: the request fails at once, never with a garbled answer.
TEST_F(NetworkBackendTest, AServerOfTheFirstVersionRefusesTheConnectionCleanly) {
    peer_.speakVersion(1);
    peer_.answer(immessage::GetCurrentUtcTimeArg::kType, utcAck(5));
    connect();
    immessage::GetCurrentUtcTimeAck ack;
    EXPECT_FALSE(backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds));
    EXPECT_EQ(ack.utcTime_, 0);
    EXPECT_TRUE(peer_.waitForClosed(1));
    EXPECT_TRUE(peer_.received().empty());
    EXPECT_FALSE(backend_.send(immessage::Heartbeat{}));
}

TEST_F(NetworkBackendTest, UnansweredRequestFailsWhenItsTimeoutEnds) {
    connect();
    immessage::GetCurrentUtcTimeAck ack;
    EXPECT_FALSE(backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, 1));
    // The late answer finds nobody waiting and is dropped; the connection stays.
    ASSERT_TRUE(peer_.waitForFrames(1));
    ASSERT_TRUE(peer_.pushFrame(immessage::GetCurrentUtcTimeAck::kType,
                                peer_.received()[0].sequence, R"({"utc_time":5})"));
    ASSERT_TRUE(peer_.push(immessage::KickoutNotify{}));
    ASSERT_TRUE(receiver_.waitFor(1));
    EXPECT_EQ(receiver_.received()[0].typeName, "KickoutNotify");
    EXPECT_TRUE(backend_.connected());
}

// However the connection ends, a waiting request fails at once, Send fails
// until the next connect, and the next connect works.
TEST_F(NetworkBackendTest, EndOfConnectionFailsWaitersAndSendsUntilTheNextConnect) {
    struct Row {
        const char* name;
        std::function<bool(TestPeer&)> end;
    };
    const Row rows[] = {
        {"peer drops the connection", [](TestPeer& p) { return p.dropConnection(); }},
        {"peer drops in the middle of a frame",
         [](TestPeer& p) { return p.dropMidFrame(immessage::KickoutNotify{}); }},
        {"oversize frame", [](TestPeer& p) { return p.sendOversizeHeader(); }},
        {"unknown protocol version",
         [](TestPeer& p) { return p.sendRaw(std::string("\x00\x00\x00\x09\x07", 5)); }},
        {"length shorter than the header",
         [](TestPeer& p) { return p.sendRaw(std::string("\x00\x00\x00\x02zz", 6)); }},
    };
    int connections = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        connect();
        ++connections;
        ASSERT_TRUE(peer_.waitForConnections(connections));
        const std::size_t framesBefore = peer_.received().size();
        std::future<bool> waiting = waitForUtcTime();
        ASSERT_TRUE(peer_.waitForFrames(framesBefore + 1));

        ASSERT_TRUE(row.end(peer_));
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(waiting.get());
        EXPECT_TRUE(peer_.waitForClosed(connections));
        EXPECT_FALSE(backend_.connected());
        EXPECT_FALSE(backend_.send(immessage::Heartbeat{}));
        immessage::GetCurrentUtcTimeAck ack;
        EXPECT_FALSE(backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds));
    }
    // Nothing of a broken stream was delivered, only each connection's loss.
    EXPECT_TRUE(receiver_.waitFor(std::size(rows)));
    backend_.waitIdle();
    EXPECT_EQ(receiver_.losses().size(), std::size(rows));
    EXPECT_EQ(receiver_.received().size(), std::size(rows));
}

// An end of the connection nobody asked for reaches the receiver, once, after
// the messages that came before it, with the connection's number and cause;
// a connection replaced by a new connect or ended by the shut-down is no loss.
TEST_F(NetworkBackendTest, AnUnaskedEndOfTheConnectionReachesTheReceiverAfterItsMessages) {
    struct Row {
        const char* name;
        std::function<bool(TestPeer&)> end;
        const char* reason;
    };
    const Row rows[] = {
        {"peer closes", [](TestPeer& p) { return p.dropConnection(); }, "closed by the server"},
        {"oversize frame", [](TestPeer& p) { return p.sendOversizeHeader(); },
         "refused oversize frame"},
    };
    std::uint64_t previous = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::ConnectAck ack;
        ASSERT_TRUE(backend_.sendAndWait(connectTo(peer_.port()), ack, kWaitSeconds));
        EXPECT_GT(ack.link_, previous);  // every connection has a number of its own
        previous = ack.link_;
        immessage::KickoutNotify before;
        before.desc_ = row.name;
        ASSERT_TRUE(peer_.waitForConnections(int(previous)));
        const std::size_t seen = receiver_.received().size() + 1;
        ASSERT_TRUE(peer_.push(before));
        ASSERT_TRUE(receiver_.waitFor(seen));
        ASSERT_TRUE(row.end(peer_));
        ASSERT_TRUE(receiver_.waitFor(seen + 1));
        const auto losses = receiver_.losses();
        ASSERT_FALSE(losses.empty());
        EXPECT_EQ(losses.back().link, ack.link_);
        EXPECT_EQ(losses.back().reason.rfind(row.reason, 0), 0u) << losses.back().reason;
        EXPECT_EQ(receiver_.received()[seen - 1].typeName, "KickoutNotify");
    }
    // Replaced, then shut down: no loss among what comes after.
    const std::size_t lossesBefore = receiver_.losses().size();
    connect();
    connect();
    ASSERT_TRUE(peer_.waitForClosed(3));
    backend_.shutdown();
    EXPECT_EQ(receiver_.losses().size(), lossesBefore);
    ASSERT_TRUE(backend_.startup());
}

// With a silence limit, a connection on which nothing arrives for that long
// is closed as lost; any frame, a push among them, keeps it open.
TEST_F(NetworkBackendTest, ASilentServerIsLostAfterTheSilenceLimit) {
    backend_.setSilenceLimit(300ms);
    connect();
    ASSERT_TRUE(peer_.waitForConnections(1));
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(peer_.push(immessage::HeartbeatReplyNotify{}));
    }
    EXPECT_TRUE(backend_.connected());
    const auto silentFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(receiver_.waitFor(7, 5s));  // six pushes and the loss
    const auto lostAfter = std::chrono::steady_clock::now() - silentFrom;
    EXPECT_GE(lostAfter, 250ms);
    EXPECT_LT(lostAfter, 1s);
    ASSERT_EQ(receiver_.losses().size(), 1u);
    EXPECT_EQ(receiver_.losses()[0].reason, "no frame for 300 ms");
    EXPECT_FALSE(backend_.connected());
    EXPECT_TRUE(peer_.waitForClosed(1));

    // Taken off, a quiet connection stays.
    backend_.setSilenceLimit(0ms);
    connect();
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(backend_.connected());
    // Set while connected, it applies to the connection in use.
    backend_.setSilenceLimit(2s);
    backend_.setSilenceLimit(200ms);
    ASSERT_TRUE(receiver_.waitFor(8, 5s));
    EXPECT_EQ(receiver_.losses().back().reason, "no frame for 200 ms");
}

TEST_F(NetworkBackendTest, NewConnectReplacesTheConnectionInUse) {
    connect();
    std::future<bool> waiting = waitForUtcTime();
    ASSERT_TRUE(peer_.waitForFrames(1));
    connect();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());  // its connection is gone
    EXPECT_TRUE(peer_.waitForClosed(1));
    EXPECT_TRUE(peer_.waitForConnections(2));
    EXPECT_TRUE(backend_.send(immessage::Heartbeat{}));
    ASSERT_TRUE(peer_.waitForFrames(2));
    EXPECT_THAT(peer_.receivedTypes(),
                ElementsAre(immessage::GetCurrentUtcTimeArg::kType, immessage::Heartbeat::kType));
}

TEST_F(NetworkBackendTest, FailedConnectsSayWhichStepFailed) {
    struct Row {
        const char* name;
        std::function<void(immessage::ConnectArg&)> change;
        ConnectError error;
        std::string failure;  // how the backend's text of it starts
    };
    // A port that was just free: nobody listens there.
    std::uint16_t closedPort;
    {
        TestPeer gone;
        closedPort = gone.port();
    }
    const Row rows[] = {
        {"nobody listens", [&](immessage::ConnectArg& a) { a.serverPort_ = closedPort; },
         ConnectError::TcpFailed,
         "cannot connect to 127.0.0.1:" + std::to_string(closedPort) + ": Connection refused"},
        {"address not resolvable", [](immessage::ConnectArg& a) { a.serverIp_ = "no such host"; },
         ConnectError::BadAddress, "cannot resolve no such host"},
        {"no time at all", [](immessage::ConnectArg&) {}, ConnectError::TimedOut, "no time given"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::ConnectArg arg = connectTo(peer_.port());
        row.change(arg);
        immessage::ConnectAck ack;
        ack.result_ = true;
        const int timeout = row.error == ConnectError::TimedOut ? 0 : kWaitSeconds;
        EXPECT_FALSE(backend_.sendAndWait(arg, ack, timeout));
        EXPECT_FALSE(ack.result_);
        EXPECT_EQ(ack.errorCode_, std::int32_t(row.error));
        EXPECT_EQ(ack.link_, 0u);
        EXPECT_EQ(backend_.lastConnectFailure().find(row.failure), 0u)
            << backend_.lastConnectFailure();
        EXPECT_FALSE(backend_.connected());
        EXPECT_FALSE(backend_.send(immessage::Heartbeat{}));
    }
}

TEST_F(NetworkBackendTest, ConnectGivesUpWhenTheServerNeverAnswers) {
    // A listening socket that is never accepted from: TCP connects, TLS waits.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    immessage::ConnectArg arg = connectTo(ntohs(address.sin_port));
    arg.netAccessMode_ = 1;
    arg.tlsVerifyMode_ = 2;
    immessage::ConnectAck ack;
    EXPECT_FALSE(backend_.sendAndWait(arg, ack, 1));
    EXPECT_EQ(ack.errorCode_, std::int32_t(ConnectError::TimedOut));
    backend_.waitIdle();
    const auto states = receiver_.messagesOf<immessage::TlsStateNotify>();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state_, std::int16_t(imservice::TlsState::HandshakeFailed));
    EXPECT_EQ(states[0].desc_, "handshake timed out");
    ::close(silent);
}

TEST_F(NetworkBackendTest, NoTimeToWaitSendsNothing) {
    connect();
    immessage::GetCurrentUtcTimeAck ack;
    EXPECT_FALSE(backend_.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, 0));
    EXPECT_TRUE(backend_.send(immessage::Heartbeat{}));
    ASSERT_TRUE(peer_.waitForFrames(1));
    EXPECT_THAT(peer_.receivedTypes(), ElementsAre(immessage::Heartbeat::kType));
}

TEST_F(NetworkBackendTest, NothingIsSentBeforeStartupOrAfterShutdown) {
    NetworkBackend idle;
    immessage::ConnectAck ack;
    EXPECT_FALSE(idle.sendAndWait(connectTo(peer_.port()), ack, kWaitSeconds));
    EXPECT_EQ(ack.errorCode_, std::int32_t(ConnectError::NotStarted));
    EXPECT_FALSE(idle.send(immessage::Heartbeat{}));

    connect();
    std::future<bool> waiting = waitForUtcTime();
    ASSERT_TRUE(peer_.waitForFrames(1));
    backend_.shutdown();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(backend_.send(immessage::Heartbeat{}));
    EXPECT_TRUE(peer_.waitForClosed(1));

    // And it starts again.
    ASSERT_TRUE(backend_.startup());
    connect();
    EXPECT_TRUE(backend_.send(immessage::Heartbeat{}));
}

TEST_F(NetworkBackendTest, RefusesToSendAMessageOverTheFrameLimit) {
    connect();
    immessage::KickoutNotify huge;
    huge.desc_.assign(imservice::kMaxFrameBody, 'x');
    EXPECT_FALSE(backend_.send(huge));
    EXPECT_TRUE(backend_.connected());
    EXPECT_TRUE(backend_.send(immessage::Heartbeat{}));
    ASSERT_TRUE(peer_.waitForFrames(1));
    EXPECT_THAT(peer_.receivedTypes(), ElementsAre(immessage::Heartbeat::kType));
}

// Many callers waiting at once while answers arrive in any order, pushes
// come in between, and finally the connection drops under a crowd of waiters.
TEST(NetworkBackendConcurrency, ManyWaitersGetTheirOwnAnswersOrFailWhenTheConnectionDrops) {
    TestPeer peer;
    std::atomic<bool> answering{true};
    peer.answer(immessage::GetCurrentUtcTimeArg::kType, [&](const ReceivedFrame& request) {
        if (!answering.load()) return Reply::none();
        return Reply::with(utcAck(request.sequence),
                           std::chrono::milliseconds(request.sequence % 7));
    });
    RecordingReceiver receiver;
    NetworkBackend backend;
    ASSERT_TRUE(backend.startup());
    backend.setReceiver(&receiver);
    immessage::ConnectAck connectAck;
    ASSERT_TRUE(backend.sendAndWait(connectTo(peer.port()), connectAck, kWaitSeconds));
    // The connect ends once the kernel holds the connection; the pushes below
    // need the peer to have accepted it.
    ASSERT_TRUE(peer.waitForConnections(1));

    constexpr int kThreads = 8;
    constexpr int kCallsPerThread = 25;
    constexpr int kPushes = 50;
    std::mutex mutex;
    std::vector<std::int64_t> answers;  // each answer carries its request's sequence
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kCallsPerThread; ++i) {
                    immessage::GetCurrentUtcTimeAck ack;
                    const bool ok =
                        backend.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds);
                    EXPECT_TRUE(ok);
                    std::lock_guard lock(mutex);
                    answers.push_back(ack.utcTime_);
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < kPushes; ++i) EXPECT_TRUE(peer.push(immessage::KickoutNotify{}));
        });
        for (std::thread& t : threads) t.join();
    }
    std::vector<std::int64_t> sequences;
    for (const ReceivedFrame& frame : peer.received()) sequences.push_back(frame.sequence);
    std::sort(answers.begin(), answers.end());
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(answers, sequences);
    EXPECT_TRUE(receiver.waitFor(kPushes));

    answering.store(false);
    std::vector<std::future<bool>> waiting;
    for (int t = 0; t < kThreads; ++t) {
        waiting.push_back(std::async(std::launch::async, [&] {
            immessage::GetCurrentUtcTimeAck ack;
            return backend.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds);
        }));
    }
    ASSERT_TRUE(peer.waitForFrames(sequences.size() + kThreads));
    ASSERT_TRUE(peer.dropConnection());
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(w.get());
    }
    backend.shutdown();
}

}  // namespace
