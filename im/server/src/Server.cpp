// The server's parts and the threads they run on (docs/server.md,
// "Threads"): the I/O threads (NetworkServer) parse frames and hand them to
// the core thread, where RequestRunner runs each request, ClusterMember
// handles what other nodes sent, and BatchCommitter ends each batch; the
// sync thread (BatchCommitter's) and the hash pool take the waits off it.
// This file builds them, wires them together and starts and stops them in
// order.
#include "imserver/Server.h"

#include <stdexcept>

#include "admin/AdminService.h"
#include "auth/HashPool.h"
#include "auth/LoginThrottle.h"
#include "bus/ClusterMember.h"
#include "config/DatabaseLock.h"
#include "core/BatchCommitter.h"
#include "core/CoreThread.h"
#include "core/RequestRunner.h"
#include "dispatch/Handlers.h"
#include "dispatch/Router.h"
#include "handlers/SendLimits.h"
#include "imserver/SeedLoader.h"
#include "limits/StorageQuota.h"
#include "log/Lifecycle.h"
#include "metrics/Metrics.h"
#include "metrics/MetricsEndpoint.h"
#include "net/NetworkServer.h"
#include "session/SessionRegistry.h"

namespace imserver {

namespace {

NetworkSettings networkSettings(const ServerConfig& config) {
    return NetworkSettings{config.listenAddress,
                           config.port,
                           config.tlsCertFile,
                           config.tlsKeyFile,
                           config.heartbeatPeriodMs,
                           std::size_t(config.sendQueueBytes),
                           std::size_t(config.preLoginFrameBytes),
                           config.loginDeadlineMs,
                           config.maxUnauthenticated,
                           config.maxUnauthenticatedPerAddress,
                           config.framesPerTurn,
                           config.ioThreads};
}

// What the configuration leaves to the store.
ServerConfig withStoreDefaults(ServerConfig config, const Store& store) {
    if (config.commitBatch == 0) config.commitBatch = store.defaultCommitBatch();
    return config;
}

}  // namespace

class Server::Impl {
  public:
    Impl(ServerConfig config, std::unique_ptr<Store> store, SyncGate gate)
        : config_(withStoreDefaults(std::move(config), *store)),
          store_(std::move(store)),
          throttle_(config_),
          sendLimits_(config_),
          core_(std::size_t(config_.commitBatch)),
          hashPool_(config_.hashThreads, std::size_t(config_.hashQueue)),
          quota_(config_.storageQuotaBytes),
          requests_(*store_, sessions_, config_, quota_, router_, metrics_, core_, hashPool_),
          budget_(BudgetSettings{
              std::size_t(config_.accountMemoryBytes), std::size_t(config_.serverMemoryBytes),
              std::size_t(config_.coreQueueFrames), std::size_t(config_.coreQueueBytes)}),
          network_(networkSettings(config_), requests_, core_, budget_),
          commits_(*store_, network_, sessions_, metrics_, gate),
          cluster_(*store_, sessions_, config_, quota_, requests_, core_) {
        sessions_.setBudget(&budget_);
        if (gate) store_->gateSyncs(gate);  // the syncs the store runs itself (its chat shards)
        if (!config_.seedFile.empty()) {
            loadSeedFile(*store_, config_.seedFile, config_.pbkdf2Iterations);
        }
        registerSessionHandlers(router_, requests_, throttle_);
        registerPresenceHandlers(router_);
        registerSettingsHandlers(router_);
        registerProfileHandlers(router_);
        registerContactHandlers(router_);
        registerDirectoryHandlers(router_);
        registerChatHandlers(router_, sendLimits_);
        registerHistoryHandlers(router_);
        registerConversationHandlers(router_);
        registerFixedGroupHandlers(router_);
        registerDiscussionGroupHandlers(router_);
        registerGroupFileHandlers(router_);
        core_.setHooks({[this] { store_->beginBatch(); },
                        [this](std::size_t) { commits_.endBatch(requests_.takeAnswered()); }});
    }

    void start() {
        if (std::string problem = configProblem(config_); !problem.empty()) {
            throw std::runtime_error(problem);
        }
        commits_.start();
        core_.start();
        try {
            network_.start();
            startMetrics();
            startAdmin();
        } catch (...) {
            if (admin_) admin_->stop();
            network_.stop();
            core_.stop();
            commits_.stop();
            throw;
        }
        running_ = true;
        core_.runAndWait([&] { cluster_.join(); });
        logStarted(config_, Listening{port(), metricsPort(), adminPort()});
    }

