#include "imserver/Server.h"

#include <cstdio>
#include <stdexcept>

#include "auth/LoginThrottle.h"
#include "bus/NodeBus.h"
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
          network_(NetworkSettings{config_.listenAddress, config_.port, config_.tlsCertFile,
                                   config_.tlsKeyFile, config_.heartbeatPeriodMs,
                                   std::size_t(config_.sendQueueBytes),
                                   std::size_t(config_.preLoginFrameBytes), config_.loginDeadlineMs,
                                   config_.maxUnauthenticated, config_.maxUnauthenticatedPerAddress,
                                   config_.framesPerTurn},
                   *this) {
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
    }

    void start() {
        if (!config_.bus.empty() && config_.node.empty()) {
            throw std::runtime_error("--bus needs --node, the name of this node");
        }
        network_.start();
        running_ = true;
        if (!config_.bus.empty()) {
            network_.runOnIoThread([&] {
                bus_ = openRedisBus(
                    config_.bus, config_.node, *this,
                    [this](std::function<void()> task) { network_.runLater(0, std::move(task)); });
                sessions_.setBus(bus_.get());
            });
        }
    }

    void stop() {
        if (!running_) return;
        // Leaves the cluster first; what the bus posted afterwards is dropped
        // with the I/O thread.
        network_.runOnIoThread([&] {
            sessions_.setBus(nullptr);
            bus_.reset();
        });
        network_.stop();
        running_ = false;
    }

    std::uint16_t port() const { return network_.port(); }
    bool handles(std::uint32_t type) const { return router_.handles(type); }

    void withStore(const std::function<void(Store&)>& f) {
        if (running_) {
            network_.runOnIoThread([&] { f(*store_); });
        } else {
            f(*store_);
        }
    }

    // FrameSink
    void onOpened(const std::shared_ptr<Session>& session) override { sessions_.add(session); }

    void onFrame(Session& session, imservice::Frame frame) override {
        std::unique_ptr<immessage::BaseMessage> message = immessage::createMessage(frame.type);
        if (message == nullptr) {
            std::fprintf(stderr, "imserver: session %llu sent unknown message type %u\n",
                         static_cast<unsigned long long>(session.id), frame.type);
            return;
        }
        // Texts are UTF-8. A chat message hears of it in its send receipt
        // (its handler checks its texts); requests with an answer are
        // refused; anything else is dropped.
        if (frame.type != immessage::msgtype::SendIMArg && !isValidUtf8(frame.body)) {
            std::fprintf(stderr, "imserver: session %llu sent a %s that is not UTF-8\n",
                         static_cast<unsigned long long>(session.id), message->typeName());
            RequestContext context(*store_, sessions_, config_, session, frame.sequence);
            if (auto ack = makeAckFor(frame.type)) context.reply(*ack, ErrorCode::InvalidText);
            return;
        }
        try {
            ctk::json::JsonInputStream body(frame.body.c_str(), frame.body.size());
            message->readJson(body.unit());
        } catch (const ctk::json::Exception& error) {
            std::fprintf(stderr, "imserver: session %llu sent a malformed %s: %s\n",
                         static_cast<unsigned long long>(session.id), message->typeName(),
                         error.msg.c_str());
            RequestContext context(*store_, sessions_, config_, session, frame.sequence);
            if (auto ack = makeAckFor(frame.type)) context.reply(*ack, ErrorCode::InvalidRequest);
            return;
        }
        RequestContext context(*store_, sessions_, config_, session, frame.sequence);
        try {
            router_.dispatch(context, *message);
        } catch (const std::exception& error) {
            // The store refused a change (its transaction was rolled back):
            // the client hears of it, the server goes on.
            std::fprintf(stderr, "imserver: %s failed: %s\n", message->typeName(), error.what());
            if (auto ack = makeAckFor(frame.type)) context.reply(*ack, ErrorCode::StoreFailure);
        }
    }

    void onClosed(Session& session) override {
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
    ServerConfig config_;
    std::unique_ptr<Store> store_;
    LoginThrottle throttle_;
    SendLimits sendLimits_;
    SessionRegistry sessions_;
    Router router_;
    NetworkServer network_;
    std::unique_ptr<NodeBus> bus_;  // set on the I/O thread while running in a cluster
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
