// A server that floods the host: 1.5 GiB of pushes while the host first
// pauses and then collects. The library reads from the server only while
// the texts waiting for the host stay within the backlog budget, so its
// resident memory stays within the budget plus a constant, and every push
// reaches the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "NetworkHost.h"
#include "immessage/Notifications.h"
#include "imservice/HostBacklog.h"
#include "imtestpeer/TestPeer.h"
#include "qal_im_json.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QAL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QAL_SANITIZED_BUILD 1
#endif
#endif

namespace reliabilitytest {
namespace {

using namespace std::chrono_literals;

// What the library may hold beyond the budget: the push being decoded and
// written out (a few copies of one 1 MiB push), the socket and decoder
// buffers, and what the C allocator keeps of released blocks.
constexpr std::size_t kResidentAllowance = 96u * 1024u * 1024u;

std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// One chat record with a content of size bytes.
std::string chatListBody(std::size_t size) {
    immessage::ChatListNotify push;
    immessage::ChatInfo chat;
    chat.content_ = std::string(size, 'f');
    push.chatList_.push_back(chat);
    return push.toJson().toString(false, true, 0);
}

class HostFlood : public NetworkHost {};

TEST_F(HostFlood, ResidentMemoryStaysWithinTheBudgetAndEveryPushArrives) {
#ifdef QAL_SANITIZED_BUILD
    // The sanitizers' shadow memory and quarantine are not the library's:
    // only the delivery is checked, with less data.
    constexpr std::size_t kPushes = 320;
#else
    constexpr std::size_t kPushes = 1536;  // 1.5 GiB
#endif
    imtestpeer::TestPeer peer;
    ASSERT_EQ(connectPlain(peer.port()), 0);
    collect();
    const std::size_t baseline = residentBytes();

    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> peak{baseline};
    std::thread sampler([&] {
        while (sampling.load()) {
            const std::size_t now = residentBytes();
            if (now > peak.load()) peak.store(now);
            std::this_thread::sleep_for(2ms);
        }
    });

    constexpr std::size_t kPushBytes = 1024 * 1024;
    ASSERT_TRUE(peer.flood(immessage::ChatListNotify::kType, chatListBody(kPushBytes), kPushes));
    // A host that pauses: the server is held back, nothing is lost.
    std::this_thread::sleep_for(1s);
    const std::size_t sentDuringPause = peer.flooded();

    std::size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    char* text = nullptr;
    while (received < kPushes && std::chrono::steady_clock::now() < deadline) {
        if (!IMWaitMsgExport(&text, 100)) continue;
        if (std::strstr(text, "IM_E_EVENT_IM_CHATLIST_NOTIFY") != nullptr) ++received;
        IMFreeExportMsg(text);
    }
    sampling.store(false);
    sampler.join();

    EXPECT_EQ(received, kPushes);
    // Held back: what went out during the pause is about what may wait.
    EXPECT_LE(sentDuringPause * kPushBytes, imservice::BacklogBudget() + kResidentAllowance)
        << sentDuringPause << " pushes went out while the host paused";
    const std::size_t grown = peak.load() - baseline;
    std::printf(
        "resident memory grew by %zu MiB (budget %zu MiB) for %zu MiB of pushes, %zu of them "
        "sent while the host paused\n",
        grown >> 20, imservice::BacklogBudget() >> 20, kPushes, sentDuringPause);
#ifndef QAL_SANITIZED_BUILD
    EXPECT_LE(grown, imservice::BacklogBudget() + kResidentAllowance);
#endif
}

}  // namespace
}  // namespace reliabilitytest
