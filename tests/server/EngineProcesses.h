// Throw-away engines and processes for the tests, each stopped and removed
// with its object: a PostgreSQL cluster made by initdb in a temporary
// directory and served on a free loopback port, run as an unprivileged user
// when the tests run as root (PostgreSQL refuses root); a Redis server on a
// free loopback port keeping nothing on disk; an imserver process. A server
// whose port another process took before it could bind it is started on
// another port (loopbackPort.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loopbackPort.h"

namespace imserver::test {

using testsupport::freeLoopbackPort;
using testsupport::PortPicker;

// Whether the server library has each cluster engine's client. A build
// without libpq or hiredis (the 32-bit one) refuses that engine, so the tests
// that talk to it through the server's client skip there.
#if defined(QAL_WITHOUT_POSTGRESQL)
constexpr bool kPostgresqlBuiltIn = false;
#else
constexpr bool kPostgresqlBuiltIn = true;
#endif
#if defined(QAL_WITHOUT_REDIS_BUS)
constexpr bool kRedisBusBuiltIn = false;
#else
constexpr bool kRedisBusBuiltIn = true;
#endif
constexpr const char* kNoPostgresql = "this server is built without PostgreSQL (libpq)";
constexpr const char* kNoRedisBus = "this server is built without the Redis bus (hiredis)";

class PostgresCluster {
  public:
    // Creates and starts the cluster on a port from pickPort; throws
    // std::runtime_error. Not durable (no fsync) unless asked, which is what
    // the tests want.
    explicit PostgresCluster(bool durable = false, PortPicker pickPort = freeLoopbackPort);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    std::uint16_t port() const { return port_; }
    // The URI of database name on this cluster.
    std::string uri(const std::string& database) const;
    // A new, empty database; returns its URI.
    std::string createDatabase();
    // The database for name, created on first use (the same name gives the
    // same database, as a file path gives the same SQLite file).
    std::string databaseFor(const std::string& name);

    // Stops the server (fast: sessions are cut) and starts it again on the
    // same port, with the data kept (waiting a little when another process
    // took the port meanwhile).
    void stop();
    void start();

  private:
    // pg_ctl start on port; pg_ctl -w reports success only once the
    // postmaster it started accepts connections.
    testsupport::PortAttempt startOn(std::uint16_t port);
    // The command's exit status.
    int runAsOwner(const std::string& command) const;
    void runAsOwnerOrThrow(const std::string& command) const;

    std::filesystem::path dir_;
    std::filesystem::path bin_;
    std::string owner_;  // the user the cluster runs as; empty: this one
    std::uint16_t port_ = 0;
    int databases_ = 0;
    bool running_ = false;
    bool durable_ = false;
};

// A child process with its standard output on a pipe.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // SIGTERM, then waits
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    // The next line of its output, waiting up to seconds; empty at the end.
    std::string readLine(int seconds);
    // The rest of its output, up to its end or for at most seconds.
    std::string readRest(int seconds);
    // True once it ended (it is reaped then).
    bool exited();
    // SIGKILL: dies at once, as in a crash.
    void kill();
    void terminate();

  private:
    void wait();
    // Adds what it wrote next to buffered_, waiting until deadline; false
    // at the end of its output or at the deadline.
    bool fill(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
};

class RedisServer {
  public:
    // Starts it on a port from pickPort; throws std::runtime_error; with a
    // password, clients must give it.
    explicit RedisServer(std::string password = "", PortPicker pickPort = freeLoopbackPort);
    std::string uri() const {
        return "redis://" + (password_.empty() ? "" : ":" + password_ + "@") +
               "127.0.0.1:" + std::to_string(port_);
    }
    std::uint16_t port() const { return port_; }
    // Stops (all that Redis held is gone) and starts again on the same port
    // (waiting a little when another process took it meanwhile).
    void stop() { process_.reset(); }
    void start();
    // Stops the process where it is (SIGSTOP): its sockets stay open and
    // nothing is answered until resume() (SIGCONT).
    void pause();
    void resume();
    // How often Redis ran command (lower case, e.g. "hkeys") since it started.
    long calls(const std::string& command) const;

  private:
    // redis-server on port, kept once the Redis answering there reports
    // the started process's id.
    testsupport::PortAttempt startOn(std::uint16_t port);

    std::uint16_t port_ = 0;
    std::string password_;
    std::unique_ptr<ChildProcess> process_;
};

// One imserver node of a cluster, a real process on a free port (alone
// when bus is empty): the build's own imserver, or the program
// IMSERVER_PROGRAM names.
// The imserver program of this build (or the one IMSERVER_PROGRAM names,
// to compare two trees in one run).
std::filesystem::path serverProgram();

// The port after label ("metrics on ") in imserver's start-up line
// "imserver listening on 127.0.0.1:PORT, database ...[, metrics on
// ADDRESS:PORT][, admin on ADDRESS:PORT]"; 0 when the line has none.
std::uint16_t portAfter(const std::string& line, const std::string& label);

class ServerNode {
  public:
    // seedFile: loaded at start unless empty; extraFlags: more command-line
    // flags (the benchmark lifts the send rate).
    ServerNode(const std::string& database, const std::string& bus, const std::string& node,
               const std::string& seedFile, const std::vector<std::string>& extraFlags = {});
    std::uint16_t port() const { return port_; }
    // With --admin among the flags.
    std::uint16_t adminPort() const { return adminPort_; }
    void kill() { process_->kill(); }
    bool exited() { return process_->exited(); }

  private:
    std::uint16_t port_ = 0;
    std::uint16_t adminPort_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace imserver::test
