/*
 * Gives the server tests their store, their in-process servers and a blocking client. An
 * environment variable picks the store, and every database name passes through one function that
 * maps it to the PostgreSQL cluster when that store is chosen. Servers listen on loopback with
 * port 0, so the system picks a free port that the test reads back. The client's callback puts
 * arriving messages into an inbox under a mutex, and waiting calls take them out by type and
 * predicate.
 */
#include "ServerFixture.h"

#include <cstdlib>
#include <random>

#include "EngineProcesses.h"
#include "imserver/SeedLoader.h"

namespace imserver::test {

using namespace immessage;

namespace {

// Starts the binary's PostgreSQL cluster before the first test and removes
// it after the last, when the tests run on PostgreSQL.
class StoreEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        if (testsOnPostgresql()) cluster_ = std::make_unique<PostgresCluster>();
    }
    void TearDown() override { cluster_.reset(); }
    PostgresCluster& cluster() {
        // Also reached on PostgreSQL before SetUp or after TearDown, when no cluster exists.
        if (!cluster_) throw std::logic_error("the tests do not run on PostgreSQL");
        return *cluster_;
    }

  private:
    std::unique_ptr<PostgresCluster> cluster_;
};

StoreEnvironment& storeEnvironment() {
    // gtest owns the environment once added; added on first use, before
    // the tests run (see the registration below).
    static StoreEnvironment* environment = [] {
        auto* made = new StoreEnvironment;
        ::testing::AddGlobalTestEnvironment(made);
        return made;
    }();
    return *environment;
}

// Forces the registration during static initialisation. gtest calls SetUp only for environments it
// knows when the run starts, so one first added inside a test would have no cluster.
[[maybe_unused]] const bool kEnvironmentAdded = (storeEnvironment(), true);

}  // namespace

// False when the variable is unset or holds anything but exactly "postgresql".
bool testsOnPostgresql() {
    const char* store = std::getenv("IMSERVER_TEST_STORE");
    return store != nullptr && std::string(store) == "postgresql";
}

PostgresCluster& postgresCluster() {
    return storeEnvironment().cluster();
}

// On PostgreSQL each call with ":memory:" creates another database, so two servers that must share
// one need the name from a single call.
std::string testDatabase(const std::string& database) {
    if (!testsOnPostgresql()) return database;
    if (database == ":memory:") return postgresCluster().createDatabase();
    return postgresCluster().databaseFor(database);
}

std::unique_ptr<Store> openTestStore() {
    return openStore(testDatabase(":memory:"), 4);
}

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("imserver-test-" + std::to_string(random()) + std::to_string(random()));
    // Succeeds on a directory that already exists, so keeping tests apart rests on the random
    // numbers in the name.
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do; a
    // directory that cannot be removed stays behind.
    std::filesystem::remove_all(path_, ignored);
}

ServerConfig testConfig(const std::string& database) {
    ServerConfig config;
    config.listenAddress = "127.0.0.1";
    config.port = 0;
    config.database = testDatabase(database);
    config.pbkdf2Iterations = kTestIterations;
    return config;
}

// Address, port, database and iteration count are overwritten whatever config holds; its other
// fields reach the server as given.
std::unique_ptr<Server> startServer(const std::string& database, bool seed, ServerConfig config) {
    config.listenAddress = "127.0.0.1";
    config.port = 0;
    config.database = testDatabase(database);
    config.pbkdf2Iterations = kTestIterations;
    auto server = std::make_unique<Server>(config);
    // Seeded before start, so no client can meet a store without its users.
    if (seed) {
        server->withStore([](Store& store) { loadSeedText(store, kSeed, kTestIterations); });
    }
    server->start();
    return server;
}

std::string passwordOf(const std::string& account) {
    return account + "-pw";
}

// The text doubles as the local message id that picks out the receipt. Use a new text for each
// call: an unread receipt for an earlier chat with the same text would match too.
std::int32_t chatReceipt(Client& from, const std::string& to, const std::string& text) {
    immessage::SendIMArg arg;
    arg.target_ = to;
    arg.content_ = text;
    arg.localMsgID_ = text;
    from.send(arg);
    return from
        .waitFor<immessage::MessageSendAckNotify>(
            [&](const immessage::MessageSendAckNotify& r) { return r.localMsgID_ == text; })
        .resultCode_;
}

std::vector<std::string> historyTexts(Client& client, const std::string& peer, bool* answered) {
    immessage::QueryHistoryMessageArg arg;
    arg.sender_ = peer;
    arg.count_ = 20;
    immessage::QueryHistoryMessageAck ack = client.request<immessage::QueryHistoryMessageAck>(arg);
    // Tells a refused query from an empty history, since both can return no texts.
    if (answered != nullptr) *answered = ack.result_;
    std::vector<std::string> texts;
    for (const immessage::ChatInfo& chat : ack.chatList_) texts.push_back(chat.content_);
    return texts;
}

