/*
 * Serves the admin address: the console's files, its sign-in, the API and the backup. A call
 * starts on the HTTP strand, where it is authenticated; a password is hashed on the worker; the
 * request itself is then answered on the core thread, and a change is answered only when it is
 * durable. A backup passes between worker and core thread, copying a few pages between batches.
 * Each call must be answered exactly once, whichever thread it ends on. Bodies and passwords are
 * wiped as soon as they have been used.
 */
#include "admin/AdminService.h"

#include <atomic>

#include "admin/AdminToken.h"
#include "admin/AdminWorker.h"
#include "admin/Backup.h"
#include "admin/ConsoleFiles.h"
#include "admin/ConsoleSessions.h"
#include "core/BatchCommitter.h"
#include "core/CoreThread.h"
#include "ctk/json.h"
#include "ctk/wipe.h"
#include "http/HttpServer.h"
#include "imserver/PasswordHasher.h"
#include "imserver/ServerLog.h"

namespace imserver {

namespace {

constexpr const char* kCookie = "imadmin_session";
// The address's bounds (docs/server.md, "The admin API"): an answer may wait
// for a large backup.
constexpr HttpLimits kLimits{8 * 1024, 64 * 1024, std::chrono::seconds(5),
                             std::chrono::seconds(600), 16};
constexpr std::size_t kShortestPassword = 8;

HttpResponse failure(int status, const std::string& text) {
    ctk::json::JsonUnit body;
    body["error"] << text;
    HttpResponse response;
    response.status = status;
    response.body = body.toString(false, true, 0);
    return response;
}

// Names Bearer as the scheme to use, since HTTP wants a 401 to carry such a challenge.
HttpResponse unauthorised() {
    HttpResponse response = failure(401, "authentication required");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
}

// Every answer of the admin address: no script but its own files, no
// framing, no caching, no guessing of types, no referrer.
std::vector<std::pair<std::string, std::string>> securityHeaders() {
    return {{"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
             "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cache-Control", "no-store"}};
}

// The text of the body's member name (a password, a token), or empty; the
// parsed document is wiped.
std::string secretOf(const std::string& body, std::string_view name) {
    // Broken JSON, an absent member and one that is not a text all give an empty string, so
    // callers treat them alike. The returned text is a copy that wipeOnRelease does not reach: the
    // caller has to wipe it.
    try {
        ctk::json::JsonInputStream parsed{std::string_view(body)};
        parsed.unit().wipeOnRelease();
        ctk::json::JsonString text = parsed.unit()[name].stringValue();
        return text ? text.getValue() : std::string();
    } catch (const ctk::json::Exception&) {
        return std::string();
    }
}

}  // namespace

class AdminService::Impl {
  public:
    Impl(asio::io_context& io, Parts parts)
        : parts_(std::move(parts)),
          api_(parts_.store, parts_.sessions, parts_.hooks, parts_.config, parts_.figures),
          http_(
              io, "the admin API", kLimits,
              [this](HttpRequest request, HttpServer::Respond respond) {
                  route(std::move(request), std::move(respond));
              },
              securityHeaders()) {}

    void start() {
        // The token is read later on the HTTP strand without a lock, which works because it is
        // complete before the first call can arrive and is not changed afterwards.
        token_ = loadOrCreateAdminToken(parts_.config.adminTokenFile);
        http_.start(parts_.config.adminAddress, parts_.config.adminPort);
    }

    void stop() {
        // Calls are stopped first, so that none of them can hand new work to a worker that has
        // already stopped.
        http_.stop();
        worker_.stop();
    }

    std::uint16_t port() const { return http_.port(); }

  private:
    using Respond = HttpServer::Respond;

    // On the HTTP strand.
    void route(HttpRequest request, Respond respond) {
        const std::string& path = request.path;
        // Sign-in comes before any authentication because it is how a console gets its cookie. The
        // console's files need no sign-in either: the page that asks for the token has to load
        // first.
        if (path == "/session") return signIn(request, respond);
        if (path.starts_with("/api/v1/")) return api(std::move(request), std::move(respond));
        if (const ConsoleFile* file = consoleFile(path)) {
            if (request.method != "GET") return respond(failure(405, "only GET"));
            HttpResponse response;
            response.contentType = file->type;
            response.body = std::string(file->body);
            return respond(std::move(response));
        }
        respond(failure(404, "not found"));
    }

