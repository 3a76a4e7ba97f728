#include "imserver/Server.h"

#include <chrono>
#include <deque>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "auth/HashPool.h"
#include "auth/LoginThrottle.h"
#include "config/DatabaseLock.h"
#include "core/CoreThread.h"
#include "core/SyncThread.h"
#include "ctk/json.h"
#include "ctk/wipe.h"
#include "dispatch/Handlers.h"
#include "dispatch/RequestContext.h"
#include "dispatch/Router.h"
#include "dispatch/ServerHooks.h"
#include "handlers/Delivery.h"
#include "handlers/Presence.h"
#include "handlers/SendLimits.h"
#include "immessage/MessageTypes.h"
#include "immessage/Registry.h"
#include "imserver/SeedLoader.h"
#include "imserver/ServerLog.h"
#include "imserver/bus/NodeBus.h"
#include "log/Lifecycle.h"
#include "metrics/Metrics.h"
#include "metrics/MetricsEndpoint.h"
#include "net/NetworkServer.h"
#include "session/SessionRegistry.h"
#include "util/Utf8.h"

namespace imserver {

// After the bus returned: time for every node to reconnect (each tries every
// 200 ms) and publish its users' presence again.
constexpr int kPresenceSettleMs = 1000;

class Server::Impl final : public FrameSink, public ServerHooks, public BusListener {
  public:
    Impl(ServerConfig config, std::unique_ptr<Store> store, SyncGate gate)
        : config_(std::move(config)),
          store_(std::move(store)),
          throttle_(config_),
          sendLimits_(config_),
          core_(std::size_t(config_.commitBatch)),
          hashPool_(config_.hashThreads, std::size_t(config_.hashQueue)),
          network_(NetworkSettings{config_.listenAddress, config_.port, config_.tlsCertFile,
                                   config_.tlsKeyFile, config_.heartbeatPeriodMs,
                                   std::size_t(config_.sendQueueBytes),
                                   std::size_t(config_.preLoginFrameBytes), config_.loginDeadlineMs,
                                   config_.maxUnauthenticated, config_.maxUnauthenticatedPerAddress,
                                   config_.framesPerTurn, config_.ioThreads},
                   *this, core_),
          syncGate_(std::move(gate)),
          syncThread_([this] { syncCommitted(); }) {
        if (!config_.seedFile.empty()) {
            loadSeedFile(*store_, config_.seedFile, config_.pbkdf2Iterations);
        }
        registerSessionHandlers(router_, *this, throttle_);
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
        core_.setHooks({[this] { store_->beginBatch(); }, [this](std::size_t) { endBatch(); }});
    }

    void start() {
        if (std::string problem = configProblem(config_); !problem.empty()) {
            throw std::runtime_error(problem);
        }
        if (store_->syncsApart()) syncThread_.start();
        core_.start();
        try {
            network_.start();
            startMetrics();
        } catch (...) {
            network_.stop();
            core_.stop();
            syncThread_.stop();
            throw;
        }
        running_ = true;
        if (!config_.bus.empty()) {
            core_.runAndWait([&] {
                bus_ = openRedisBus(
                    config_.bus, config_.node, *this,
                    [this](std::function<void()> task) { core_.post(std::move(task)); });
                sessions_.setBus(bus_.get());
            });
        }
        logStarted(config_, Listening{port(), metricsPort(), 0});
    }

    void stop() {
        if (!running_) return;
        // Leaves the cluster first; what the bus posts afterwards runs on an
        // empty registry.
        core_.runAndWait([&] {
            sessions_.setBus(nullptr);
            bus_.reset();
        });
        // Connections first (their last events reach the core thread), then
        // the hashing still under way, then the core thread itself, then the
        // sync of its last commits.
        if (metricsEndpoint_) metricsEndpoint_->stop();
        network_.stop();
        hashPool_.stop();
        core_.stop();
        syncThread_.stop();
        running_ = false;
        logStopped(port());
    }

    void reloadTls() { network_.reloadTls(); }

    std::uint16_t port() const { return network_.port(); }
    std::uint16_t metricsPort() const { return metricsEndpoint_ ? metricsEndpoint_->port() : 0; }
    bool handles(std::uint32_t type) const { return router_.handles(type); }

    void withStore(const std::function<void(Store&)>& f) {
        core_.runAndWait([&] { f(*store_); });
    }

