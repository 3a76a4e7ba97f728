// The resources of the admin API under /api/v1/, on the core thread (the
// thread that owns the store and the sessions): users, departments,
// sessions and the server. A request comes here authenticated and whole;
// what needs slow work first (a password's hash) has had it done on the
// admin's worker (see AdminService). Every answer is JSON: the resource, or
// {"error": "..."} with the status that says what went wrong.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "http/HttpServer.h"
#include "imserver/ServerConfig.h"
#include "imserver/store/Store.h"

namespace imserver {

class ServerHooks;
class SessionRegistry;

// What the server resource reports beside the configuration.
struct ServerFigures {
    std::uint64_t sessionsHere = 0;
    std::uint64_t chatsReceived = 0;  // since the start
};

class AdminApi {
  public:
    AdminApi(Store& store, SessionRegistry& sessions, ServerHooks& hooks,
             const ServerConfig& config, std::function<ServerFigures()> figures);

    // A password the worker hashed for the request, or empty.
    struct Prepared {
        std::string passwordHash;
    };

    // Whether the request needs a password hashed first (its body's
    // "password"), which the caller does off the core thread.
    static bool needsHash(const HttpRequest& request);

    // What a request was, for the log and for its answer's timing.
    struct Outcome {
        const char* action = "unknown";  // "user-disable", ...
        std::string target;              // the account or department, or empty
        // It may have changed the store: the answer waits until the change
        // is durable.
        bool changes = false;
    };

    // On the core thread: the answer to request (path under /api/v1/).
    HttpResponse handle(const HttpRequest& request, const Prepared& prepared, Outcome& outcome);

  private:
    struct Call;
    using Action = HttpResponse (AdminApi::*)(Call& call);
    struct Route {
        const char* method;
        const char* pattern;  // segments after /api/v1/, "*" for a name
        const char* name;     // as the log shows it
        Action action;
        bool changes;
    };
    static const Route kRoutes[];

    HttpResponse listUsers(Call& call);
    HttpResponse showUser(Call& call);
    HttpResponse createUser(Call& call);
    HttpResponse updateUser(Call& call);
    HttpResponse disableUser(Call& call);
    HttpResponse enableUser(Call& call);
    HttpResponse resetPassword(Call& call);
    HttpResponse deleteUser(Call& call);
    HttpResponse listDepartments(Call& call);
    HttpResponse createDepartment(Call& call);
    HttpResponse renameDepartment(Call& call);
    HttpResponse deleteDepartment(Call& call);
    HttpResponse listSessions(Call& call);
    HttpResponse kickAccount(Call& call);
    HttpResponse showServer(Call& call);

    // Ends account's sessions on this node and every other; how many here.
    int endEverywhere(const std::string& account, const std::string& why);

    Store& store_;
    SessionRegistry& sessions_;
    ServerHooks& hooks_;
    const ServerConfig& config_;
    const std::function<ServerFigures()> figures_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace imserver
