// Throw-away database engines for the tests: a PostgreSQL cluster made by
// initdb in a temporary directory and served on a free loopback port, run as
// an unprivileged user when the tests run as root (PostgreSQL refuses root),
// stopped and removed with the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace imserver::test {

// A free TCP port on 127.0.0.1 (bound once and released).
std::uint16_t freeLoopbackPort();

class PostgresCluster {
  public:
    // Creates and starts the cluster; throws std::runtime_error.
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // The URI of database name on this cluster.
    std::string uri(const std::string& database) const;
    // A new, empty database; returns its URI.
    std::string createDatabase();
    // The database for name, created on first use (the same name gives the
    // same database, as a file path gives the same SQLite file).
    std::string databaseFor(const std::string& name);

    // Stops the server (fast: sessions are cut) and starts it again on the
    // same port, with the data kept.
    void stop();
    void start();

  private:
    void runAsOwner(const std::string& command) const;

    std::filesystem::path dir_;
    std::filesystem::path bin_;
    std::string owner_;  // the user the cluster runs as; empty: this one
    std::uint16_t port_ = 0;
    int databases_ = 0;
    bool running_ = false;
};

}  // namespace imserver::test
