// cluster_bench: chat throughput of imserver nodes, each a real process, on
// one PostgreSQL database and one Redis bus (1, 2 and 4 nodes), against one
// node on a SQLite file in the same run, and one PostgreSQL node without the
// bus (the bus's own cost). Clients log in round-robin over the nodes and
// each chats with the next client, so with several nodes nearly every chat
// crosses nodes. Both databases are durable (fsync on commit).
//
//   cluster_bench [--clients N] [--seconds S] [--window W] [--durable 0|1]
//
// --durable 0 takes the disk out: SQLite in memory, PostgreSQL without fsync.
//
// Prints "name value" lines: chats per second (receipts), per configuration.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "immessage/AllMessages.h"
#include "imservice/NetworkBackend.h"
#include "server/EngineProcesses.h"

namespace {

using namespace immessage;
using imserver::test::PostgresCluster;
using imserver::test::RedisServer;
using imserver::test::ServerNode;
using Clock = std::chrono::steady_clock;

// One client: sends chats to its peer keeping `window` unanswered, counts receipts.
class BenchClient : public imservice::MessageCallback {
  public:
    BenchClient(std::uint16_t port, const std::string& account, std::string peer, int window)
        : peer_(std::move(peer)), window_(window) {
        backend_.setReceiver(this);
        backend_.startup();
        ConnectArg connect;
        connect.serverIp_ = "127.0.0.1";
        connect.serverPort_ = port;
        ConnectAck connected;
        LoginArg login;
        login.account_ = account;
        login.password_ = account + "-pw";
        login.authType_ = 1;
        login.version_ = "bench";
        LoginAck ack;
        ok_ = backend_.sendAndWait(connect, connected, 10) && connected.result_ &&
              backend_.sendAndWait(login, ack, 10) && ack.result_;
    }
    ~BenchClient() override {
        stop();
        backend_.setReceiver(nullptr);
        backend_.shutdown();
    }
    bool ok() const { return ok_; }

    void start() {
        sender_ = std::thread([this] {
            std::int64_t n = 0;
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopping_) {
                answered_.wait(lock, [&] { return stopping_ || outstanding_ < window_; });
                if (stopping_) break;
                ++outstanding_;
                lock.unlock();
                SendIMArg chat;
                chat.target_ = peer_;
                chat.content_ = "load message " + std::to_string(++n);
                chat.localMsgID_ = std::to_string(n);
                backend_.send(chat);
                lock.lock();
            }
        });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        answered_.notify_all();
        if (sender_.joinable()) sender_.join();
    }
    std::int64_t receipts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return receipts_;
    }

    void onMessage(const BaseMessage* message) override {
        if (message == nullptr || message->type() != MessageSendAckNotify::kType) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --outstanding_;
            ++receipts_;
        }
        answered_.notify_all();
    }

  private:
    imservice::NetworkBackend backend_;
    std::string peer_;
    int window_;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable answered_;
    int outstanding_ = 0;
    std::int64_t receipts_ = 0;
    bool stopping_ = false;
    std::thread sender_;
};

std::string seedText(int users) {
    std::string text = R"({"departments":[{"dept_id":1,"parent_dept_id":0,"dept_level":0,)"
                       R"("dept_name":"Corp","full_dept_name":"Corp"}],"users":[)";
    for (int i = 0; i < users; ++i) {
        if (i > 0) text += ",";
        std::string account = "load" + std::to_string(i);
        text += R"({"staff_id":)" + std::to_string(10000 + i) + R"(,"account":")" + account +
                R"(","name":")" + account + R"(","dept_id":"1","password":")" + account +
                R"(-pw"})";
    }
    return text + "]}";
}

// Chats per second over `seconds` with the clients spread over the nodes.
double measure(const std::vector<std::unique_ptr<ServerNode>>& nodes, int clients, int seconds,
               int window) {
    std::vector<std::unique_ptr<BenchClient>> all;
    for (int i = 0; i < clients; ++i) {
        all.push_back(std::make_unique<BenchClient>(
            nodes[std::size_t(i) % nodes.size()]->port(), "load" + std::to_string(i),
            "load" + std::to_string((i + 1) % clients), window));
        if (!all.back()->ok()) {
            std::fprintf(stderr, "cluster_bench: client %d could not log in\n", i);
            std::exit(1);
        }
    }
    for (auto& client : all) client->start();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
    std::int64_t before = 0;
    for (auto& client : all) before += client->receipts();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::int64_t after = 0;
    for (auto& client : all) after += client->receipts();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& client : all) client->stop();
    return double(after - before) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 32;
    int seconds = 5;
    int window = 4;
    bool durable = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (flag == "--clients") clients = value;
        if (flag == "--seconds") seconds = value;
        if (flag == "--window") window = value;
        if (flag == "--durable") durable = value != 0;
    }
    std::string dir = "/tmp/imserver-cluster-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::string seed = dir + "/seed.json";
    std::ofstream(seed) << seedText(clients);

    PostgresCluster postgres(durable);
    RedisServer redis;
    auto run = [&](const std::string& name, const std::string& database, int count, bool bus) {
        std::vector<std::unique_ptr<ServerNode>> nodes;
        for (int n = 0; n < count; ++n) {
            // The send rate of an account is lifted: the load is not abuse.
            nodes.push_back(std::make_unique<ServerNode>(
                database, bus ? redis.uri() : "", name + "-" + std::to_string(n), seed,
                std::vector<std::string>{"--message-rate", "1000000", "--message-burst",
                                         "10000000"}));
        }
        double rate = measure(nodes, clients, seconds, window);
        std::printf("%s_chats_per_s %.0f\n", name.c_str(), rate);
        std::fflush(stdout);
        return rate;
    };
    double sqlite = run("sqlite_1node", durable ? dir + "/im.db" : ":memory:", 1, false);
    // A freshly started PostgreSQL is slower for its first seconds (cold
    // caches, its own start-up work): one round first, not counted.
    run("pg_warmup_not_counted", postgres.createDatabase(), 1, false);
    double alone = run("pg_1node_nobus", postgres.createDatabase(), 1, false);
    double one = run("pg_1node_bus", postgres.createDatabase(), 1, true);
    double two = run("pg_2nodes_bus", postgres.createDatabase(), 2, true);
    double four = run("pg_4nodes_bus", postgres.createDatabase(), 4, true);
    std::printf("pg_1node_vs_sqlite %.2f\n", alone / sqlite);
    std::printf("bus_overhead_1node_pct %.1f\n", 100.0 * (1.0 - one / alone));
    std::printf("scale_2nodes_vs_1 %.2f\n", two / one);
    std::printf("scale_4nodes_vs_1 %.2f\n", four / one);
    std::filesystem::remove_all(dir);
    return 0;
}
