// The reference server: the store, the sessions and the request handlers
// behind a listening socket.
//
// A few I/O threads read, cut and parse the connections' frames and write
// their answers; every request is then handled, one at a time, on the core
// thread, the only thread that touches the store and the sessions while the
// server runs. Password hashes are computed on a bounded pool of threads.
// The core thread takes requests in batches and commits each batch's writes
// together; a sync thread then makes them durable with one sync, and only
// then do the batch's answers go out (group commit).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "imserver/ServerConfig.h"
#include "imserver/store/Store.h"

namespace imserver {

class DatabaseLock;

class Server {
  public:
    // Opens the store named by config.database (and loads config.seedFile
    // when given); throws StoreError or std::runtime_error, also when another
    // process serves the same SQLite file.
    explicit Server(ServerConfig config);
    // Runs every sync of the store's commits through a gate: for tests,
    // which delay a sync or make it fail (by throwing).
    using SyncGate = std::function<void(const std::function<void()>& sync)>;
    // Uses the given store instead.
    Server(ServerConfig config, std::unique_ptr<Store> store, SyncGate gate = nullptr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens and starts serving; throws std::runtime_error when it cannot.
    void start();
    // Ends every session and stops serving. The store stays open.
    void stop();
    // Loads the TLS certificate and key again (after they were renewed):
    // new connections use them, open ones keep theirs. Logs and keeps the
    // old ones when they cannot be loaded. Nothing without TLS.
    void reloadTls();
    // The port listened on (the chosen one when the configuration said 0).
    std::uint16_t port() const;
    // The metrics endpoint's port; 0 when it is off.
    std::uint16_t metricsPort() const;
    // The admin address's port; 0 when it is off.
    std::uint16_t adminPort() const;

    // True when requests of this type id have a handler.
    bool handles(std::uint32_t type) const;

    // Runs f with the store on the core thread (or directly when the server
    // is not running).
    void withStore(const std::function<void(Store&)>& f);

  private:
    class Impl;
    // One server per SQLite file: taken before the store is opened, let go
    // after it is closed.
    std::unique_ptr<DatabaseLock> databaseLock_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace imserver