Client::Client(std::uint16_t port) {
    backend_.setReceiver(this);
    backend_.startup();
    ConnectArg arg;
    arg.serverIp_ = "127.0.0.1";
    arg.serverPort_ = port;
    ConnectAck ack;
    connected_ = backend_.sendAndWait(arg, ack, 5) && ack.result_;
}

Client::~Client() {
    // Detached before the shutdown, so that no message is delivered to a client being destroyed.
    backend_.setReceiver(nullptr);
    backend_.shutdown();
}

LoginAck Client::login(const std::string& account, const std::string& password,
                       std::int32_t clientType) {
    LoginArg arg;
    arg.account_ = account;
    arg.password_ = password;
    arg.authType_ = 1;
    arg.version_ = "test";
    arg.loginValueA_ = clientType;
    return request<LoginAck>(arg);
}

void Client::loginOk(const std::string& account, const std::string& password,
                     std::int32_t clientType) {
    LoginAck ack = login(account, password, clientType);
    // A failed ASSERT leaves only this function: the sync is skipped, but the calling test runs
    // on.
    ASSERT_TRUE(ack.result_) << account << " could not log in: " << ack.errorText_;
    sync();
}

// A round trip as a barrier: what the server sent on this connection before its answer comes ahead
// of it in the stream.
void Client::sync() {
    GetCurrentUtcTimeAck ack = request<GetCurrentUtcTimeAck>(GetCurrentUtcTimeArg{});
    (void)ack;
    backend_.waitIdle();
}

void Client::clear() {
    // Done before locking, because onMessage needs the same mutex to deliver what arrives
    // meanwhile.
    sync();
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.clear();
}

bool Client::waitDisconnected() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!backend_.connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::uint32_t> Client::receivedTypes() {
    sync();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint32_t> types;
    for (const auto& m : inbox_) types.push_back(m->type());
    return types;
}

void Client::onMessage(const BaseMessage* message) {
    if (message == nullptr) return;
    // As the library does for its host: chats sent again reach the inbox as
    // a chat list, and (unless asked not to) every chat is receipted as it
    // arrives, as by a host that takes each text at once.
    std::unique_ptr<BaseMessage> kept;
    if (const auto* resend = dynamic_cast<const ChatResendNotify*>(message)) {
        auto list = std::make_unique<ChatListNotify>();
        list->chatList_ = resend->chatList_;
        list->isLast_ = resend->isLast_;
        kept = std::move(list);
    } else {
        kept = message->clone();
    }
    ChatReceiptNotify receipt;
    if (const auto* chat = dynamic_cast<const ChatMessageNotify*>(kept.get())) {
        receipt.serverChatIDs_.push_back(chat->chatInfo_.serverChatID_);
    } else if (const auto* list = dynamic_cast<const ChatListNotify*>(kept.get())) {
        for (const ChatInfo& one : list->chatList_)
            receipt.serverChatIDs_.push_back(one.serverChatID_);
    }
    // Sent before the message enters the inbox, so a test that sees a chat knows its receipt was
    // already handed to the backend. A list with ids 7 and 8 gives one receipt holding both; an
    // empty list gives none.
    if (!receipt.serverChatIDs_.empty() && receipts_) backend_.send(receipt);
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.push_back(std::move(kept));
    arrived_.notify_all();
}

// Takes the oldest match and leaves the rest in order; null once kPatience has passed. The inbox
// is checked before any waiting, so earlier arrivals count. pred runs with the mutex held and must
// not call client methods that lock it.
std::unique_ptr<BaseMessage> Client::takeMatching(
    std::uint32_t type, const std::function<bool(const BaseMessage&)>& pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::unique_ptr<BaseMessage> found;
    arrived_.wait_for(lock, kPatience, [&] {
        for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
            if ((*it)->type() == type && pred(**it)) {
                found = std::move(*it);
                inbox_.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

Client& ServerTest::connect() {
    // Held by pointer, so references returned earlier stay valid as more clients are added.
    clients_.push_back(std::make_unique<Client>(server_->port()));
    EXPECT_TRUE(clients_.back()->connected());
    return *clients_.back();
}

Client& ServerTest::loggedIn(const std::string& account, std::int32_t clientType) {
    Client& client = connect();
    client.loginOk(account, passwordOf(account), clientType);
    return client;
}

}  // namespace imserver::test
