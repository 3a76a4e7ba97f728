// The node bus on Redis (hiredis). In Redis:
//   im:alive:<node>         set with a 3 s expiry, renewed every second: the
//                           node is alive while the key exists;
//   im:sessions:<account>   hash, field "<node>:<client type>": where the
//                           account has sessions, each valued with the time
//                           its newest login there (ms since the epoch), a
//                           tab and the client's address;
//   im:nodes                set of the nodes that joined (the live ones are
//                           those whose alive key exists);
//   im:accounts:<node>      set of the accounts announced by the node, so a
//                           restarted node can take back what it left;
//   im:presence:<account>   hash, field <node>: "<status>\t<desc>";
//   channels im:to:<node> (pushes and kick-outs for that node) and im:all
//   (presence changes; "R": a node lost a command to Redis, so every node
//   sends its sessions what is pending for them; "L": an account's
//   sessions on a node came or went; "C": a node announced all its
//   sessions anew).
// Each node keeps what it read of im:sessions and im:alive for a moment
// (LocationCache), dropped on "L" and "C", so that pushes to an account
// with sessions elsewhere cost one PUBLISH, not three round trips.
// One thread owns the subscription, renews the alive key and, after Redis
// came back, announces this node's sessions again.
#include <hiredis/hiredis.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bus/BusAddress.h"
#include "bus/LocationCache.h"
#include "imserver/ServerLog.h"
#include "imserver/bus/NodeBus.h"

namespace imserver {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAliveMs = 3000;
constexpr auto kRenewEvery = std::chrono::milliseconds(1000);
// After a failure the I/O thread does not try Redis again for this long, so
// that a bus outage does not stall every request.
constexpr auto kRetryAfter = std::chrono::milliseconds(500);
constexpr timeval kConnectTimeout{0, 300000};
// How long a node trusts what it read of where an account's sessions are
// when no announcement says otherwise (a node that died says nothing).
constexpr auto kLocationLifetime = std::chrono::milliseconds(2000);

struct ReplyDeleter {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

struct ContextDeleter {
    void operator()(redisContext* context) const { redisFree(context); }
};
using Context = std::unique_ptr<redisContext, ContextDeleter>;

// Length-prefixed fields, so that frames (any bytes) and names travel as they are.
void putField(std::string& out, const std::string& field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

bool takeField(const std::string& in, std::size_t& at, std::string& field) {
    std::size_t colon = in.find(':', at);
    if (colon == std::string::npos) return false;
    std::size_t size = std::strtoull(in.c_str() + at, nullptr, 10);
    if (colon + 1 + size > in.size()) return false;
    field = in.substr(colon + 1, size);
    at = colon + 1 + size;
    return true;
}

// Queues a command on context's output buffer (sent by the next read of a reply).
void append(redisContext* context, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    redisAppendCommandArgv(context, int(argv.size()), argv.data(), lengths.data());
}

// The reply to the oldest command sent; null when the connection broke.
Reply nextReply(redisContext* context) {
    void* raw = nullptr;
    if (redisGetReply(context, &raw) != REDIS_OK) {
        freeReplyObject(raw);
        return nullptr;
    }
    return Reply(static_cast<redisReply*>(raw));
}

Reply command(redisContext* context, const std::vector<std::string>& args) {
    append(context, args);
    return nextReply(context);
}

Context connectTo(const BusAddress& address) {
    Context context(redisConnectWithTimeout(address.host.c_str(), address.port, kConnectTimeout));
    if (!context || context->err != 0) return nullptr;
    timeval io{1, 0};
    redisSetTimeout(context.get(), io);
    if (!address.password.empty()) {
        std::vector<std::string> auth{"AUTH"};
        if (!address.user.empty()) auth.push_back(address.user);
        auth.push_back(address.password);
        Reply reply = command(context.get(), auth);
        if (!reply || reply->type == REDIS_REPLY_ERROR) return nullptr;
    }
    return context;
}

class RedisBus final : public NodeBus {
  public:
    RedisBus(BusAddress address, std::string node, BusListener& listener,
             std::function<void(std::function<void()>)> post)
        : address_(std::move(address)),
          node_(std::move(node)),
          listener_(listener),
          post_(std::move(post)),
          locations_(kLocationLifetime) {
        thread_ = std::thread([this] { run(); });
    }

    ~RedisBus() override {
        stopping_ = true;
        thread_.join();
        // Leave the cluster at once rather than when the alive key expires.
        std::lock_guard<std::mutex> lock(mutex_);
        if (Reply reply = call({"DEL", aliveKey(node_)}); !reply) return;
        for (const auto& [account, types] : local_) {
            for (const auto& [type, sessions] : types) {
                call({"HDEL", "im:sessions:" + account, field(type)});
            }
            call({"HDEL", "im:presence:" + account, node_});
        }
        call({"DEL", "im:accounts:" + node_});
        call({"SREM", "im:nodes", node_});
        call({"PUBLISH", "im:all", everythingMoved()});
    }

    const std::string& node() const override { return node_; }

    void announce(const std::string& account, std::int32_t clientType,
                  const std::string& address) override {
        std::lock_guard<std::mutex> lock(mutex_);
        LocalSessions& here = local_[account][clientType];
        ++here.count;
        here.since = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        here.address = address;
        pipeline({{"HSET", "im:sessions:" + account, field(clientType), here.value()},
                  {"SADD", "im:accounts:" + node_, account},
                  {"PUBLISH", "im:all", moved(account)}});
    }

    void withdraw(const std::string& account, std::int32_t clientType) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = local_.find(account);
        if (it == local_.end()) return;
        auto type = it->second.find(clientType);
        if (type == it->second.end()) return;
        if (--type->second.count > 0) return;
        it->second.erase(type);
        std::vector<std::vector<std::string>> commands{
            {"HDEL", "im:sessions:" + account, field(clientType)}};
        if (it->second.empty()) {
            local_.erase(it);
            commands.push_back({"SREM", "im:accounts:" + node_, account});
            commands.push_back({"HDEL", "im:presence:" + account, node_});
        }
        commands.push_back({"PUBLISH", "im:all", moved(account)});
        pipeline(commands);
    }

    std::vector<std::string> nodesOf(const std::string& account, std::int32_t clientType) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> nodes;
        LocationCache::Locations where;
        if (const LocationCache::Locations* known = locations_.find(account, Clock::now())) {
            where = *known;
        } else if (!lookUp(account, where)) {
            return nodes;
        }
        for (const SessionLocation& location : where) {
            if (clientType >= 0 && location.clientType != clientType) continue;
            if (std::find(nodes.begin(), nodes.end(), location.node) == nodes.end()) {
                nodes.push_back(location.node);
            }
        }
        return nodes;
    }

