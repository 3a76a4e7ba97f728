// The network road over loopback.
//
// - SendAndWait round trips: NetworkBackend::sendAndWait of GetCurrentUtcTimeArg
//   to the scripted test peer, which answers each with a GetCurrentUtcTimeAck;
//   against a raw TCP ping-pong of the very same frame bytes between two
//   blocking sockets (TCP_NODELAY), one thread on each end.
// - A burst of 100,000 notifications: the peer writes them back to back; they
//   go through the network backend, the event mapping and the outbound queue
//   while the host collects, sleeping in IMWaitMsgExport or polling
//   IMSendMsgExport. Counters say how many arrived and how many were lost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engineSession.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imservice/FrameCodec.h"
#include "imservice/NetworkBackend.h"
#include "imtestpeer/TestPeer.h"
#include "qal_im_json.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitSeconds = 30;
constexpr int kBurst = 100000;

immessage::GetCurrentUtcTimeAck utcAck() {
    immessage::GetCurrentUtcTimeAck ack;
    ack.result_ = true;
    ack.utcTime_ = 1700000000123;
    return ack;
}

std::string frame(const immessage::BaseMessage& message, std::uint32_t sequence) {
    std::string bytes;
    imservice::encodeFrame(message.type(), sequence, message.toJson().toString(false, true, 0),
                           bytes);
    return bytes;
}

void BM_SendAndWait_NetworkBackend(benchmark::State& state) {
    imtestpeer::TestPeer peer;
    peer.answer(immessage::GetCurrentUtcTimeArg::kType, utcAck());
    imservice::NetworkBackend backend;
    backend.startup();
    immessage::ConnectArg connect;
    connect.serverIp_ = "127.0.0.1";
    connect.serverPort_ = peer.port();
    immessage::ConnectAck connected;
    if (!backend.sendAndWait(connect, connected, kWaitSeconds)) {
        state.SkipWithError("cannot connect to the test peer");
        return;
    }
    for (auto _ : state) {
        immessage::GetCurrentUtcTimeAck ack;
        if (!backend.sendAndWait(immessage::GetCurrentUtcTimeArg{}, ack, kWaitSeconds)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    backend.shutdown();
}

bool readAll(int fd, char* data, std::size_t size) {
    while (size != 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// One frame: the 4-byte big-endian length, then that many bytes.
bool readFrame(int fd, std::string& buffer) {
    unsigned char length[4];
    if (!readAll(fd, reinterpret_cast<char*>(length), 4)) return false;
    const std::size_t size = std::size_t(length[0]) << 24 | std::size_t(length[1]) << 16 |
                             std::size_t(length[2]) << 8 | std::size_t(length[3]);
    buffer.resize(size);
    return readAll(fd, buffer.data(), size);
}

void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void BM_SendAndWait_RawTcp(benchmark::State& state) {
    const std::string request = frame(immessage::GetCurrentUtcTimeArg{}, 1);
    const std::string answer = frame(utcAck(), 1);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        noDelay(fd);
        std::string buffer;
        while (readFrame(fd, buffer) && writeAll(fd, answer)) {
        }
        ::close(fd);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), length);
    noDelay(client);
    std::string buffer;
    for (auto _ : state) {
        if (!writeAll(client, request) || !readFrame(client, buffer)) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    server.join();
    ::close(listener);
}

// How the host collects: sleeping in IMWaitMsgExport until a text is there,
// or polling IMSendMsgExport without pause.
enum class Collect { Waiting, Polling };

// The next text, or false after two seconds without one.
bool nextText(Collect collect, char** text) {
    if (collect == Collect::Waiting) return IMWaitMsgExport(text, 2000);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!IMSendMsgExport(text)) {
        if (Clock::now() > deadline) return false;
    }
    return true;
}

void burstBenchmark(benchmark::State& state, Collect collect) {
    imtestpeer::TestPeer peer;
    bench::EngineSession session(std::make_unique<imservice::NetworkBackend>());
    if (ImConnectToServer("127.0.0.1", peer.port(), 0, nullptr, nullptr, nullptr, 0) != 0) {
        state.SkipWithError("cannot connect to the test peer");
        return;
    }
    bench::EngineSession::drain();
    std::string burst;
    for (int i = 0; i < kBurst; ++i) {
        immessage::PeerInputNotify notify;
        notify.account_ = "peer" + std::to_string(i);
        notify.type_ = 1;
        burst += frame(notify, 0);
    }
    int received = 0;
    int lost = 0;
    for (auto _ : state) {
        int got = 0;
        const auto start = Clock::now();
        auto last = start;
        peer.sendRaw(burst);
        char* text = nullptr;
        // A lost text ends the collection after two seconds without one.
        while (got < kBurst && nextText(collect, &text)) {
            if (std::strstr(text, "IM_E_EVENT_IM_SENDIMINPUT_NOTIFY") != nullptr) ++got;
            IMFreeExportMsg(text);
            last = Clock::now();
        }
        // Up to the last text collected: the time-out after a loss is not counted.
        state.SetIterationTime(std::chrono::duration<double>(last - start).count());
        received += got;
        lost += kBurst - got;
    }
    state.counters["received"] = received;
    state.counters["lost"] = lost;
    state.SetItemsProcessed(received);
}

void BM_NotificationBurst_Waiting(benchmark::State& state) {
    burstBenchmark(state, Collect::Waiting);
}
void BM_NotificationBurst_Polling(benchmark::State& state) {
    burstBenchmark(state, Collect::Polling);
}

}  // namespace

BENCHMARK(BM_SendAndWait_NetworkBackend)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendAndWait_RawTcp)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotificationBurst_Waiting)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotificationBurst_Polling)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
