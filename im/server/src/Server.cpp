#include "imserver/Server.h"

#include <cstdio>
#include <deque>
#include <stdexcept>
#include <unordered_map>

#include "auth/HashPool.h"
#include "auth/LoginThrottle.h"
#include "bus/NodeBus.h"
#include "core/CoreThread.h"
#include "ctk/json.h"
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
#include "net/NetworkServer.h"
#include "session/SessionRegistry.h"
#include "util/Utf8.h"

namespace imserver {

class Server::Impl final : public FrameSink, public ServerHooks, public BusListener {
  public:
    Impl(ServerConfig config, std::unique_ptr<Store> store)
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
                   *this, core_) {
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
        if (!config_.bus.empty() && config_.node.empty()) {
            throw std::runtime_error("--bus needs --node, the name of this node");
        }
        core_.start();
        try {
            network_.start();
        } catch (...) {
            core_.stop();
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
        // the hashing still under way, then the core thread itself.
        network_.stop();
        hashPool_.stop();
        core_.stop();
        running_ = false;
    }

    std::uint16_t port() const { return network_.port(); }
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
        try {
            ctk::json::JsonInputStream body(inbound.frame.body.c_str(), inbound.frame.body.size());
            inbound.message->readJson(body.unit());
        } catch (const ctk::json::Exception& error) {
            inbound.error = error.msg;
            inbound.refusal = ErrorCode::InvalidRequest;
            inbound.message.reset();
        }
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
        bool queued = hashPool_.submit([this, work = std::move(work), then = std::move(then),
                                        session, type, sequence]() mutable {
            work();
            core_.post([this, then = std::move(then), session, type, sequence] {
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
        if (messageId != 0) store_->markDelivered(account, messageId);
        for (const auto& session : here) {
            if (auto link = session->link.lock()) link->sendBytes(std::string(frame));
        }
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
        // Messages stored while the bus was away reached no session on
        // another node: they go out now as pending messages.
        for (const auto& session : sessions_.all()) {
            if (!session->loggedIn()) continue;
            RequestContext context(*store_, sessions_, config_, *session, 0);
            try {
                deliverPending(context);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "imserver: pending messages after the bus returned: %s\n",
                             error.what());
            }
        }
    }

  private:
    void handle(Session& session, InboundFrame inbound) {
        const imservice::Frame& frame = inbound.frame;
        if (inbound.message == nullptr) {
            std::fprintf(stderr, "imserver: session %llu sent a bad message of type %u: %s\n",
                         static_cast<unsigned long long>(session.id), frame.type,
                         inbound.error.c_str());
            // A known type that was refused is answered; an unknown one is not.
            if (inbound.refusal != ErrorCode::None) {
                RequestContext context(*store_, sessions_, config_, session, frame.sequence);
                if (auto ack = makeAckFor(frame.type)) context.reply(*ack, inbound.refusal);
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
            std::fprintf(stderr, "imserver: request of type %u failed: %s\n", type, error.what());
            if (auto ack = makeAckFor(type)) context.reply(*ack, ErrorCode::StoreFailure);
        }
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

    // The end of a batch of the core thread: the batch's writes become
    // durable together, and only then do its answers go out. When they
    // cannot be made durable, the connections that were to hear of them
    // are closed instead: no client is told of a change that is not kept.
    void endBatch() {
        try {
            store_->endBatch();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "imserver: committing a batch failed: %s\n", error.what());
            network_.flush(false);
            return;
        }
        network_.flush(true);
    }

    ServerConfig config_;
    std::unique_ptr<Store> store_;
    LoginThrottle throttle_;
    SendLimits sendLimits_;
    SessionRegistry sessions_;
    Router router_;
    CoreThread core_;
    HashPool hashPool_;
    NetworkServer network_;
    std::unique_ptr<NodeBus> bus_;  // set on the core thread while running in a cluster
    // Requests of sessions waiting for offloaded work, in arrival order.
    std::unordered_map<std::uint64_t, std::deque<InboundFrame>> held_;
    std::uint32_t currentType_ = 0;  // the type of the request being run
    bool running_ = false;
};

Server::Server(ServerConfig config)
    : Server(config, openStore(config.database, config.dbConnections)) {}

Server::Server(ServerConfig config, std::unique_ptr<Store> store)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(store))) {}

Server::~Server() {
    impl_->stop();
}

void Server::start() {
    impl_->start();
}
void Server::stop() {
    impl_->stop();
}
std::uint16_t Server::port() const {
    return impl_->port();
}
bool Server::handles(std::uint32_t type) const {
    return impl_->handles(type);
}
void Server::withStore(const std::function<void(Store&)>& f) {
    impl_->withStore(f);
}

}  // namespace imserver