    // FrameSink
    void parse(InboundFrame& inbound) const override {
        inbound.message = immessage::createMessage(inbound.frame.type);
        if (inbound.message == nullptr) {
            inbound.error = "unknown message type";
            return;
        }
        // Texts are UTF-8. A chat message hears of it in its send receipt
        // (its handler checks its texts); requests with an answer are
        // refused; anything else is dropped.
        if (inbound.frame.type != immessage::msgtype::SendIMArg &&
            !isValidUtf8(inbound.frame.body)) {
            inbound.error = "text that is not UTF-8";
            inbound.refusal = ErrorCode::InvalidText;
            inbound.message.reset();
            return;
        }
        // A login's password or token lives on only in the parsed message,
        // which wipes it when destroyed: the frame's body and the parsed
        // document are wiped here.
        bool secret = inbound.message->carriesSecrets();
        try {
            ctk::json::JsonInputStream body(inbound.frame.body.c_str(), inbound.frame.body.size());
            if (secret) body.unit().wipeOnRelease();
            inbound.message->readJson(body.unit());
        } catch (const ctk::json::Exception& error) {
            inbound.error = error.msg;
            inbound.refusal = ErrorCode::InvalidRequest;
            inbound.message.reset();
        }
        if (secret) ctk::wipeString(inbound.frame.body);
    }

    void onOpened(const std::shared_ptr<Session>& session) override { sessions_.add(session); }

    void onFrame(Session& session, InboundFrame inbound) override {
        if (session.awaitingWork) {
            held_[session.id].push_back(std::move(inbound));
            return;
        }
        handle(session, std::move(inbound));
    }

    void onClosed(Session& session) override {
        held_.erase(session.id);
        std::string account = session.account;
        sessions_.remove(session);
        if (!account.empty() && !sessions_.online(account)) {
            announcePresence(sessions_, account);
        }
    }

    // ServerHooks
    void endSession(Session& session) override {
        if (auto link = session.link.lock()) link->closeAfterFlush();
    }

    bool offload(RequestContext& context, std::function<void()> work,
                 std::function<void(RequestContext&)> then) override {
        std::shared_ptr<Session> session = sessions_.find(context.session.id);
        if (session == nullptr) return false;
        std::uint32_t type = currentType_;
        std::uint32_t sequence = context.sequence();
        auto arrived = currentArrival_;
        bool queued = hashPool_.submit([this, work = std::move(work), then = std::move(then),
                                        session, type, sequence, arrived]() mutable {
            work();
            core_.post([this, then = std::move(then), session, type, sequence, arrived] {
                currentArrival_ = arrived;
                resume(*session, type, sequence, then);
            });
        });
        if (queued) session->awaitingWork = true;
        return queued;
    }

    // BusListener
    void onRemotePush(const std::string& account, const std::string& frame,
                      std::int64_t messageId) override {
        std::vector<std::shared_ptr<Session>> here = sessions_.sessionsOf(account);
        if (here.empty()) return;  // gone meanwhile: the message waits as pending
        if (messageId == 0) {
            for (const auto& session : here) {
                if (auto link = session->link.lock()) link->sendBytes(std::string(frame));
            }
            return;
        }
        // Marked delivered once written to one of the sessions; a push that
        // could not be written leaves it pending for the next login.
        if (!sessions_.chatsInFlight().add(account, messageId)) return;
        auto delivery = std::make_shared<RemoteChat>();
        delivery->account = account;
        delivery->id = messageId;
        for (const auto& session : here) {
            auto link = session->link.lock();
            if (!link) continue;
            std::size_t slot = delivery->wrote.size();
            delivery->wrote.push_back(false);
            link->sendBytes(std::string(frame), [this, delivery, slot](bool written) {
                delivery->settled(*store_, sessions_.chatsInFlight(), slot, written);
            });
        }
        if (delivery->wrote.empty()) sessions_.chatsInFlight().remove(account, messageId);
    }

    void onRemoteKick(const std::string& account, std::int32_t clientType) override {
        for (const auto& session : sessions_.sessionsOf(account)) {
            if (session->clientType == clientType)
                kickForLoginElsewhere(sessions_, *this, *session);
        }
    }

    void onRemotePresence(const std::string& account, std::uint32_t, const std::string&) override {
        // Watchers here hear the account's presence over all nodes.
        if (!sessions_.online(account)) announcePresence(sessions_, account);
    }