    // The console's sign-in: POST with the token, GET to learn the CSRF
    // token of a live sign-in (after a reload of the page), DELETE to sign
    // out.
    void signIn(HttpRequest& request, const Respond& respond) {
        if (request.method == "POST") {
            // The token is taken out, the body wiped, the token compared and then wiped too, all
            // before anything is logged or answered.
            std::string token = secretOf(request.body, "token");
            ctk::wipeString(request.body);
            bool right = sameToken(token, token_);
            ctk::wipeString(token);
            logEvent(right ? LogLevel::Info : LogLevel::Warn, "admin-sign-in",
                     {{"address", request.peer}, {"outcome", right ? "accepted" : "refused"}});
            if (!right) return respond(failure(401, "wrong token"));
            // A sign-in has two secrets that travel apart. The id goes into an HttpOnly cookie,
            // which the browser sends by itself and scripts cannot read; the CSRF token goes into
            // the body, for the page to send back in a header.
            ConsoleSessions::SignIn signIn = consoleSessions_.create();
            return respond(signedIn(signIn.csrf, signIn.id));
        }
        std::string id = request.cookie(kCookie);
        if (request.method == "GET") {
            std::optional<std::string> csrf = consoleSessions_.csrfOf(id);
            if (!csrf) return respond(failure(401, "not signed in"));
            // The empty second argument means no Set-Cookie: the browser still has its cookie, and
            // only the page has lost the CSRF token.
            return respond(signedIn(*csrf, std::string()));
        }
        if (request.method == "DELETE") {
            // A live sign-in can be ended only with its CSRF token, so another site cannot sign
            // the user out. An id that is no longer live needs none, and the answer still clears
            // the cookie.
            if (consoleSessions_.csrfOf(id) && !sameCsrf(request, id)) {
                return respond(failure(403, "missing or wrong CSRF token"));
            }
            consoleSessions_.remove(id);
            HttpResponse response;
            response.body = "{}";
            // Max-Age=0 makes the browser drop the cookie. Name and path must be the same as in
            // signedIn, or it would keep the old one.
            response.headers.emplace_back(
                "Set-Cookie",
                std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
            return respond(std::move(response));
        }
        respond(failure(405, "POST, GET or DELETE"));
    }

    static HttpResponse signedIn(const std::string& csrf, const std::string& cookie) {
        ctk::json::JsonUnit body;
        body["csrf"] << csrf;
        HttpResponse response;
        response.body = body.toString(false, true, 0);
        if (!cookie.empty()) {
            response.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=" + cookie +
                                                            "; Path=/; HttpOnly; SameSite=Strict");
        }
        return response;
    }

    bool sameCsrf(const HttpRequest& request, const std::string& id) {
        std::optional<std::string> csrf = consoleSessions_.csrfOf(id);
        return csrf && sameToken(request.header("x-csrf-token"), *csrf);
    }

    // Who the call is from: "token" or "console"; empty (with the answer
    // sent) when it may not be made.
    std::string authenticate(const HttpRequest& request, const Respond& respond) {
        std::string authorization = request.header("authorization");
        // A bearer token decides alone: a wrong one is refused even beside a live cookie. It needs
        // no CSRF token, because browsers do not add this header by themselves. The 7 is the
        // length of "Bearer ".
        if (authorization.starts_with("Bearer ")) {
            if (sameToken(std::string_view(authorization).substr(7), token_)) return "token";
            return deny(request, respond, "wrong token");
        }
        std::string id = request.cookie(kCookie);
        if (!id.empty() && consoleSessions_.csrfOf(id)) {
            // The cookie alone is enough to read. Other methods must also bring the CSRF token,
            // since a browser sends the cookie whichever page started the request.
            if (request.method == "GET" || sameCsrf(request, id)) return "console";
            logEvent(LogLevel::Warn, "admin-denied",
                     {{"address", request.peer}, {"path", request.path}, {"reason", "csrf"}});
            respond(failure(403, "missing or wrong CSRF token"));
            return std::string();
        }
        return deny(request, respond, authorization.empty() ? "no token" : "not a bearer token");
    }

