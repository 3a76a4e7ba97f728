// This node's place in a cluster: it owns the node bus while the server runs
// in one, and handles on the core thread what the bus hands over from the
// other nodes (pushes, kick-outs, presence, the bus's return after an
// outage).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imserver/ServerConfig.h"
#include "imserver/bus/NodeBus.h"
#include "imserver/store/Store.h"

namespace imserver {

class CoreThread;
class ServerHooks;
class SessionRegistry;
class StorageQuota;

class ClusterMember final : public BusListener {
  public:
    ClusterMember(Store& store, SessionRegistry& sessions, const ServerConfig& config,
                  StorageQuota& quota, ServerHooks& hooks, CoreThread& core)
        : store_(store),
          sessions_(sessions),
          config_(config),
          quota_(quota),
          hooks_(hooks),
          core_(core) {}

    // On the core thread: joins the cluster of the configuration's bus (no
    // bus: nothing) and announces this node's sessions through it from now
    // on; throws std::runtime_error for a bad bus location or node name.
    void join();
    // On the core thread: leaves the cluster; what the bus posted before
    // then runs on a node that is in none.
    void leave();

    // BusListener, on the core thread.
    void onRemotePush(const std::string& account, const std::string& frame,
                      std::int64_t messageId) override;
    void onRemoteKick(const std::string& account, std::int32_t clientType) override;
    void onRemoteEnd(const std::string& account, const std::string& why) override;
    void onRemotePresence(const std::string& account, std::uint32_t status,
                          const std::string& desc) override;
    void onBusRestored() override;

  private:
    void republishPresence();

    Store& store_;
    SessionRegistry& sessions_;
    const ServerConfig& config_;
    StorageQuota& quota_;
    ServerHooks& hooks_;
    CoreThread& core_;
    std::unique_ptr<NodeBus> bus_;  // while in a cluster
};

}  // namespace imserver
