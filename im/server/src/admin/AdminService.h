// The admin address (--admin): the JSON API under /api/v1/ and the web
// console at / (its files are part of the server), over HTTP on the
// network's I/O threads. Off unless configured; on loopback unless told
// otherwise.
//
// Every API call is authenticated: "Authorization: Bearer TOKEN" with the
// token of --admin-token-file, or the console's session cookie (HttpOnly,
// SameSite=Strict) together with its CSRF token in "X-CSRF-Token" for every
// change. Each call is logged (what, on what, from where, how it ended);
// the token and passwords never are.
//
// A call runs on the core thread, after its slow part (a password's hash)
// ran on the admin's worker; a change is answered once it is durable. A
// backup's pages are copied by the store on the core thread, a step at a
// time between batches, while the server goes on; its files are made and
// moved on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "admin/AdminApi.h"

namespace asio {
class io_context;
}

namespace imserver {

class BatchCommitter;
class CoreThread;

class AdminService {
  public:
    struct Parts {
        Store& store;
        SessionRegistry& sessions;
        ServerHooks& hooks;
        const ServerConfig& config;
        CoreThread& core;
        BatchCommitter& commits;
        std::function<ServerFigures()> figures;
    };

    AdminService(asio::io_context& io, Parts parts);
    ~AdminService();
    AdminService(const AdminService&) = delete;
    AdminService& operator=(const AdminService&) = delete;

    // Reads (or makes) the token file and binds the admin address; throws
    // std::runtime_error when either fails.
    void start();
    // Closes the address and every call under way, ends the worker.
    void stop();
    std::uint16_t port() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace imserver
