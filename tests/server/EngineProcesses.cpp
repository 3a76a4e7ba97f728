#include "EngineProcesses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>

#include "imserver/store/SqlDatabase.h"

namespace imserver::test {

namespace {

// The newest PostgreSQL of the Debian packages (/usr/lib/postgresql/N/bin).
std::filesystem::path postgresBin() {
    std::filesystem::path best;
    int bestVersion = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion && std::filesystem::exists(entry.path() / "bin" / "initdb")) {
            bestVersion = version;
            best = entry.path() / "bin";
        }
    }
    if (best.empty()) throw std::runtime_error("PostgreSQL is not installed (package postgresql)");
    return best;
}

}  // namespace

std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

PostgresCluster::PostgresCluster() : bin_(postgresBin()), port_(freeLoopbackPort()) {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("imserver-pg-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    if (::geteuid() == 0) {
        owner_ = ::getpwnam("postgres") != nullptr ? "postgres" : "nobody";
        const passwd* user = ::getpwnam(owner_.c_str());
        if (user == nullptr || ::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
            throw std::runtime_error("cannot hand " + dir_.string() + " to " + owner_);
        }
    }
    // The paths are ours (a temporary directory of digits), not input.
    runAsOwner((bin_ / "initdb").string() + " -D " + (dir_ / "data").string() +
               " -U postgres --auth=trust -E UTF8 --locale=C --no-sync > " +
               (dir_ / "initdb.log").string() + " 2>&1");
    start();
}

PostgresCluster::~PostgresCluster() {
    try {
        stop();
    } catch (const std::exception&) {
        // Removing the directory below still ends the data.
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PostgresCluster::runAsOwner(const std::string& command) const {
    std::string line =
        owner_.empty() ? command : "runuser -u " + owner_ + " -- sh -c '" + command + "'";
    if (std::system(line.c_str()) != 0) {
        throw std::runtime_error("failed: " + command + " (logs in " + dir_.string() + ")");
    }
}

void PostgresCluster::start() {
    if (running_) return;
    // Durability is not what these tests look at: no fsync, for speed.
    runAsOwner((bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() + " -l " +
               (dir_ / "server.log").string() + " -w -t 60 -o \"-p " + std::to_string(port_) +
               " -k " + dir_.string() +
               " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
               " -c full_page_writes=off -c max_connections=200\" start > /dev/null");
    running_ = true;
}

void PostgresCluster::stop() {
    if (!running_) return;
    running_ = false;
    runAsOwner((bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() +
               " -m fast -w -t 60 stop > /dev/null");
}

std::string PostgresCluster::uri(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresCluster::createDatabase() {
    return databaseFor("t" + std::to_string(++databases_));
}

std::string PostgresCluster::databaseFor(const std::string& name) {
    std::string database = "im_";
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos) {
        database += name;
    } else {
        database += std::to_string(std::hash<std::string>{}(name));
    }
    auto admin = sql::openPostgresql(uri("postgres"), 1);
    auto exists = admin->prepare("SELECT 1 FROM pg_database WHERE datname = ?1", database);
    // The name is made of letters and digits above, never of outside input.
    if (!exists.step()) admin->exec(("CREATE DATABASE " + database).c_str());
    return uri(database);
}

}  // namespace imserver::test
