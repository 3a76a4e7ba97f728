// The bus between the nodes of a cluster: each node announces which
// accounts have sessions on it (and of which client type), and hands other
// nodes what must reach their sessions: pushes, kick-outs and presence. The
// server talks to this interface only; RedisBus.cpp is the engine.
//
// No call waits for the network: what goes to Redis is queued for the bus's
// own thread (bounded), and what is asked is answered from what the node
// heard. A call that does not fit the queue is dropped and counts as a
// command lost to Redis: once the bus works again the node announces its
// sessions anew and every node sends its sessions what is pending for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace imserver {

// What arrives from other nodes; called on the server's core thread.
class BusListener {
  public:
    virtual ~BusListener() = default;
    // frame (a push, sequence 0) goes to account's sessions here. A non-zero
    // messageId is a chat message: it is marked delivered to account once
    // its frame was written to one of them, and not pushed twice to them.
    virtual void onRemotePush(const std::string& account, const std::string& frame,
                              std::int64_t messageId) = 0;
    // account logged in with clientType on another node: a session of that
    // type here is told and closed.
    virtual void onRemoteKick(const std::string& account, std::int32_t clientType) = 0;
    // An administrator ended account's sessions on another node (why: the
    // action): every session of account here is told and closed.
    virtual void onRemoteEnd(const std::string& account, const std::string& why) = 0;
    // account's presence changed on another node (status 0: offline there).
    virtual void onRemotePresence(const std::string& account, std::uint32_t status,
                                  const std::string& desc) = 0;
    // The bus came back after an outage and this node's sessions are
    // announced again: what was stored meanwhile goes out as pending messages.
    virtual void onBusRestored() = 0;
};

// A session of the cluster as the bus knows it.
struct ClusterSession {
    std::string node;
    std::string account;
    std::int32_t clientType = 0;
    std::string address;       // the client's IP address
    std::int64_t sinceMs = 0;  // the login, ms since the epoch
};

class NodeBus {
  public:
    virtual ~NodeBus() = default;
    virtual const std::string& node() const = 0;
    // A session of account with clientType logged in here (from address) /
    // the last such session here ended.
    virtual void announce(const std::string& account, std::int32_t clientType,
                          const std::string& address) = 0;
    virtual void withdraw(const std::string& account, std::int32_t clientType) = 0;
    // frame for account's sessions on the other nodes, and the end of
    // account's sessions of clientType there (a login here). Both are held
    // until takeQueued() takes them as one batch. What is queued goes out
    // in order; the bus's thread finds the nodes.
    virtual void push(const std::string& account, const std::string& frame,
                      std::int64_t messageId) = 0;
    virtual void kick(const std::string& account, std::int32_t clientType) = 0;
    // Ends every session of account on the other nodes (held like kick()).
    virtual void endSessions(const std::string& account, const std::string& why) = 0;
    // What was held since the last call, taken as one batch: the job that
    // hands it to the bus's thread (null when nothing was held). The server
    // takes it at the end of the batch of requests that made it and runs it
    // once that batch is durable, on the thread that learns so, batches in
    // order (a node that hears of a chat finds it in the store); it drops
    // the job when the batch could not be kept. The job may be run on any
    // thread, also once the bus is gone (it then sends nothing); what does
    // not fit the bus's queue counts as lost to Redis.
    virtual std::function<void()> takeQueued() = 0;
    // Hands what is held to the bus's thread now.
    void sendQueued() {
        if (std::function<void()> send = takeQueued()) send();
    }
    // Tells every node (and keeps for nodes that ask later) account's
    // presence here.
    virtual void publishPresence(const std::string& account, std::uint32_t status,
                                 const std::string& desc) = 0;
    // account's presence on the other live nodes as last heard: the highest
    // status, or 0.
    virtual std::uint32_t remoteStatus(const std::string& account, std::string* desc) = 0;
    // For the administrator's views, the only calls that wait for Redis (on
    // a connection of their own, at most its timeout): the live nodes of the
    // cluster, this one included, by name; and the sessions on the other
    // live nodes. False (and nothing) while the bus is out of reach.
    virtual bool liveNodes(std::vector<std::string>& nodes) = 0;
    virtual bool remoteSessions(std::vector<ClusterSession>& sessions) = 0;
};

// Joins the cluster on the Redis server at location
// (redis://[[USER]:PASSWORD@]HOST[:PORT]) as node. post runs a task on the
// server's core thread; listener is called through it (and must outlive the
// thread post runs tasks on). At most maxQueuedBytes wait for Redis. Throws
// std::runtime_error for a bad location or node name; a Redis out of reach
// is retried in the background.
std::unique_ptr<NodeBus> openRedisBus(const std::string& location, const std::string& node,
                                      BusListener& listener,
                                      std::function<void(std::function<void()>)> post,
                                      std::size_t maxQueuedBytes = 64u << 20);

}  // namespace imserver