    // Logs, answers and returns the empty string, so that authenticate can refuse in one return
    // statement and api() knows that the call has had its answer.
    std::string deny(const HttpRequest& request, const Respond& respond, const char* reason) {
        logEvent(LogLevel::Warn, "admin-denied",
                 {{"address", request.peer}, {"path", request.path}, {"reason", reason}});
        respond(unauthorised());
        return std::string();
    }

    void api(HttpRequest request, Respond respond) {
        std::string via = authenticate(request, respond);
        if (via.empty()) return;
        if (request.path == "/api/v1/backup") return backup(std::move(request), via, respond);
        // One shared request for the worker and the core thread: wiping its body clears it for
        // every task that holds it.
        auto shared = std::make_shared<HttpRequest>(std::move(request));
        if (!AdminApi::needsHash(*shared)) return onCore(shared, via, {}, respond);
        worker_.post([this, shared, via, respond] {
            std::string password = secretOf(shared->body, "password");
            AdminApi::Prepared prepared;
            // Three outcomes. "abc" is refused here with a 400 and never reaches the core thread.
            // A missing password goes on with an empty hash, and the handler says that it is
            // missing. One of 8 bytes or more is hashed, which is slow by design and would hold up
            // the chats on the core thread.
            if (password.size() >= kShortestPassword) {
                prepared.passwordHash = hashPassword(password, parts_.config.pbkdf2Iterations);
            }
            bool tooShort = !password.empty() && password.size() < kShortestPassword;
            ctk::wipeString(password);
            if (tooShort) {
                ctk::wipeString(shared->body);
                return respond(failure(400, "password must be at least 8 characters"));
            }
            onCore(shared, via, prepared, respond);
        });
    }

    void onCore(std::shared_ptr<HttpRequest> request, const std::string& via,
                AdminApi::Prepared prepared, const Respond& respond) {
        parts_.core.post([this, request, via, prepared, respond] {
            AdminApi::Outcome outcome;
            HttpResponse response = api_.handle(*request, prepared, outcome);
            // The handler was the last to need the body; the log line below uses the method, path
            // and other parts of the request but not its body.
            ctk::wipeString(request->body);
            logAction(*request, via, outcome.action, outcome.target, response.status,
                      outcome.changes);
            // Requests that only read are answered at once. The others wait for the batch that
            // holds their change, and a batch that cannot be stored turns the prepared answer into
            // a 500.
            if (!outcome.changes) return respond(std::move(response));
            parts_.commits.whenDurable([respond, response](bool durable) {
                respond(durable ? response : failure(500, "the change could not be stored"));
            });
        });
    }

    void backup(HttpRequest request, const std::string& via, const Respond& respond) {
        const std::string& database = parts_.config.database;
        // The path is read before anything is checked so that refused backups are logged with
        // their target too. A body that is not JSON leaves it empty, which is refused as a missing
        // path further down.
        std::string target;
        try {
            ctk::json::JsonInputStream body{std::string_view(request.body)};
            ctk::json::JsonString path = body.unit()["path"].stringValue();
            if (path) target = path.getValue();
        } catch (const ctk::json::Exception&) {
        }
        // Every way out of a backup goes through here, for one log line and one answer. It holds
        // its own copy of the request, because the call that brought it has long returned when the
        // backup ends.
        auto answer = [this, request, via, respond, target](const HttpResponse& response) {
            logAction(request, via, "backup", target, response.status, false);
            respond(response);
        };
        if (request.method != "POST") return answer(failure(405, "only POST"));
        if (isPostgresqlLocation(database)) {
            return answer(failure(409,
                                  "the database is PostgreSQL: back it up with pg_dump (see "
                                  "\"Backup and restore\" in the server's documentation)"));
        }
        if (database == ":memory:" || database.empty()) {
            return answer(failure(409, "the database is in memory: there is nothing to back up"));
        }
        if (target.empty()) return answer(failure(400, "path is missing"));
        // exchange sets the flag and tells what it was in one step, so of two requests only one
        // goes on. This must stay the last check: the refusals above use answer, which does not
        // clear the flag, and the one here must not clear it for the backup that is running.
        if (backupRunning_.exchange(true)) return answer(failure(409, "a backup is under way"));
        worker_.post([this, target, answer] {
            auto run = std::make_shared<BackupRun>();
            run->target = target;
            // From here on each end of the backup must use run->answer, or the flag would stay set
            // and every later backup be refused. The flag falls before the answer goes out, so a
            // client may start the next one as soon as it hears.
            run->answer = [this, answer](const HttpResponse& response) {
                backupRunning_ = false;
                answer(response);
            };
            try {
                run->partial = prepareBackup(target);
            } catch (const std::exception& error) {
                return run->answer(failure(409, error.what()));
            }
            parts_.core.post(
                [this, run] { parts_.commits.betweenBatches([this, run] { step(run); }); });
        });
    }

