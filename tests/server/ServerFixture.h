// A server started in this process on 127.0.0.1 with a free port, seeded
// with known users, and clients that speak the wire protocol to it through
// the message service's network backend (one backend per client).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "immessage/AllMessages.h"
#include "imserver/Server.h"
#include "imservice/NetworkBackend.h"

namespace imserver::test {

// Users of every server test: passwords are plain here and hashed on load.
inline const char* const kSeed = R"({
  "departments": [
    {"dept_id": 1, "parent_dept_id": 0, "dept_level": 0, "dept_name": "Corp", "full_dept_name": "Corp"},
    {"dept_id": 10, "parent_dept_id": 1, "dept_level": 1, "dept_name": "Engineering",
     "full_dept_name": "Corp/Engineering"},
    {"dept_id": 20, "parent_dept_id": 1, "dept_level": 1, "dept_name": "Sales",
     "full_dept_name": "Corp/Sales"}],
  "users": [
    {"staff_id": 1001, "account": "alice", "name": "Alice Chen", "dept_id": "10",
     "mobile": "555-0101", "password": "alice-pw"},
    {"staff_id": 1002, "account": "bob", "name": "Bob Li", "dept_id": "10",
     "mobile": "555-0102", "password": "bob-pw"},
    {"staff_id": 2001, "account": "carol", "name": "Carol Wang", "dept_id": "20",
     "mobile": "555-0201", "password": "carol-pw"},
    {"staff_id": 2002, "account": "dave", "name": "Dave Zhao", "dept_id": "20",
     "mobile": "555-0202", "password": "dave-pw"}],
  "conferences": [
    {"id": "conf-1", "subject": "Weekly sync", "start_time": "20270104090000",
     "attendee_accounts": ["alice", "bob"]},
    {"id": "conf-2", "subject": "Review", "start_time": "20270105090000",
     "attendee_accounts": ["alice", "carol"]}]
})";

inline constexpr int kTestIterations = 1000;
// Long enough for a loaded machine; a test waits this long only when it fails.
inline constexpr std::chrono::seconds kPatience{10};

// A temporary directory removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Which store the server tests run on: SQLite, or PostgreSQL when the
// environment says IMSERVER_TEST_STORE=postgresql (ctest runs the binary
// both ways). The PostgreSQL cluster is one per test binary, started before
// the first test and removed after the last.
bool testsOnPostgresql();

// The store location for a test's database: on SQLite the path itself
// (":memory:" or a file); on PostgreSQL a fresh database for ":memory:" and
// one database per file path (the same path, the same database).
std::string testDatabase(const std::string& database);

// A store of the kind under test, fresh and empty.
std::unique_ptr<Store> openTestStore();

// The cluster of this binary (only on PostgreSQL).
class PostgresCluster;
PostgresCluster& postgresCluster();

ServerConfig testConfig(const std::string& database);

// Starts a server on database (":memory:" or a file, see testDatabase) with
// the test seed loaded once into it.
std::unique_ptr<Server> startServer(const std::string& database, bool seed = true,
                                    ServerConfig config = ServerConfig{});

// One client: its own network backend, a receiver collecting every push.
class Client : public imservice::MessageCallback {
  public:
    explicit Client(std::uint16_t port);
    ~Client() override;

    bool connected() const { return connected_; }
    // Whether the chats that arrive are receipted (as the library does once
    // its host took their texts); on unless a test turns it off.
    void setReceipts(bool on) { receipts_ = on; }
    // Whether the connection is still open now.
    bool open() { return backend_.connected(); }
    // Password login (type 1) from a client of that type; the acknowledgement.
    immessage::LoginAck login(const std::string& account, const std::string& password,
                              std::int32_t clientType = 0);
    // Logs in and waits until the login's own pushes (pending messages) are in.
    void loginOk(const std::string& account, const std::string& password,
                 std::int32_t clientType = 0);

    template <class Ack, class Arg>
    Ack request(const Arg& arg, bool* answered = nullptr, int timeoutSeconds = 5) {
        Ack ack;
        bool ok = backend_.sendAndWait(arg, ack, timeoutSeconds);
        if (answered != nullptr) *answered = ok;
        return ack;
    }
    bool send(const immessage::BaseMessage& message) { return backend_.send(message); }

    // The first received push of class M matching pred (taken out of the
    // queue); fails the test after kPatience.
    template <class M>
    M waitFor(std::function<bool(const M&)> pred = nullptr) {
        std::unique_ptr<immessage::BaseMessage> found =
            takeMatching(M::kType, [&](const immessage::BaseMessage& m) {
                return !pred || pred(static_cast<const M&>(m));
            });
        if (!found) {
            ADD_FAILURE() << "no " << M::kTypeName << " arrived";
            return M{};
        }
        return static_cast<M&>(*found);
    }
    // Whether a push of class M is waiting now, after everything sent so far
    // by the server to this client has been delivered (a round trip first).
    template <class M>
    bool has() {
        sync();
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& m : inbox_) {
            if (m->type() == M::kType) return true;
        }
        return false;
    }
    // Whether a push of class M has arrived by now (no round trip: for a
    // server that holds its answers back).
    template <class M>
    bool hasNow() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& m : inbox_) {
            if (m->type() == M::kType) return true;
        }
        return false;
    }
    // Drops every push received so far (after a round trip).
    void clear();
    // A round trip: everything the server sent before its answer is delivered.
    void sync();
    // Waits until the server closed the connection.
    bool waitDisconnected();
    std::vector<std::uint32_t> receivedTypes();

    void onMessage(const immessage::BaseMessage* message) override;

  private:
    std::unique_ptr<immessage::BaseMessage> takeMatching(
        std::uint32_t type, const std::function<bool(const immessage::BaseMessage&)>& pred);

    imservice::NetworkBackend backend_;
    bool connected_ = false;
    std::atomic<bool> receipts_{true};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::unique_ptr<immessage::BaseMessage>> inbox_;
};

// Fixture: a seeded in-memory server and helpers to log users in.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override { server_ = startServer(":memory:"); }
    void TearDown() override {
        clients_.clear();
        server_.reset();
    }
    Client& connect();
    Client& loggedIn(const std::string& account, std::int32_t clientType = 0);
    Server& server() { return *server_; }

    std::unique_ptr<Server> server_;
    std::vector<std::unique_ptr<Client>> clients_;
};

std::string passwordOf(const std::string& account);

// A person chat from one client (its text doubles as its local id) and the
// result code of its receipt.
std::int32_t chatReceipt(Client& from, const std::string& to, const std::string& text);
// The texts of the newest page (up to 20) of client's history with peer,
// newest first; answered tells whether the query succeeded.
std::vector<std::string> historyTexts(Client& client, const std::string& peer,
                                      bool* answered = nullptr);

}  // namespace imserver::test