    void push(const std::string& node, const std::string& account, const std::string& frame,
              std::int64_t messageId) override {
        std::string payload = "P";
        putField(payload, account);
        putField(payload, std::to_string(messageId));
        putField(payload, frame);
        queue("im:to:" + node, std::move(payload));
    }

    void kick(const std::string& node, const std::string& account,
              std::int32_t clientType) override {
        queue("im:to:" + node, kickOf(account, clientType));
    }

    void endSessions(const std::string& node, const std::string& account,
                     const std::string& why) override {
        std::string payload = "E";
        putField(payload, account);
        putField(payload, why);
        queue("im:to:" + node, std::move(payload));
    }

    bool liveNodes(std::vector<std::string>& nodes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Reply members = call({"SMEMBERS", "im:nodes"});
        if (!members || members->type != REDIS_REPLY_ARRAY) return false;
        std::vector<std::string> joined;
        for (std::size_t i = 0; i < members->elements; ++i) {
            joined.emplace_back(members->element[i]->str, members->element[i]->len);
        }
        bool reachable = true;
        nodes = alive(joined, &reachable);
        if (!reachable) return false;
        std::sort(nodes.begin(), nodes.end());
        return true;
    }

    bool remoteSessions(std::vector<ClusterSession>& sessions) override {
        std::vector<std::string> nodes;
        if (!liveNodes(nodes)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase(nodes, node_);
        std::vector<std::vector<std::string>> listing;
        for (const std::string& node : nodes)
            listing.push_back({"SMEMBERS", "im:accounts:" + node});
        std::vector<Reply> accounts;
        if (!callAll(listing, accounts)) return false;
        std::vector<std::vector<std::string>> lookups;
        for (const Reply& reply : accounts) {
            if (reply->type != REDIS_REPLY_ARRAY) continue;
            for (std::size_t i = 0; i < reply->elements; ++i) {
                lookups.push_back(
                    {"HGETALL",
                     "im:sessions:" + std::string(reply->element[i]->str, reply->element[i]->len)});
            }
        }
        std::vector<Reply> found;
        if (!callAll(lookups, found)) return false;
        for (std::size_t l = 0; l < found.size(); ++l) {
            const redisReply* all = found[l].get();
            if (all->type != REDIS_REPLY_ARRAY) continue;
            std::string account = lookups[l][1].substr(std::string("im:sessions:").size());
            for (std::size_t i = 0; i + 1 < all->elements; i += 2) {
                std::string entry(all->element[i]->str, all->element[i]->len);
                std::string value(all->element[i + 1]->str, all->element[i + 1]->len);
                std::size_t colon = entry.rfind(':');
                if (colon == std::string::npos) continue;
                std::string node = entry.substr(0, colon);
                if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) continue;
                std::size_t tab = value.find('\t');
                sessions.push_back(
                    {node, account,
                     std::int32_t(std::strtol(entry.c_str() + colon + 1, nullptr, 10)),
                     tab == std::string::npos ? std::string() : value.substr(tab + 1),
                     std::strtoll(value.c_str(), nullptr, 10)});
            }
        }
        return true;
    }

