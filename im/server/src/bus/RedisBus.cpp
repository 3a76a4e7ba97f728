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
// with sessions elsewhere cost one PUBLISH, not three round trips; and it
// keeps every other node's presence as heard on im:all (PresenceMirror).
//
// Two threads of the bus's own do all its Redis work, so that the server's
// core thread never waits for Redis: the subscriber thread reads the
// channels and hands what arrives to the core thread; the command thread
// owns the command connection and runs, in order, what the core thread
// queued (BusQueue: announcements, presence, the pushes and kick-outs of
// each committed batch, for which it finds the nodes), renews the alive key
// and, after Redis came back or a command was lost, announces this node's
// sessions again.
#include <hiredis/hiredis.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "bus/BusAddress.h"
#include "bus/BusQueue.h"
#include "bus/LocationCache.h"
#include "bus/PresenceMirror.h"
#include "imserver/ServerLog.h"
#include "imserver/bus/NodeBus.h"

namespace imserver {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAliveMs = 3000;
constexpr auto kRenewEvery = std::chrono::milliseconds(1000);
// After a failure the command thread does not try Redis again for this long:
// what is queued meanwhile is dropped at once (and made good once Redis is
// back) rather than waiting out a timeout each.
constexpr auto kRetryAfter = std::chrono::milliseconds(500);
// The command thread looks after the alive key and the announcements at
// least this often, busy or not.
constexpr auto kTick = std::chrono::milliseconds(200);
// What a queued job costs beyond its bytes (the job, its place in the
// queue), counted against the queue's bound.
constexpr std::size_t kJobOverhead = 256;
// What the subscriber notes moved before it takes it for everything.
constexpr std::size_t kMaxMoved = 65536;
// A node leaving the cluster sends what is still queued for this long.
constexpr auto kDrainAtStop = std::chrono::milliseconds(1000);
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
             std::function<void(std::function<void()>)> post, std::size_t maxQueuedBytes)
        : address_(std::move(address)),
          node_(std::move(node)),
          listener_(listener),
          post_(std::move(post)),
          queue_(std::make_shared<BusQueue>(maxQueuedBytes)),
          locations_(kLocationLifetime) {
        commandThread_ = std::thread([this] { runCommands(); });
        subscriberThread_ = std::thread([this] { runSubscriber(); });
    }

    ~RedisBus() override {
        {
            std::lock_guard<std::mutex> lock(announcedMutex_);
            stopping_ = true;
        }
        announced_.notify_all();
        subscriberThread_.join();
        queue_->wake();
        commandThread_.join();  // it sends what is queued, then leaves the cluster
    }

    const std::string& node() const override { return node_; }

    void announce(const std::string& account, std::int32_t clientType,
                  const std::string& address) override {
        std::string value;
        {
            std::lock_guard<std::mutex> lock(localMutex_);
            LocalSessions& here = local_[account][clientType];
            ++here.count;
            here.since = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
            here.address = address;
            value = here.value();
        }
        send({{"HSET", "im:sessions:" + account, field(clientType), std::move(value)},
              {"SADD", "im:accounts:" + node_, account},
              {"PUBLISH", "im:all", moved(account)}});
    }

    void withdraw(const std::string& account, std::int32_t clientType) override {
        Commands commands;
        {
            std::lock_guard<std::mutex> lock(localMutex_);
            auto it = local_.find(account);
            if (it == local_.end()) return;
            auto type = it->second.find(clientType);
            if (type == it->second.end()) return;
            if (--type->second.count > 0) return;
            it->second.erase(type);
            commands.push_back({"HDEL", "im:sessions:" + account, field(clientType)});
            if (it->second.empty()) {
                local_.erase(it);
                commands.push_back({"SREM", "im:accounts:" + node_, account});
                commands.push_back({"HDEL", "im:presence:" + account, node_});
            }
        }
        commands.push_back({"PUBLISH", "im:all", moved(account)});
        send(std::move(commands));
    }

    void push(const std::string& account, const std::string& frame,
              std::int64_t messageId) override {
        std::string payload = "P";
        putField(payload, account);
        putField(payload, std::to_string(messageId));
        putField(payload, frame);
        hold(Outgoing{account, -1, std::move(payload)});
    }

    void kick(const std::string& account, std::int32_t clientType) override {
        hold(Outgoing{account, clientType, kickOf(account, clientType)});
    }

    void endSessions(const std::string& account, const std::string& why) override {
        std::string payload = "E";
        putField(payload, account);
        putField(payload, why);
        hold(Outgoing{account, -1, std::move(payload)});
    }

    bool liveNodes(std::vector<std::string>& nodes) override {
        std::lock_guard<std::mutex> lock(queriesMutex_);
        return liveNodesNow(nodes);
    }

    bool remoteSessions(std::vector<ClusterSession>& sessions) override {
        std::lock_guard<std::mutex> lock(queriesMutex_);
        std::vector<std::string> nodes;
        if (!liveNodesNow(nodes)) return false;
        std::erase(nodes, node_);
        Commands listing;
        for (const std::string& node : nodes)
            listing.push_back({"SMEMBERS", "im:accounts:" + node});
        std::vector<Reply> accounts;
        if (!query(listing, accounts)) return false;
        Commands lookups;
        for (const Reply& reply : accounts) {
            if (reply->type != REDIS_REPLY_ARRAY) continue;
            for (std::size_t i = 0; i < reply->elements; ++i) {
                lookups.push_back(
                    {"HGETALL",
                     "im:sessions:" + std::string(reply->element[i]->str, reply->element[i]->len)});
            }
        }
        std::vector<Reply> found;
        if (!query(lookups, found)) return false;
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

    std::function<void()> takeQueued() override {
        auto batch = std::make_shared<std::vector<Outgoing>>();
        std::size_t bytes = 0;
        {
            std::lock_guard<std::mutex> lock(outboxMutex_);
            batch->swap(outbox_);
            bytes = outboxBytes_;
            outboxBytes_ = 0;
        }
        if (batch->empty()) return nullptr;
        // Run on the command thread only, which the bus joins before it goes.
        BusQueue::Job deliverAll = [this, batch] { deliver(*batch); };
        return [queue = queue_, deliverAll = std::move(deliverAll), bytes] {
            queue->push(deliverAll, bytes + kJobOverhead);  // noted when refused
        };
    }

    void publishPresence(const std::string& account, std::uint32_t status,
                         const std::string& desc) override {
        std::string payload = "S";
        putField(payload, node_);
        putField(payload, account);
        putField(payload, std::to_string(status));
        putField(payload, desc);
        Commands commands;
        if (status == 0) {
            commands.push_back({"HDEL", "im:presence:" + account, node_});
        } else {
            commands.push_back(
                {"HSET", "im:presence:" + account, node_, std::to_string(status) + "\t" + desc});
        }
        commands.push_back({"PUBLISH", "im:all", std::move(payload)});
        send(std::move(commands));
    }

    std::uint32_t remoteStatus(const std::string& account, std::string* desc) override {
        return presence_.status(account, desc);
    }

  private:
    using Commands = std::vector<std::vector<std::string>>;
    // This node's sessions of an account and client type: how many, and
    // since when (ms since the epoch) the newest is logged in.
    struct LocalSessions {
        int count = 0;
        std::int64_t since = 0;
        std::string address;  // of the newest
        // As im:sessions holds it.
        std::string value() const { return std::to_string(since) + "\t" + address; }
    };
    using LocalMap = std::map<std::string, std::map<std::int32_t, LocalSessions>>;

    // A push or kick-out for account's sessions elsewhere (of clientType;
    // -1: any), held until its batch is committed.
    struct Outgoing {
        std::string account;
        std::int32_t clientType;
        std::string payload;
    };

    // ---- From the core thread (or any thread) ----

    void hold(Outgoing outgoing) {
        std::lock_guard<std::mutex> lock(outboxMutex_);
        outboxBytes_ += outgoing.payload.size() + outgoing.account.size();
        outbox_.push_back(std::move(outgoing));
    }

    // Commands to run in one round trip on the command thread.
    void send(Commands commands) {
        std::size_t bytes = 0;
        for (const auto& args : commands) {
            for (const auto& arg : args) bytes += arg.size();
        }
        enqueue([this, commands = std::move(commands)] { pipeline(commands); }, bytes);
    }

    void enqueue(BusQueue::Job job, std::size_t bytes) {
        queue_->push(std::move(job), bytes + kJobOverhead);  // noted when refused
    }

    // ---- The subscriber thread ----

    void runSubscriber() {
        Context subscriber;
        bool everConnected = false;
        bool unreachableTold = false;  // since the last connection
        while (!stopping_) {
            if (!subscriber) {
                subscriber = connectTo(address_);
                Reply ok = subscriber ? command(subscriber.get(),
                                                {"SUBSCRIBE", "im:to:" + node_, "im:all"})
                                      : nullptr;
                if (!ok) {
                    subscriber.reset();
                    if (!unreachableTold) {
                        logEvent(LogLevel::Error, "bus-unreachable",
                                 {{"bus", address_.host + ":" + std::to_string(address_.port)}});
                        unreachableTold = true;
                    }
                    std::this_thread::sleep_for(kTick);
                    continue;
                }
                logEvent(LogLevel::Info, everConnected ? "bus-restored" : "bus-joined",
                         {{"bus", address_.host + ":" + std::to_string(address_.port)},
                          {"node", node_}});
                unreachableTold = false;
                // From now on every presence change is heard; the command
                // thread fills in what Redis held before, announces this
                // node's sessions (again) and, after an outage, tells the
                // listener.
                presence_.begin();
                reloadPresence_ = true;
                announceAll_ = true;
                if (everConnected) restoredDue_ = true;
                everConnected = true;
                subscribed_ = true;
                queue_->wake();
                // What arrives is handed over only once this node's sessions
                // are announced: a node that hears of the bus's return (a
                // pending round) can then be found by the others.
                std::unique_lock<std::mutex> lock(announcedMutex_);
                announced_.wait(lock, [this] { return !announceAll_ || stopping_; });
            }
            if (!readMessages(subscriber.get())) subscriber.reset();
        }
    }

    // Waits up to a tick for messages and hands each over; false when the
    // subscription connection broke.
    bool readMessages(redisContext* context) {
        void* raw = nullptr;
        while (true) {
            if (redisGetReplyFromReader(context, &raw) != REDIS_OK) return false;
            if (raw == nullptr) break;
            handle(Reply(static_cast<redisReply*>(raw)));
        }
        pollfd fd{context->fd, POLLIN, 0};
        int ready = ::poll(&fd, 1, int(kTick.count()));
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
                    noteMoved(&b);
                }
                break;
            case 'C':
                if (takeField(payload, at, a) && a != node_) {
                    noteMoved(nullptr);
                    presence_.forgetNode(a);  // it publishes its users' presence again
                }
                break;
            case 'S':
                if (takeField(payload, at, a) && takeField(payload, at, b) &&
                    takeField(payload, at, c) && takeField(payload, at, d) && a != node_) {
                    auto status = std::uint32_t(std::strtoul(c.c_str(), nullptr, 10));
                    presence_.heard(a, b, status, d);
                    post_([listener = &listener_, b, status, d] {
                        listener->onRemotePresence(b, status, d);
                    });
                }
                break;
            default:
                break;
        }
    }

    // account's sessions on another node came or went (null: every node's
    // may have): the command thread forgets what it kept of them.
    void noteMoved(const std::string* account) {
        std::lock_guard<std::mutex> lock(movedMutex_);
        ++movedSerial_;
        if (account == nullptr || moved_.size() >= kMaxMoved) {
            movedAll_ = true;
            moved_.clear();
        } else if (!movedAll_) {
            moved_.push_back(*account);
        }
    }

    // ---- The command thread: everything below runs on it ----

    void runCommands() {
        auto nextRenew = Clock::now();
        while (!stopping_) {
            look(nextRenew);
            if (std::optional<BusQueue::Job> job =
                    queue_->pop(std::min(nextRenew, Clock::now() + kTick))) {
                (*job)();
            }
        }
        // Leaving: what was queued goes out while there is time, the rest is
        // dropped.
        auto deadline = Clock::now() + kDrainAtStop;
        while (Clock::now() < deadline) {
            std::optional<BusQueue::Job> job = queue_->pop(Clock::now());
            if (!job) break;
            (*job)();
        }
        leave();
    }

    // The alive key, and the announcements Redis lacks: after the
    // subscription (re)started, or after a command was lost.
    void look(Clock::time_point& nextRenew) {
        if (queue_->takeRefused()) lostCommand();
        if (subscribed_ && announceAll_) {
            if (!announceAll()) return;
            {
                std::lock_guard<std::mutex> lock(announcedMutex_);
                announceAll_ = false;
            }
            announced_.notify_all();
            if (reloadPresence_.exchange(false)) loadPresence();
            if (restoredDue_.exchange(false)) {
                post_([listener = &listener_] { listener->onBusRestored(); });
            }
            nextRenew = Clock::now() + kRenewEvery;
            return;
        }
        if (Clock::now() < nextRenew) return;
        nextRenew = Clock::now() + kRenewEvery;
        locations_.prune(Clock::now());
        if (!call({"SET", aliveKey(node_), "1", "PX", std::to_string(kAliveMs)})) return;
        refreshLiving();
        if (resync_ && call({"PUBLISH", "im:all", "R"})) resync_ = false;
    }

    // Something this node sent may not have arrived: once the bus works
    // again it announces its sessions anew and every node hands out what is
    // pending for its sessions. What it read of other nodes may be old by then.
    void lostCommand() {
        resync_ = true;
        announceAll_ = true;
        locations_.clear();
    }

    // Forgets what the subscriber heard moved.
    void applyMoved() {
        std::lock_guard<std::mutex> lock(movedMutex_);
        if (movedAll_) locations_.clear();
        for (const std::string& account : moved_) locations_.drop(account);
        movedAll_ = false;
        moved_.clear();
    }

    // A batch's pushes and kick-outs, each to the nodes where its account
    // has sessions (of its client type), in one round trip.
    void deliver(const std::vector<Outgoing>& batch) {
        Commands commands;
        for (const Outgoing& outgoing : batch) {
            for (const std::string& node : nodesOf(outgoing.account, outgoing.clientType)) {
                commands.push_back({"PUBLISH", "im:to:" + node, outgoing.payload});
            }
        }
        if (!commands.empty()) pipeline(commands);
    }

    // The other live nodes with a session of account (of clientType; -1:
    // any); empty while Redis is out of reach.
    std::vector<std::string> nodesOf(const std::string& account, std::int32_t clientType) {
        applyMoved();
        std::vector<std::string> nodes;
        LocationCache::Locations where;
        if (const LocationCache::Locations* known = locations_.find(account, Clock::now())) {
            where = *known;
        } else {
            std::uint64_t serial = movedSerial();
            if (!lookUp(account, where)) return nodes;
            // Kept only when no announcement came while it was read.
            applyMoved();
            if (serial == movedSerial()) locations_.put(account, where, Clock::now());
        }
        for (const SessionLocation& location : where) {
            if (clientType >= 0 && location.clientType != clientType) continue;
            if (std::find(nodes.begin(), nodes.end(), location.node) == nodes.end()) {
                nodes.push_back(location.node);
            }
        }
        return nodes;
    }

    std::uint64_t movedSerial() {
        std::lock_guard<std::mutex> lock(movedMutex_);
        return movedSerial_;
    }

    // Reads where account has sessions on the other live nodes; false while
    // Redis is out of reach.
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
    // within kRetryAfter of a failure.
    bool commandConnection() {
        if (commands_) return true;
        if (Clock::now() < retryAt_) return false;
        commands_ = connectTo(address_);
        if (!commands_) retryAt_ = Clock::now() + kRetryAfter;
        return commands_ != nullptr;
    }

    // A command failed on the connection of this attempt (0: the one kept,
    // 1: a fresh one): after a fresh one failed too, Redis is left alone for
    // a moment.
    void broke(int attempt) {
        commands_.reset();
        if (attempt > 0) retryAt_ = Clock::now() + kRetryAfter;
    }

    // Runs a command on the command connection; null while Redis is out of
    // reach. A connection found broken (Redis restarted since its last use)
    // is opened again at once, once.
    Reply call(const std::vector<std::string>& args) {
        for (int attempt = 0; attempt < 2 && commandConnection(); ++attempt) {
            Reply reply = command(commands_.get(), args);
            if (reply && commands_->err == 0) return reply;
            broke(attempt);
        }
        lostCommand();
        return nullptr;
    }

    // Runs commands in one round trip on the command connection; false when
    // any of them may not have arrived.
    bool pipeline(const Commands& commands) {
        for (int attempt = 0; attempt < 2 && commandConnection(); ++attempt) {
            for (const auto& args : commands) append(commands_.get(), args);
            bool answered = true;
            for (std::size_t i = 0; i < commands.size() && answered; ++i) {
                answered = nextReply(commands_.get()) != nullptr;
            }
            if (answered) return true;
            broke(attempt);
        }
        lostCommand();
        return false;
    }

    // ---- The administrator's queries, on the calling thread ----

    // Runs commands in one round trip on the queries' connection
    // (queriesMutex_ held) and keeps their replies; false while Redis is
    // out of reach.
    bool query(const Commands& commands, std::vector<Reply>& replies) {
        replies.clear();
        if (commands.empty()) return true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!queries_) queries_ = connectTo(address_);
            if (!queries_) return false;
            for (const auto& args : commands) append(queries_.get(), args);
            replies.clear();
            for (std::size_t i = 0; i < commands.size(); ++i) {
                Reply reply = nextReply(queries_.get());
                if (!reply) break;
                replies.push_back(std::move(reply));
            }
            if (replies.size() == commands.size()) return true;
            queries_.reset();
        }
        return false;
    }

    // queriesMutex_ held.
    bool liveNodesNow(std::vector<std::string>& nodes) {
        std::vector<Reply> members;
        if (!query({{"SMEMBERS", "im:nodes"}}, members) || members[0]->type != REDIS_REPLY_ARRAY) {
            return false;
        }
        std::vector<std::string> joined;
        for (std::size_t i = 0; i < members[0]->elements; ++i) {
            joined.emplace_back(members[0]->element[i]->str, members[0]->element[i]->len);
        }
        nodes.clear();
        if (joined.empty()) return true;
        std::vector<std::string> args{"MGET"};
        for (const std::string& node : joined) args.push_back(aliveKey(node));
        std::vector<Reply> keys;
        if (!query({args}, keys) || keys[0]->type != REDIS_REPLY_ARRAY) return false;
        for (std::size_t i = 0; i < keys[0]->elements && i < joined.size(); ++i) {
            if (keys[0]->element[i]->type == REDIS_REPLY_STRING) nodes.push_back(joined[i]);
        }
        std::sort(nodes.begin(), nodes.end());
        return true;
    }

    // The nodes among these whose alive key exists; reachable (when given)
    // is cleared when Redis could not tell.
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

    // Which of the nodes that hold presence are alive, for the presence
    // questions of the core thread (one EXISTS each, in one round trip).
    void refreshLiving() {
        std::set<std::string> nodes = presence_.nodes();
        if (nodes.empty()) return;
        Commands commands;
        for (const std::string& node : nodes) commands.push_back({"EXISTS", aliveKey(node)});
        for (int attempt = 0; attempt < 2 && commandConnection(); ++attempt) {
            for (const auto& args : commands) append(commands_.get(), args);
            std::set<std::string> living;
            bool answered = true;
            for (const std::string& node : nodes) {
                Reply reply = answered ? nextReply(commands_.get()) : nullptr;
                answered = reply != nullptr;
                if (answered && reply->type == REDIS_REPLY_INTEGER && reply->integer > 0) {
                    living.insert(node);
                }
            }
            if (answered) {
                presence_.setLiving(std::move(living));
                return;
            }
            broke(attempt);
        }
        lostCommand();
    }

    // What Redis holds of the other nodes' presence, read once the
    // subscription started (what was heard since wins).
    void loadPresence() {
        std::string cursor = "0";
        do {
            Reply page = call({"SCAN", cursor, "MATCH", "im:presence:*", "COUNT", "1000"});
            if (!page || page->type != REDIS_REPLY_ARRAY || page->elements != 2) break;
            cursor.assign(page->element[0]->str, page->element[0]->len);
            const redisReply* keys = page->element[1];
            for (std::size_t k = 0; k < keys->elements; ++k) {
                std::string key(keys->element[k]->str, keys->element[k]->len);
                std::string account = key.substr(std::string("im:presence:").size());
                Reply all = call({"HGETALL", key});
                if (!all || all->type != REDIS_REPLY_ARRAY) continue;
                for (std::size_t i = 0; i + 1 < all->elements; i += 2) {
                    std::string node(all->element[i]->str, all->element[i]->len);
                    if (node == node_) continue;
                    std::string value(all->element[i + 1]->str, all->element[i + 1]->len);
                    std::size_t tab = value.find('\t');
                    presence_.load(node, account,
                                   std::uint32_t(std::strtoul(value.c_str(), nullptr, 10)),
                                   tab == std::string::npos ? "" : value.substr(tab + 1));
                }
            }
        } while (cursor != "0");
        presence_.end();
        refreshLiving();
    }

    // Marks this node alive and announces every local session; a node's
    // leftovers from an earlier run go first. True when Redis took it all.
    bool announceAll() {
        locations_.prune(Clock::now());
        if (!call({"SET", aliveKey(node_), "1", "PX", std::to_string(kAliveMs)})) return false;
        if (!call({"SADD", "im:nodes", node_})) return false;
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
            if (!call({"DEL", "im:accounts:" + node_})) return false;
            firstAnnouncement_ = false;
        }
        LocalMap local = localSessions();
        Commands again;
        for (const auto& [account, types] : local) {
            for (const auto& [type, sessions] : types) {
                again.push_back({"HSET", "im:sessions:" + account, field(type), sessions.value()});
            }
            again.push_back({"SADD", "im:accounts:" + node_, account});
        }
        if (!again.empty() && !pipeline(again)) return false;
        // What this node read before is old, and so is what the others read
        // of it.
        locations_.clear();
        if (!call({"PUBLISH", "im:all", everythingMoved()})) return false;
        settleDoubleLogins(local);
        return commands_ != nullptr;
    }

    // A login while the bus was away could not end the session of the same
    // account and client type on another node: now that both are announced
    // again, the older of the two ends (this node's is told to its listener,
    // another node's is sent a kick-out). Whichever node announces second
    // sees both.
    void settleDoubleLogins(const LocalMap& local) {
        for (const auto& [account, types] : local) {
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

    // Leaves the cluster at once rather than when the alive key expires.
    void leave() {
        if (!call({"DEL", aliveKey(node_)})) return;
        for (const auto& [account, types] : localSessions()) {
            for (const auto& [type, sessions] : types) {
                call({"HDEL", "im:sessions:" + account, field(type)});
            }
            call({"HDEL", "im:presence:" + account, node_});
        }
        call({"DEL", "im:accounts:" + node_});
        call({"SREM", "im:nodes", node_});
        call({"PUBLISH", "im:all", everythingMoved()});
    }

    LocalMap localSessions() {
        std::lock_guard<std::mutex> lock(localMutex_);
        return local_;
    }

    const BusAddress address_;
    const std::string node_;
    BusListener& listener_;
    // Posted tasks call the listener, never this bus: they may run after the
    // bus is gone (the listener outlives the thread they run on).
    const std::function<void(std::function<void()>)> post_;

    // Shared between the threads; the queue also with the jobs takeQueued()
    // returned, which may run once the bus is gone (what they queue then is
    // never run).
    std::shared_ptr<BusQueue> queue_;
    PresenceMirror presence_;
    std::mutex localMutex_;
    LocalMap local_;  // guarded by localMutex_
    std::mutex outboxMutex_;
    std::vector<Outgoing> outbox_;  // guarded by outboxMutex_: held until takeQueued()
    std::size_t outboxBytes_ = 0;   // guarded by outboxMutex_
    std::mutex movedMutex_;
    std::vector<std::string> moved_;       // guarded by movedMutex_: accounts whose sessions moved
    bool movedAll_ = false;                // guarded by movedMutex_
    std::uint64_t movedSerial_ = 0;        // guarded by movedMutex_
    std::mutex announcedMutex_;            // for announced_, with announceAll_ and stopping_
    std::condition_variable announced_;    // announceAll_ was cleared (or stopping_ set)
    std::atomic<bool> subscribed_{false};  // the subscription has started once
    std::atomic<bool> announceAll_{true};  // Redis lacks this node's sessions
    std::atomic<bool> reloadPresence_{false};  // the subscription (re)started
    std::atomic<bool> restoredDue_{false};     // the listener is to hear of the bus's return
    std::atomic<bool> stopping_{false};

    // The administrator's queries' connection.
    std::mutex queriesMutex_;
    Context queries_;  // guarded by queriesMutex_

    // The command thread's own.
    Context commands_;
    Clock::time_point retryAt_{};
    LocationCache locations_;  // of the other nodes' sessions
    bool firstAnnouncement_ = true;
    bool resync_ = false;  // a command was lost: ask every node for a pending round

    std::thread commandThread_;  // last: started when everything above exists
    std::thread subscriberThread_;
};

}  // namespace

std::unique_ptr<NodeBus> openRedisBus(const std::string& location, const std::string& node,
                                      BusListener& listener,
                                      std::function<void(std::function<void()>)> post,
                                      std::size_t maxQueuedBytes) {
    BusAddress address = parseBusAddress(location);
    if (!validNodeName(node)) {
        throw std::runtime_error("a node name is 1-64 letters, digits, '-', '_' or '.'");
    }
    return std::make_unique<RedisBus>(std::move(address), node, listener, std::move(post),
                                      maxQueuedBytes);
}

}  // namespace imserver
