// The core thread's requests: each frame a connection sent is routed to its
// handler, one at a time, with a context for its session; a request that
// hands slow work (a password hash) to the hash pool holds its session's
// later frames until it is finished. Also where connections come and go.
// Everything here runs on the core thread, except parse() (I/O threads).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dispatch/RequestContext.h"
#include "dispatch/Router.h"
#include "dispatch/ServerHooks.h"
#include "net/NetworkServer.h"

namespace imserver {

class CoreThread;
class HashPool;
class StorageQuota;
class ServerMetrics;

class RequestRunner final : public FrameSink, public ServerHooks {
  public:
    RequestRunner(Store& store, SessionRegistry& sessions, const ServerConfig& config,
                  StorageQuota& quota, const Router& router, ServerMetrics& metrics,
                  CoreThread& core, HashPool& hashPool)
        : store_(store),
          sessions_(sessions),
          config_(config),
          quota_(quota),
          router_(router),
          metrics_(metrics),
          core_(core),
          hashPool_(hashPool) {}

    // FrameSink
    void parse(InboundFrame& inbound) const override;
    void onOpened(const std::shared_ptr<Session>& session) override;
    void onFrame(Session& session, InboundFrame inbound) override;
    void onClosed(Session& session) override;

    // ServerHooks
    void endSession(Session& session) override;
    bool offload(RequestContext& context, std::function<void()> work,
                 std::function<void(RequestContext&)> then) override;

    using TimePoint = std::chrono::steady_clock::time_point;
    // When the requests that came to an end since the last take arrived,
    // for their latency once their answers are let out.
    std::vector<TimePoint> takeAnswered() {
        std::vector<TimePoint> answered;
        answered.swap(answered_);
        return answered;
    }

  private:
    void handle(Session& session, InboundFrame inbound);
    // Runs one step of a request, answering StoreFailure when the store
    // refused a change (its transaction was rolled back): the client hears
    // of it, the server goes on.
    // request: the parsed request, for its answer should its batch be
    // dropped (FailureAnswers.h).
    void run(Session& session, std::uint32_t type, std::uint32_t sequence,
             const std::function<void(RequestContext&)>& step,
             const immessage::BaseMessage* request = nullptr);
    // Back after offloaded work: finishes the request, then handles what the
    // session sent meanwhile.
    void resume(Session& session, std::uint32_t type, std::uint32_t sequence,
                const std::function<void(RequestContext&)>& then);
    // Counts a request that came to its end (not one waiting for offloaded
    // work); its latency is taken once its answer is handed over.
    void count(const Session& session, std::uint32_t type, const RequestContext::Outcome& outcome);

    Store& store_;
    SessionRegistry& sessions_;
    const ServerConfig& config_;
    StorageQuota& quota_;
    const Router& router_;
    ServerMetrics& metrics_;
    CoreThread& core_;
    HashPool& hashPool_;
    // Requests of sessions waiting for offloaded work, in arrival order.
    std::unordered_map<std::uint64_t, std::deque<InboundFrame>> held_;
    std::uint32_t currentType_ = 0;  // the type of the request being run
    // When the request being run was read; and those of the batch's
    // requests that came to an end, for their latency.
    TimePoint currentArrival_;
    std::vector<TimePoint> answered_;
};

}  // namespace imserver