    void sendQueued() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (outbox_.empty()) return;
        std::vector<std::vector<std::string>> commands;
        commands.reserve(outbox_.size());
        for (auto& [channel, payload] : outbox_) {
            commands.push_back({"PUBLISH", std::move(channel), std::move(payload)});
        }
        outbox_.clear();
        pipeline(commands);
    }

    void dropQueued() override {
        std::lock_guard<std::mutex> lock(mutex_);
        outbox_.clear();
    }

    void publishPresence(const std::string& account, std::uint32_t status,
                         const std::string& desc) override {
        std::string payload = "S";
        putField(payload, node_);
        putField(payload, account);
        putField(payload, std::to_string(status));
        putField(payload, desc);
        std::lock_guard<std::mutex> lock(mutex_);
        if (status == 0) {
            call({"HDEL", "im:presence:" + account, node_});
        } else {
            call({"HSET", "im:presence:" + account, node_, std::to_string(status) + "\t" + desc});
        }
        call({"PUBLISH", "im:all", payload});
    }

    std::uint32_t remoteStatus(const std::string& account, std::string* desc) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Reply reply = call({"HGETALL", "im:presence:" + account});
        if (!reply || reply->type != REDIS_REPLY_ARRAY) return 0;
        std::vector<std::string> nodes;
        std::vector<std::string> values;
        for (std::size_t i = 0; i + 1 < reply->elements; i += 2) {
            std::string node(reply->element[i]->str, reply->element[i]->len);
            if (node == node_) continue;
            nodes.push_back(node);
            values.emplace_back(reply->element[i + 1]->str, reply->element[i + 1]->len);
        }
        std::vector<std::string> living = alive(nodes);
        std::uint32_t best = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (std::find(living.begin(), living.end(), nodes[i]) == living.end()) continue;
            std::size_t tab = values[i].find('\t');
            auto status = std::uint32_t(std::strtoul(values[i].c_str(), nullptr, 10));
            if (status > best) {
                best = status;
                if (desc != nullptr)
                    *desc = tab == std::string::npos ? "" : values[i].substr(tab + 1);
            }
        }
        return best;
    }

  private:
    // Reads where account has sessions on the other live nodes and keeps it
    // (mutex_ held); false while Redis is out of reach. An announcement that
    // arrives meanwhile waits for mutex_, so it drops what this keeps.
    bool lookUp(const std::string& account, LocationCache::Locations& found) {
        Reply reply = call({"HKEYS", "im:sessions:" + account});
        if (!reply || reply->type != REDIS_REPLY_ARRAY) return false;
        std::vector<std::string> nodes;
        for (std::size_t i = 0; i < reply->elements; ++i) {
            std::string entry(reply->element[i]->str, reply->element[i]->len);
            std::size_t colon = entry.rfind(':');
            if (colon == std::string::npos) continue;
            std::string node = entry.substr(0, colon);
            if (node == node_) continue;
            found.push_back(
                {node, std::int32_t(std::strtol(entry.c_str() + colon + 1, nullptr, 10))});
            if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
        }
        bool reachable = true;
        std::vector<std::string> living = alive(nodes, &reachable);
        if (!reachable) return false;
        std::erase_if(found, [&](const SessionLocation& location) {
            return std::find(living.begin(), living.end(), location.node) == living.end();
        });
        locations_.put(account, found, Clock::now());
        return true;
    }

    // The announcement that account's sessions here came or went, and that
    // all of them were announced anew.
    std::string moved(const std::string& account) const {
        std::string payload = "L";
        putField(payload, node_);
        putField(payload, account);
        return payload;
    }
    static std::string kickOf(const std::string& account, std::int32_t clientType) {
        std::string payload = "K";
        putField(payload, account);
        putField(payload, std::to_string(clientType));
        return payload;
    }
    std::string everythingMoved() const {
        std::string payload = "C";
        putField(payload, node_);
        return payload;
    }

    static std::string aliveKey(const std::string& node) { return "im:alive:" + node; }
    std::string field(std::int32_t clientType) const {
        return node_ + ":" + std::to_string(clientType);
    }

    // The command connection, opened when there is none, but not again
    // within kRetryAfter of a failed attempt (mutex_ held).
    bool commandConnection() {
        if (commands_) return true;
        if (Clock::now() < retryAt_) return false;
        commands_ = connectTo(address_);
        if (!commands_) retryAt_ = Clock::now() + kRetryAfter;
        return commands_ != nullptr;
    }

    // Runs a command on the command connection (mutex_ held); null while
    // Redis is out of reach. A connection found broken (Redis restarted since
    // its last use) is opened again at once, once.
    Reply call(const std::vector<std::string>& args) {
        for (int attempt = 0; attempt < 2 && commandConnection(); ++attempt) {
            Reply reply = command(commands_.get(), args);
            if (reply && commands_->err == 0) return reply;
            commands_.reset();
        }
        lostCommand();
        return nullptr;
    }

    // Runs commands in one round trip on the command connection (mutex_
    // held) and keeps their replies; false while Redis is out of reach.
    bool callAll(const std::vector<std::vector<std::string>>& commands,
                 std::vector<Reply>& replies) {
        replies.clear();
        if (commands.empty()) return true;
        for (int attempt = 0; attempt < 2 && commandConnection(); ++attempt) {
            for (const auto& args : commands) append(commands_.get(), args);
            replies.clear();
            for (std::size_t i = 0; i < commands.size(); ++i) {
                Reply reply = nextReply(commands_.get());
                if (!reply) break;
                replies.push_back(std::move(reply));
            }
            if (replies.size() == commands.size()) return true;
            commands_.reset();
        }
        return false;
    }

    // Runs commands in one round trip on the command connection (mutex_
    // held); false when any of them may not have arrived.
    bool pipeline(const std::vector<std::vector<std::string>>& commands) {
        for (int attempt = 0; attempt < 2 && commandConnection(); ++attempt) {
            for (const auto& args : commands) append(commands_.get(), args);
            bool answered = true;
            for (std::size_t i = 0; i < commands.size() && answered; ++i) {
                answered = nextReply(commands_.get()) != nullptr;
            }
            if (answered) return true;
            commands_.reset();
        }
        lostCommand();
        return false;
    }

    // Something this node sent may not have arrived: once the bus works
    // again every node hands out what is pending for its sessions. What it
    // read of other nodes may be old by then.
    void lostCommand() {
        resync_ = true;
        locations_.clear();
    }

    void queue(std::string channel, std::string payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        outbox_.emplace_back(std::move(channel), std::move(payload));
    }

    // The nodes among these whose alive key exists (mutex_ held); reachable
    // (when given) is cleared when Redis could not tell.
    std::vector<std::string> alive(const std::vector<std::string>& nodes,
                                   bool* reachable = nullptr) {
        std::vector<std::string> living;
        if (nodes.empty()) return living;
        std::vector<std::string> args{"MGET"};
        for (const auto& node : nodes) args.push_back(aliveKey(node));
        Reply reply = call(args);
        if (!reply || reply->type != REDIS_REPLY_ARRAY) {
            if (reachable != nullptr) *reachable = false;
            return living;
        }
        for (std::size_t i = 0; i < reply->elements && i < nodes.size(); ++i) {
            if (reply->element[i]->type == REDIS_REPLY_STRING) living.push_back(nodes[i]);
        }
        return living;
    }

    // Marks this node alive and (after a (re)connection) announces every
    // local session again; a node's leftovers from an earlier run go first.
    bool renew(bool announceAll) {
        std::lock_guard<std::mutex> lock(mutex_);
        locations_.prune(Clock::now());
        if (!call({"SET", aliveKey(node_), "1", "PX", std::to_string(kAliveMs)})) return false;
        if (announceAll && !call({"SADD", "im:nodes", node_})) return false;
        if (resync_ && !announceAll) {
            resync_ = false;
            if (!call({"PUBLISH", "im:all", "R"})) return false;
        }
        if (!announceAll) return true;
        if (firstAnnouncement_) {
            if (Reply left = call({"SMEMBERS", "im:accounts:" + node_});
                left && left->type == REDIS_REPLY_ARRAY) {
                for (std::size_t i = 0; i < left->elements; ++i) {
                    std::string account(left->element[i]->str, left->element[i]->len);
                    if (Reply fields = call({"HKEYS", "im:sessions:" + account});
                        fields && fields->type == REDIS_REPLY_ARRAY) {
                        for (std::size_t f = 0; f < fields->elements; ++f) {
                            std::string entry(fields->element[f]->str, fields->element[f]->len);
                            if (entry.rfind(node_ + ":", 0) == 0) {
                                call({"HDEL", "im:sessions:" + account, entry});
                            }
                        }
                    }
                    call({"HDEL", "im:presence:" + account, node_});
                }
            }
            call({"DEL", "im:accounts:" + node_});
            firstAnnouncement_ = false;
        }
        std::vector<std::vector<std::string>> again;
        for (const auto& [account, types] : local_) {
            for (const auto& [type, sessions] : types) {
                again.push_back({"HSET", "im:sessions:" + account, field(type), sessions.value()});
            }
            again.push_back({"SADD", "im:accounts:" + node_, account});
        }
        if (!again.empty() && !pipeline(again)) return false;
        // What this node read before is old, and so is what the others read
        // of it.
        locations_.clear();
        call({"PUBLISH", "im:all", everythingMoved()});
        settleDoubleLogins();
        return commands_ != nullptr;
    }

    // A login while the bus was away could not end the session of the same
    // account and client type on another node: now that both are announced
    // again, the older of the two ends (this node's is told to its listener,
    // another node's is sent a kick-out). Whichever node announces second
    // sees both (mutex_ held).
    void settleDoubleLogins() {
        for (const auto& [account, types] : local_) {
            Reply all = call({"HGETALL", "im:sessions:" + account});
            if (!all || all->type != REDIS_REPLY_ARRAY) return;
            std::vector<std::string> nodes;
            std::vector<std::pair<std::int32_t, std::int64_t>> theirs;
            for (std::size_t i = 0; i + 1 < all->elements; i += 2) {
                std::string entry(all->element[i]->str, all->element[i]->len);
                std::size_t colon = entry.rfind(':');
                if (colon == std::string::npos || entry.substr(0, colon) == node_) continue;
                auto type = std::int32_t(std::strtol(entry.c_str() + colon + 1, nullptr, 10));
                if (types.find(type) == types.end()) continue;
                nodes.push_back(entry.substr(0, colon));
                theirs.emplace_back(type, std::strtoll(all->element[i + 1]->str, nullptr, 10));
            }
            std::vector<std::string> living = alive(nodes);
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                if (std::find(living.begin(), living.end(), nodes[i]) == living.end()) continue;
                auto [type, since] = theirs[i];
                if (since > types.at(type).since) {
                    post_([listener = &listener_, account = account, type = type] {
                        listener->onRemoteKick(account, type);
                    });
                } else if (since < types.at(type).since) {
                    call({"PUBLISH", "im:to:" + nodes[i], kickOf(account, type)});
                }
            }
        }
    }

    void run() {
        Context subscriber;
        bool everConnected = false;
        bool unreachableTold = false;  // since the last connection
        auto nextRenew = Clock::now();
        while (!stopping_) {
            if (!subscriber) {
                subscriber = connectTo(address_);
                Reply ok = subscriber ? command(subscriber.get(),
                                                {"SUBSCRIBE", "im:to:" + node_, "im:all"})
                                      : nullptr;
                if (!ok || !renew(true)) {
                    subscriber.reset();
                    if (!unreachableTold) {
                        logEvent(LogLevel::Error, "bus-unreachable",
                                 {{"bus", address_.host + ":" + std::to_string(address_.port)}});
                        unreachableTold = true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                if (everConnected) post_([listener = &listener_] { listener->onBusRestored(); });
                logEvent(LogLevel::Info, everConnected ? "bus-restored" : "bus-joined",
                         {{"bus", address_.host + ":" + std::to_string(address_.port)},
                          {"node", node_}});
                everConnected = true;
                unreachableTold = false;
                nextRenew = Clock::now() + kRenewEvery;
            }
            if (Clock::now() >= nextRenew) {
                renew(false);
                nextRenew = Clock::now() + kRenewEvery;
            }
            if (!readMessages(subscriber.get())) subscriber.reset();
        }
    }

    // Waits up to 200 ms for messages and hands each over; false when the
    // subscription connection broke.
    bool readMessages(redisContext* context) {
        void* raw = nullptr;
        while (true) {
            if (redisGetReplyFromReader(context, &raw) != REDIS_OK) return false;
            if (raw == nullptr) break;
            handle(Reply(static_cast<redisReply*>(raw)));
        }
        pollfd fd{context->fd, POLLIN, 0};
        int ready = ::poll(&fd, 1, 200);
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return true;
        return redisBufferRead(context) == REDIS_OK;
    }

    void handle(Reply reply) {
        // ["message", channel, payload]; subscription confirmations are skipped.
        if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) return;
        if (std::string(reply->element[0]->str, reply->element[0]->len) != "message") return;
        std::string payload(reply->element[2]->str, reply->element[2]->len);
        if (payload.empty()) return;
        std::size_t at = 1;
        std::string a, b, c, d;
        switch (payload[0]) {
            case 'P':
                if (takeField(payload, at, a) && takeField(payload, at, b) &&
                    takeField(payload, at, c)) {
                    std::int64_t id = std::strtoll(b.c_str(), nullptr, 10);
                    post_([listener = &listener_, a, c, id] { listener->onRemotePush(a, c, id); });
                }
                break;
            case 'K':
                if (takeField(payload, at, a) && takeField(payload, at, b)) {
                    auto type = std::int32_t(std::strtol(b.c_str(), nullptr, 10));
                    post_([listener = &listener_, a, type] { listener->onRemoteKick(a, type); });
                }
                break;
            case 'E':
                if (takeField(payload, at, a) && takeField(payload, at, b)) {
                    post_([listener = &listener_, a, b] { listener->onRemoteEnd(a, b); });
                }
                break;
            case 'R':
                post_([listener = &listener_] { listener->onBusRestored(); });
                break;
            case 'L':
                if (takeField(payload, at, a) && takeField(payload, at, b) && a != node_) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    locations_.drop(b);
                }
                break;
            case 'C':
                if (takeField(payload, at, a) && a != node_) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    locations_.clear();
                }
                break;
            case 'S':
                if (takeField(payload, at, a) && takeField(payload, at, b) &&
                    takeField(payload, at, c) && takeField(payload, at, d) && a != node_) {
                    auto status = std::uint32_t(std::strtoul(c.c_str(), nullptr, 10));
                    post_([listener = &listener_, b, status, d] {
                        listener->onRemotePresence(b, status, d);
                    });
                }
                break;
            default:
                break;
        }
    }

    const BusAddress address_;
    const std::string node_;
    BusListener& listener_;
    // Posted tasks call the listener, never this bus: they may run after the
    // bus is gone (the listener outlives the thread they run on).
    const std::function<void(std::function<void()>)> post_;

    std::mutex mutex_;  // guards what follows: the command connection and the local sessions
    Context commands_;
    Clock::time_point retryAt_{};
    // This node's sessions of an account and client type: how many, and
    // since when (ms since the epoch) the newest is logged in.
    struct LocalSessions {
        int count = 0;
        std::int64_t since = 0;
        std::string address;  // of the newest
        // As im:sessions holds it.
        std::string value() const { return std::to_string(since) + "\t" + address; }
    };
    std::map<std::string, std::map<std::int32_t, LocalSessions>> local_;
    LocationCache locations_;                                  // of the other nodes' sessions
    std::vector<std::pair<std::string, std::string>> outbox_;  // (channel, payload) to publish
    bool firstAnnouncement_ = true;
    bool resync_ = false;  // a command failed: ask every node for a pending round

    std::atomic<bool> stopping_{false};
    std::thread thread_;  // last: started when everything above exists
};

}  // namespace

std::unique_ptr<NodeBus> openRedisBus(const std::string& location, const std::string& node,
                                      BusListener& listener,
                                      std::function<void(std::function<void()>)> post) {
    BusAddress address = parseBusAddress(location);
    if (!validNodeName(node)) {
        throw std::runtime_error("a node name is 1-64 letters, digits, '-', '_' or '.'");
    }
    return std::make_unique<RedisBus>(std::move(address), node, listener, std::move(post));
}

}  // namespace imserver