    void stop() {
        if (!running_) return;
        // Leaves the cluster first; what the bus posts afterwards runs on an
        // empty registry.
        core_.runAndWait([&] { cluster_.leave(); });
        // Connections first (their last events reach the core thread), then
        // the hashing still under way, then the core thread itself, then the
        // sync of its last commits.
        if (metricsEndpoint_) metricsEndpoint_->stop();
        if (admin_) admin_->stop();
        network_.stop();
        hashPool_.stop();
        core_.stop();
        commits_.stop();
        running_ = false;
        logStopped(port());
    }

    void reloadTls() { network_.reloadTls(); }

    std::uint16_t port() const { return network_.port(); }
    std::uint16_t metricsPort() const { return metricsEndpoint_ ? metricsEndpoint_->port() : 0; }
    std::uint16_t adminPort() const { return admin_ ? admin_->port() : 0; }
    bool handles(std::uint32_t type) const { return router_.handles(type); }

    void withStore(const std::function<void(Store&)>& f) {
        core_.runAndWait([&] { f(*store_); });
    }

  private:
    void startMetrics() {
        if (config_.metricsAddress.empty()) return;
        metricsEndpoint_ = std::make_unique<MetricsEndpoint>(network_.context(), [this] {
            NetworkLoad load = network_.load();
            Sampled sampled;
            sampled.sessionsLoggedIn = sessions_.loggedInCount();
            sampled.connectionsOpen = load.connections;
            sampled.connectionsUnauthenticated = load.unauthenticated;
            sampled.framesWaitingForCore = load.framesWaiting;
            sampled.sendQueueBytes = load.queuedBytes;
            sampled.memoryHeldBytes = budget_.serverBytes();
            sampled.hashQueue = hashPool_.queued();
            sampled.loginLockouts = throttle_.lockouts();
            return metrics_.render(sampled);
        });
        metricsEndpoint_->start(config_.metricsAddress, config_.metricsPort);
    }

    void startAdmin() {
        if (config_.adminAddress.empty()) return;
        admin_ = std::make_unique<AdminService>(
            network_.context(),
            AdminService::Parts{
                *store_, sessions_, requests_, config_, core_, commits_, [this] {
                    return ServerFigures{sessions_.loggedInCount(), metrics_.chatsReceived.value()};
                }});
        admin_->start();
    }

    ServerConfig config_;
    // Before the threads that count into it (the sync thread among them).
    ServerMetrics metrics_;
    std::unique_ptr<Store> store_;
    LoginThrottle throttle_;
    SendLimits sendLimits_;
    SessionRegistry sessions_;
    Router router_;
    CoreThread core_;
    HashPool hashPool_;
    StorageQuota quota_;      // what each account keeps in the store, of every kind
    RequestRunner requests_;  // the core thread's requests; the network's frame sink
    MemoryBudget budget_;     // what the clients' requests, answers and watch lists hold
    NetworkServer network_;
    BatchCommitter commits_;  // the end of each batch; owns the sync thread
    ClusterMember cluster_;   // the bus and what it hands over
    std::unique_ptr<MetricsEndpoint> metricsEndpoint_;  // with a metrics address, once started
    std::unique_ptr<AdminService> admin_;               // with an admin address, once started
    bool running_ = false;
};

Server::Server(ServerConfig config)
    : databaseLock_(std::make_unique<DatabaseLock>(config.database)),
      impl_(std::make_unique<Impl>(config, openStore(config.database, config.dbConnections),
                                   nullptr)) {}

Server::Server(ServerConfig config, std::unique_ptr<Store> store, SyncGate gate)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(store), std::move(gate))) {}

Server::~Server() {
    impl_->stop();
}

void Server::start() {
    impl_->start();
}
void Server::stop() {
    impl_->stop();
}
void Server::reloadTls() {
    impl_->reloadTls();
}
std::uint16_t Server::port() const {
    return impl_->port();
}
std::uint16_t Server::metricsPort() const {
    return impl_->metricsPort();
}
std::uint16_t Server::adminPort() const {
    return impl_->adminPort();
}
bool Server::handles(std::uint32_t type) const {
    return impl_->handles(type);
}
void Server::withStore(const std::function<void(Store&)>& f) {
    impl_->withStore(f);
}

}  // namespace imserver
