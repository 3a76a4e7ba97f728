// The Redis bus's threads against a real Redis: the subscriber thread
// delivers while several threads publish, look up and announce, and Redis
// restarts in the middle of the traffic. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "EngineProcesses.h"
#include "ServerFixture.h"
#include "imserver/bus/NodeBus.h"

namespace imserver::test {
namespace {

// The server's core thread in small: runs what the bus posts, in order.
class TaskThread {
  public:
    TaskThread() : thread_([this] { run(); }) {}
    ~TaskThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;  // last
};

// What one node heard from the others (on its task thread).
class Heard final : public BusListener {
  public:
    void onRemotePush(const std::string&, const std::string& frame, std::int64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.insert(frame);
    }
    void onRemoteKick(const std::string&, std::int32_t) override { ++kicks_; }
    void onRemoteEnd(const std::string&, const std::string&) override { ++kicks_; }
    void onRemotePresence(const std::string&, std::uint32_t, const std::string&) override {
        ++presence_;
    }
    void onBusRestored() override { ++restored_; }

    std::size_t frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    bool heard(const std::string& frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.count(frame) != 0;
    }
    std::atomic<int> kicks_{0};
    std::atomic<int> presence_{0};
    std::atomic<int> restored_{0};

  private:
    std::mutex mutex_;
    std::set<std::string> frames_;
};

// One node on the bus: its listener, its task thread and its bus (in the
// order they must end: the bus first, then what it posts to).
struct Node {
    Node(const std::string& location, const std::string& name,
         std::size_t maxQueuedBytes = 64u << 20)
        : bus(openRedisBus(
              location, name, heard,
              [this](std::function<void()> task) { tasks.post(std::move(task)); },
              maxQueuedBytes)) {}
    ~Node() { bus.reset(); }
    Heard heard;
    TaskThread tasks;
    std::unique_ptr<NodeBus> bus;
};

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds patience = kPatience);

// Pushes to bob from one node until the other hears one: the first may
// go before the other node's announcement of bob is in Redis.
bool reaches(Node& from, Node& to, const std::string& tag) {
    int sent = 0;
    return eventually([&] {
        std::string frame = tag + ":" + std::to_string(sent++);
        from.bus->push("bob", frame, 0);
        from.bus->sendQueued();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return to.heard.heard(frame);
    });
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Two nodes on one Redis, bob's session announced on node b.
struct TwoNodes {
    explicit TwoNodes(std::size_t queueOfA = 64u << 20) : a(redis.uri(), "a", queueOfA) {
        b.bus->announce("bob", 0, "127.0.0.1");
    }
    RedisServer redis;
    Node a;
    Node b{redis.uri(), "b"};
};

constexpr int kThreads = 4;
constexpr int kPerThread = 150;

// Several threads use one node's bus at once, as announcements, presence and
// pushes; every push reaches the other node.
void traffic(Node& from, int round, std::atomic<bool>* stop = nullptr) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&from, t, round, stop] {
            std::string account = "user" + std::to_string(t);
            for (int i = 0; i < kPerThread && !(stop && *stop); ++i) {
                from.bus->announce(account, t, "127.0.0.1");
                from.bus->push(
                    "bob",
                    std::to_string(round) + ":" + std::to_string(t) + ":" + std::to_string(i), 0);
                from.bus->sendQueued();
                from.bus->publishPresence(account, 1, "");
                from.bus->withdraw(account, t);
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

TEST(BusConcurrency, PublishesFromSeveralThreadsAllArriveWhileTheSubscriberDelivers) {
    if (!kRedisBusBuiltIn) GTEST_SKIP() << kNoRedisBus;
    TwoNodes nodes;
    auto& [redis, a, b] = nodes;
    ASSERT_TRUE(reaches(a, b, "before"));
    std::size_t before = b.heard.frames();
    traffic(a, 0);
    EXPECT_TRUE(eventually([&] {
        return b.heard.frames() == before + std::size_t(kThreads * kPerThread);
    })) << b.heard.frames() - before
        << " of " << kThreads * kPerThread;
    EXPECT_GT(b.heard.presence_.load(), 0);
}

TEST(BusConcurrency, RedisRestartingDuringTrafficIsSurvivedAndDeliveryResumes) {
    if (!kRedisBusBuiltIn) GTEST_SKIP() << kNoRedisBus;
    TwoNodes nodes;
    auto& [redis, a, b] = nodes;
    ASSERT_TRUE(reaches(a, b, "before"));

    std::atomic<bool> stop{false};
    std::thread load([&] { traffic(a, 1, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    redis.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    redis.start();
    stop = true;
    load.join();

    // Both nodes came back (each told its listener) and b is announced again.
    EXPECT_TRUE(eventually([&] { return a.heard.restored_ > 0 && b.heard.restored_ > 0; }));
    // Pushes reach b again (the first ones may go while b resubscribes).
    EXPECT_TRUE(reaches(a, b, "after"));
}

TEST(BusConcurrency, WhatOverflowsTheQueueWhileRedisStallsIsMadeGoodByAPendingRound) {
    if (!kRedisBusBuiltIn) GTEST_SKIP() << kNoRedisBus;
    TwoNodes nodes(4u << 20);
    auto& [redis, a, b] = nodes;
    ASSERT_TRUE(reaches(a, b, "before"));
    ASSERT_EQ(b.heard.restored_, 0);

    // Redis stalls (shorter than the bus's timeout) while node a queues more
    // than its queue holds (4 MiB here): the calls return without waiting,
    // and what does not fit is dropped.
    redis.pause();
    std::string frame(1u << 20, 'x');
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        a.bus->push("bob", frame + std::to_string(i), 1000 + i);
        a.bus->sendQueued();
    }
    // None of them waited for Redis (a command waits up to 1 s for it).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    redis.resume();

    // What was dropped is stored, not lost: every node is asked for a pending
    // round, and pushes go out again.
    EXPECT_TRUE(eventually([&] { return b.heard.restored_ > 0 && a.heard.restored_ > 0; }));
    EXPECT_TRUE(reaches(a, b, "after"));
}

}  // namespace
}  // namespace imserver::test