    void onBusRestored() override {
        if (!bus_) return;  // left the cluster meanwhile
        republishPresence();
        // Messages stored while the bus was away reached no session on
        // another node: they go out now as pending messages.
        for (const auto& session : sessions_.all()) {
            if (!session->loggedIn()) continue;
            RequestContext context(*store_, sessions_, config_, *session, 0);
            try {
                deliverPending(context);
            } catch (const std::exception& error) {
                logEvent(LogLevel::Error, "bus-pending-failed",
                         {{"account", session->account}, {"error", error.what()}});
            }
        }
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
            sampled.hashQueue = hashPool_.queued();
            sampled.loginLockouts = throttle_.lockouts();
            return metrics_.render(sampled);
        });
        metricsEndpoint_->start(config_.metricsAddress, config_.metricsPort);
    }

    // Presence lives in Redis only while it runs, and changes made while it
    // was away reached no other node: each node tells it its users'
    // presence again, and, once the other nodes had time to do the same,
    // tells its watchers the presence of the users they watch elsewhere.
    void republishPresence() {
        std::set<std::string> here;
        for (const auto& session : sessions_.all()) {
            if (session->loggedIn()) here.insert(session->account);
        }
        for (const std::string& account : here) {
            Presence presence = sessions_.presence(account);
            bus_->publishPresence(account, presence.status, presence.desc);
        }
        core_.runLater(kPresenceSettleMs, [this] {
            if (!bus_) return;
            for (const std::string& account : sessions_.watchedAccounts()) {
                if (!sessions_.online(account)) announcePresence(sessions_, account);
            }
        });
    }

    // A chat from another node on its way to the account's sessions here.
    struct RemoteChat {
        std::string account;
        std::int64_t id = 0;
        std::vector<bool> wrote;  // by session: told it was written
        std::size_t told = 0;     // sessions told anything
        int holding = 0;          // sessions it was written to and not taken back

        // The write to one session was told: written, or (again, after
        // written) taken back because the peer did not acknowledge it.
        void settled(Store& store, ChatsInFlight& inFlight, std::size_t slot, bool written) {
            if (!wrote[slot] && ++told == wrote.size()) inFlight.remove(account, id);
            if (written && !wrote[slot]) {
                wrote[slot] = true;
                if (++holding == 1) store.markDelivered(account, id);
            } else if (!written && wrote[slot]) {
                wrote[slot] = false;
                if (--holding == 0) store.markUndelivered(account, id);
            }
        }
    };

    void handle(Session& session, InboundFrame inbound) {
        const imservice::Frame& frame = inbound.frame;
        currentArrival_ = inbound.received;
        if (frame.type == immessage::msgtype::SendIMArg) metrics_.chatsReceived.add();
        if (inbound.message == nullptr) {
            logEvent(LogLevel::Debug, "bad-message",
                     {{"session", session.id},
                      {"address", session.address},
                      {"type", frame.type},
                      {"error", inbound.error}});
            // A known type that was refused is answered; an unknown one is not.
            if (inbound.refusal != ErrorCode::None) {
                RequestContext context(*store_, sessions_, config_, session, frame.sequence);
                if (auto ack = makeAckFor(frame.type)) context.reply(*ack, inbound.refusal);
                metrics_.countRequest(inbound.refusal);
                answered_.push_back(currentArrival_);
            }
            return;
        }
        const immessage::BaseMessage& message = *inbound.message;
        run(session, frame.type, frame.sequence,
            [&](RequestContext& context) { router_.dispatch(context, message); });
    }

    // Runs one step of a request, answering StoreFailure when the store
    // refused a change (its transaction was rolled back): the client hears
    // of it, the server goes on.
    void run(Session& session, std::uint32_t type, std::uint32_t sequence,
             const std::function<void(RequestContext&)>& step) {
        RequestContext context(*store_, sessions_, config_, session, sequence);
        currentType_ = type;
        try {
            step(context);
        } catch (const std::exception& error) {
            logEvent(LogLevel::Error, "request-failed",
                     {{"type", type}, {"account", session.account}, {"error", error.what()}});
            if (auto ack = makeAckFor(type)) context.reply(*ack, ErrorCode::StoreFailure);
            context.outcome.error = ErrorCode::StoreFailure;
        }
        count(session, type, context.outcome);
        if (session.loggedIn()) {
            if (auto link = session.link.lock()) link->loggedIn();
        }
    }

    // Back on the core thread after offloaded work: finishes the request,
    // then handles what the session sent meanwhile.
    void resume(Session& session, std::uint32_t type, std::uint32_t sequence,
                const std::function<void(RequestContext&)>& then) {
        session.awaitingWork = false;
        if (!session.connected) return;
        run(session, type, sequence, then);
        auto it = held_.find(session.id);
        while (it != held_.end() && !session.awaitingWork && session.connected) {
            if (it->second.empty()) {
                held_.erase(it);
                break;
            }
            InboundFrame next = std::move(it->second.front());
            it->second.pop_front();
            handle(session, std::move(next));
            it = held_.find(session.id);
        }
    }

    // Counts a request that came to its end (not one waiting for offloaded
    // work); its latency is taken once its answer is handed over.
    void count(const Session& session, std::uint32_t type, const RequestContext::Outcome& outcome) {
        if (session.awaitingWork) return;
        metrics_.countRequest(outcome.error);
        if (type == immessage::msgtype::LoginArg) metrics_.countLogin(outcome.error);
        if (outcome.chatsPushed != 0) metrics_.chatsDelivered.add(outcome.chatsPushed);
        answered_.push_back(currentArrival_);
    }

    // The end of a batch of the core thread: the batch's writes become
    // durable together, and only then do its answers go out. When they
    // cannot be made durable, the connections that were to hear of them
    // are closed instead: no client is told of a change that is not kept.
    // Where the store syncs apart from its commits, the sync thread waits
    // for the disk while this thread goes on with the next batch.
    void endBatch() {
        bool committed = false;
        try {
            committed = store_->endBatch();
        } catch (const std::exception& error) {
            logEvent(LogLevel::Error, "commit-failed", {{"error", error.what()}});
            if (bus_) bus_->dropQueued();
            network_.flush(false);
            metrics_.commitFailures.add();
            answered_.clear();
            return;
        }
        // Other nodes hear of the batch once it is committed (a PostgreSQL
        // commit is durable; the store a cluster shares never syncs apart).
        if (bus_) bus_->sendQueued();
        std::vector<std::chrono::steady_clock::time_point> answered;
        answered.swap(answered_);
        if (!answered.empty()) metrics_.commitBatch.observe(answered.size());
        if (!store_->syncsApart()) {
            network_.flush(true);
            observeLatency(answered);
        } else if (OutboundBatch batch = network_.takeBatch()) {
            // The answers' latency ends when they are let out, after the sync.
            syncThread_.submit(
                [this, batch = std::move(batch), answered = std::move(answered)](bool durable) {
                    batch(durable);
                    if (durable) observeLatency(answered);
                },
                committed);
        } else if (committed) {
            syncThread_.submit([](bool) {}, true);  // durable soon, with nobody waiting
        }
    }

    // From their frames' arrival to now, when their answers were handed over.
    void observeLatency(const std::vector<std::chrono::steady_clock::time_point>& answered) {
        auto now = std::chrono::steady_clock::now();
        for (auto arrived : answered) {
            metrics_.requestLatency.observe(std::uint64_t(
                std::chrono::duration_cast<std::chrono::microseconds>(now - arrived).count()));
        }
    }

    // On the sync thread.
    void syncCommitted() {
        if (syncGate_) {
            syncGate_([this] { store_->syncCommitted(); });
        } else {
            store_->syncCommitted();
        }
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
    NetworkServer network_;
    const SyncGate syncGate_;
    SyncThread syncThread_;
    std::unique_ptr<NodeBus> bus_;  // set on the core thread while running in a cluster
    std::unique_ptr<MetricsEndpoint> metricsEndpoint_;  // with a metrics address, once started
    // Requests of sessions waiting for offloaded work, in arrival order.
    std::unordered_map<std::uint64_t, std::deque<InboundFrame>> held_;
    std::uint32_t currentType_ = 0;  // the type of the request being run
    // When the request being run was read; and those of the batch's
    // requests that came to an end, for their latency.
    std::chrono::steady_clock::time_point currentArrival_;
    std::vector<std::chrono::steady_clock::time_point> answered_;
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
bool Server::handles(std::uint32_t type) const {
    return impl_->handles(type);
}
void Server::withStore(const std::function<void(Store&)>& f) {
    impl_->withStore(f);
}

}  // namespace imserver