    // A backup under way: its pages are copied by the store a step at a
    // time between the core thread's batches, so chats go on meanwhile.
    struct BackupRun {
        std::string target;
        std::string partial;
        std::unique_ptr<StoreBackup> copy;  // stepped on the core thread, finished on the worker
        std::function<void(const HttpResponse&)> answer;
    };
    // Bounds how long one step keeps the core thread: a database of 5000 pages takes five steps,
    // four full ones and one of 904.
    static constexpr int kBackupPagesPerStep = 1024;

    // On the core thread, between batches.
    void step(const std::shared_ptr<BackupRun>& run) {
        bool whole = false;
        try {
            // The copy is opened by the first step, not by backup(), because the store may be used
            // only on the core thread.
            if (!run->copy) run->copy = parts_.store.backupTo(run->partial);
            whole = run->copy->step(kBackupPagesPerStep);
        } catch (const std::exception& error) {
            // The copy is released before its partial file is given up, so nothing still works on
            // that file. The worker's part below keeps the same order.
            run->copy.reset();
            abandonBackup(run->partial);
            return run->answer(failure(500, error.what()));
        }
        if (!whole) {
            // The next step after the next batch, which this task makes.
            return parts_.core.post(
                [this, run] { parts_.commits.betweenBatches([this, run] { step(run); }); });
        }
        // The run is handed over by posting: the core thread does not touch copy again, so it
        // needs no lock.
        worker_.post([run] {
            HttpResponse response;
            try {
                run->copy->finish();  // off the core thread: it may take a while
            } catch (const std::exception& error) {
                run->copy.reset();
                abandonBackup(run->partial);
                return run->answer(failure(500, error.what()));
            }
            // The copy must be closed before finishBackup works on the partial file and the
            // target.
            run->copy.reset();
            try {
                std::int64_t bytes = finishBackup(run->partial, run->target);
                ctk::json::JsonUnit body;
                body["path"] << run->target;
                body["bytes"] << static_cast<long long>(bytes);
                response.body = body.toString(false, true, 0);
            } catch (const std::exception& error) {
                response = failure(500, error.what());
            }
            run->answer(response);
        });
    }

    static void logAction(const HttpRequest& request, const std::string& via, const char* action,
                          const std::string& target, int status, bool changes) {
        // A backup passes changes as false, as it leaves the store as it was, but is logged at
        // Info by its name. Plain reads go to Debug, so a console that polls does not fill the
        // log.
        logEvent(changes || std::string_view(action) == "backup" ? LogLevel::Info : LogLevel::Debug,
                 "admin",
                 {{"action", action},
                  {"target", target},
                  {"address", request.peer},
                  {"via", via},
                  {"status", status}});
    }

    Parts parts_;
    AdminApi api_;  // on the core thread
    // Used only while routing and authenticating, on the HTTP strand, so it is reached by one
    // thread at a time.
    ConsoleSessions consoleSessions_;
    std::string token_;  // set before the server takes calls
    // Atomic because it is set on the HTTP strand and cleared on the worker or the core thread,
    // wherever the backup ends.
    std::atomic<bool> backupRunning_{false};
    AdminWorker worker_;
    HttpServer http_;  // last: its calls use what is above
};

AdminService::AdminService(asio::io_context& io, Parts parts)
    : impl_(std::make_unique<Impl>(io, std::move(parts))) {}

AdminService::~AdminService() {
    // Runs even after an explicit stop(), so stopping the server and the worker twice has to be
    // harmless.
    impl_->stop();
}

void AdminService::start() {
    impl_->start();
}
void AdminService::stop() {
    impl_->stop();
}
std::uint16_t AdminService::port() const {
    return impl_->port();
}

}  // namespace imserver
