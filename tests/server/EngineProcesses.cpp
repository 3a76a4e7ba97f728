/*
 * Runs the PostgreSQL, Redis and imserver processes that tests talk to, and ends them with the
 * objects that own them. Both engines start through testsupport::startOnFreePort, which calls
 * startOn with a port and learns whether it started or was taken; other failures are thrown. A
 * restart uses samePort, so addresses handed out earlier stay valid. Redis and imserver run as a
 * ChildProcess, whose standard output comes through a pipe and is read against a deadline, while
 * PostgreSQL is driven by pg_ctl commands, run as another user when the tests run as root.
 */
#include "EngineProcesses.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "imserver/store/SqlDatabase.h"

namespace imserver::test {

namespace {

// The newest PostgreSQL of the Debian packages (/usr/lib/postgresql/N/bin).
std::filesystem::path postgresBin() {
    std::filesystem::path best;
    int bestVersion = 0;
    std::error_code error;
    // With the error code, a missing directory gives an empty loop instead of an exception, and
    // the clearer error below is thrown. Versions compare as numbers, so 15 beats 9, and a name
    // that is no number counts as 0 and is never chosen.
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

// The ports a stopped server comes back on: always port, after a pause from
// the second attempt on (whoever took it meanwhile may let it go again).
PortPicker samePort(std::uint16_t port) {
    // The counter lives in the lambda, hence mutable: attempt 0 returns at once, later ones wait
    // 200 ms first.
    return [port, attempt = 0]() mutable {
        if (attempt++ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return port;
    };
}

// What was written to path from offset on.
std::string readFrom(const std::filesystem::path& path, std::uintmax_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

PostgresCluster::PostgresCluster(bool durable, PortPicker pickPort)
    : bin_(postgresBin()), durable_(durable) {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("imserver-pg-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    try {
        // PostgreSQL refuses to run as root, so the directory goes to an unprivileged user, and
        // runAsOwner switches to that user for each command.
        if (::geteuid() == 0) {
            owner_ = ::getpwnam("postgres") != nullptr ? "postgres" : "nobody";
            const passwd* user = ::getpwnam(owner_.c_str());
            if (user == nullptr || ::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
                throw std::runtime_error("cannot hand " + dir_.string() + " to " + owner_);
            }
        }
        // The paths are ours (a temporary directory of digits), not input.
        runAsOwnerOrThrow((bin_ / "initdb").string() + " -D " + (dir_ / "data").string() +
                          " -U postgres --auth=trust -E UTF8 --locale=C --no-sync > " +
                          (dir_ / "initdb.log").string() + " 2>&1");
        // port_ is set only once the start succeeded, which is why startOn gets the port as an
        // argument instead of reading the member.
        port_ = testsupport::startOnFreePort("PostgreSQL", pickPort,
                                             [this](std::uint16_t port) { return startOn(port); });
        running_ = true;
    } catch (...) {
        // No destructor runs for a cluster that did not come up.
        runAsOwner((bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() +
                   " -m immediate -w -t 10 stop > /dev/null 2>&1");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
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

// The command is wrapped in single quotes, so it must not contain any itself; the double quotes
// that startOn puts around the server options pass through. Redirections inside it are opened by
// the inner shell, so the log files belong to the owner too. Returns the status of std::system, 0
// for success.
int PostgresCluster::runAsOwner(const std::string& command) const {
    std::string line =
        owner_.empty() ? command : "runuser -u " + owner_ + " -- sh -c '" + command + "'";
    return std::system(line.c_str());
}

void PostgresCluster::runAsOwnerOrThrow(const std::string& command) const {
    if (runAsOwner(command) != 0) {
        throw std::runtime_error("failed: " + command + " (logs in " + dir_.string() + ")");
    }
}

void PostgresCluster::start() {
    if (running_) return;
    // running_ changes only after this returns, so a start that threw because the port was taken
    // can simply be called again.
    testsupport::startOnFreePort("PostgreSQL", samePort(port_),
                                 [this](std::uint16_t port) { return startOn(port); });
    running_ = true;
}

testsupport::PortAttempt PostgresCluster::startOn(std::uint16_t port) {
    const std::filesystem::path log = dir_ / "server.log";
    std::error_code absent;
    // pg_ctl appends to this log. Remembering its size lets the search below see only what this
    // attempt wrote, not a "could not bind" from an earlier one.
    std::uintmax_t before = std::filesystem::file_size(log, absent);
    if (absent) before = 0;
    // Durability is not what the tests look at: no fsync, for speed.
    std::string speed =
        durable_ ? "" : " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    std::string command = (bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() + " -l " +
                          log.string() + " -w -t 60 -o \"-p " + std::to_string(port) + " -k " +
                          dir_.string() + " -c listen_addresses=127.0.0.1" + speed +
                          " -c max_connections=200\" start > " + (dir_ / "pg_ctl.log").string() +
                          " 2>&1";
    if (runAsOwner(command) == 0) return testsupport::PortAttempt::Started;
    // The postmaster ends at once when it cannot bind its one address.
    std::string said = readFrom(log, before);
    if (said.find("could not bind") != std::string::npos &&
        said.find("Address already in use") != std::string::npos) {
        return testsupport::PortAttempt::Taken;
    }
    throw std::runtime_error("PostgreSQL did not start on port " + std::to_string(port) + ": " +
                             readFrom(dir_ / "pg_ctl.log", 0) + said);
}

void PostgresCluster::stop() {
    if (!running_) return;
    // Cleared before the command runs: if pg_ctl fails and this throws, the destructor's stop does
    // nothing instead of failing a second time.
    running_ = false;
    runAsOwnerOrThrow((bin_ / "pg_ctl").string() + " -D " + (dir_ / "data").string() +
                      " -m fast -w -t 60 stop > /dev/null");
}

std::string PostgresCluster::uri(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresCluster::createDatabase() {
    return databaseFor("t" + std::to_string(++databases_));
}

// The same name leads to the same database, which is created on first use and keeps its content
// afterwards. "t1" becomes im_t1, while "T1" has a character outside the set and is replaced by
// the digits of its hash. Capitals are left out because PostgreSQL folds unquoted names to lower
// case, so the lookup in pg_database would miss them.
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

// Only standard output goes into the pipe; standard error stays that of the test. The parent
// closes its copy of the write end, otherwise reading would never meet the end of the output after
// the child has gone.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // _exit skips the exit handlers and stream buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
}

ChildProcess::~ChildProcess() {
    terminate();
    ::close(output_);
}

void ChildProcess::terminate() {
    // pid_ is -1 once the child was waited for. Without this test, kill(-1) would signal every
    // process the user may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a stopped process hears the SIGTERM only once continued
    }
    wait();
}

void ChildProcess::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
}

bool ChildProcess::exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. Once it has ended, this call also
    // reaps it, so pid_ must be reset before anything signals or waits for that number again.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
}

void ChildProcess::wait() {
    if (pid_ <= 0) return;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Returns true when the caller should look again, even if nothing arrived, and false once the
// deadline has passed, the output has ended or the read failed.
bool ChildProcess::fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd fd{output_, POLLIN, 0};
    if (::poll(&fd, 1, int(left)) <= 0) return true;  // the deadline is looked at again
    char chunk[512];
    ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffered_.append(chunk, std::size_t(got));
    return true;
}

// Returns the line without its newline and keeps what follows for the next call. An empty result
// means the deadline, the end of the output or a blank line; an unfinished last line stays in
// buffered_, where readRest finds it.
std::string ChildProcess::readLine(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        std::size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        if (!fill(deadline)) return std::string();
    }
}

std::string ChildProcess::readRest(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (fill(deadline)) {
    }
    std::string rest;
    rest.swap(buffered_);
    return rest;
}

namespace {

// One command in Redis's protocol (RESP): an array of bulk strings.
std::string redisCommand(const std::vector<std::string>& words) {
    // Sizes are in bytes, so a word may hold spaces or line breaks. AUTH with the password "pw"
    // becomes "*2\r\n$4\r\nAUTH\r\n$2\r\npw\r\n".
    std::string command = "*" + std::to_string(words.size()) + "\r\n";
    for (const auto& word : words) {
        command += "$" + std::to_string(word.size()) + "\r\n" + word + "\r\n";
    }
    return command;
}

// The process id that the Redis server answering on 127.0.0.1:port reports
// (INFO server); -1 when nothing there answers so within timeoutMs.
long redisProcessId(std::uint16_t port, const std::string& password, int timeoutMs) {
    // Both commands go out in one request, so the reply to AUTH precedes the INFO text, and
    // valueAt searches past it.
    std::string request = password.empty() ? "" : redisCommand({"AUTH", password});
    request += redisCommand({"INFO", "server"});
    // The leading line break ties the key to the start of a line. valueAt also wants the line
    // break after the number, so that a reply received only up to "process_id:12" is not read as
    // 12 when the id is 1234.
    const std::string key = "\r\nprocess_id:";
    auto valueAt = [&](const std::string& answer) {
        std::size_t at = answer.find(key);
        return at != std::string::npos && answer.find("\r\n", at + key.size()) != std::string::npos
                   ? at + key.size()
                   : std::string::npos;
    };
    std::string answer = testsupport::askLoopback(
        port, request, timeoutMs,
        [&](const std::string& part) { return valueAt(part) != std::string::npos; });
    std::size_t value = valueAt(answer);
    return value == std::string::npos ? -1 : std::strtol(answer.c_str() + value, nullptr, 10);
}

}  // namespace

std::filesystem::path serverProgram() {
    // Another build's server, for a comparison of two trees in one run.
    if (const char* program = std::getenv("IMSERVER_PROGRAM"); program != nullptr && *program) {
        return program;
    }
    // build/<dir>/tests/server_tests -> build/<dir>/im/server/imserver
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "im" / "server" / "imserver";
}

RedisServer::RedisServer(std::string password, PortPicker pickPort)
    : password_(std::move(password)) {
    // By the time this returns, startOn has already put the running child into process_; a failed
    // attempt leaves process_ empty.
    port_ = testsupport::startOnFreePort("redis-server", pickPort,
                                         [this](std::uint16_t port) { return startOn(port); });
}

void RedisServer::pause() {
    // A stopped process keeps its port and its connections but answers nothing. process_ stays
    // set, so start does nothing meanwhile, and ChildProcess can still end it while it is stopped.
    if (process_) ::kill(process_->pid(), SIGSTOP);
}

void RedisServer::resume() {
    if (process_) ::kill(process_->pid(), SIGCONT);
}

void RedisServer::start() {
    if (process_) return;
    testsupport::startOnFreePort("redis-server", samePort(port_),
                                 [this](std::uint16_t port) { return startOn(port); });
}

testsupport::PortAttempt RedisServer::startOn(std::uint16_t port) {
    std::vector<std::string> argv{
        "redis-server", "--port", std::to_string(port), "--bind",  "127.0.0.1",        "--save", "",
        "--appendonly", "no",     "--loglevel",         "warning", "--protected-mode", "yes"};
    if (!password_.empty()) argv.insert(argv.end(), {"--requirepass", password_});
    // Until it moves into process_, the child belongs to this local pointer, so each return or
    // throw below without that move also ends and reaps it.
    auto child = std::make_unique<ChildProcess>(argv);
    // Something else listening on the port may answer before redis-server
    // tried to bind it (and ended, as it does when the port is taken).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // This comes before the comparison of process ids, because a reaped child has pid_ -1, the
        // same value redisProcessId returns when it got no answer.
        if (child->exited()) {
            std::string said = child->readRest(2);
            if (said.find("Address already in use") != std::string::npos) {
                return testsupport::PortAttempt::Taken;
            }
            throw std::runtime_error("redis-server ended at start on port " + std::to_string(port) +
                                     ": " + said);
        }
        // An answer alone does not prove that this child holds the port; only the matching process
        // id does. A wrong or absent answer leads to another try after 10 ms.
        if (redisProcessId(port, password_, 200) == child->pid()) {
            process_ = std::move(child);
            return testsupport::PortAttempt::Started;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("redis-server did not answer on port " + std::to_string(port));
}

long RedisServer::calls(const std::string& command) const {
    std::vector<std::string> argv{"redis-cli", "-p", std::to_string(port_)};
    if (!password_.empty()) argv.insert(argv.end(), {"--no-auth-warning", "-a", password_});
    argv.insert(argv.end(), {"INFO", "commandstats"});
    ChildProcess cli(argv);
    // The text up to "calls=" keeps "set" from matching "setex". A line
    // "cmdstat_get:calls=12,usec=40" gives 12 for "get", as strtol stops at the comma. A command
    // without a line counts as 0.
    const std::string prefix = "cmdstat_" + command + ":calls=";
    for (std::string line = cli.readLine(10); !line.empty(); line = cli.readLine(10)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return 0;
}

std::uint16_t portAfter(const std::string& line, const std::string& label) {
    std::size_t at = line.find(label);
    if (at == std::string::npos) return 0;
    std::size_t end = line.find_first_of(",\n", at);
    std::size_t colon = line.rfind(':', end);
    if (colon == std::string::npos || colon < at) return 0;
    return std::uint16_t(std::atoi(line.c_str() + colon + 1));
}

ServerNode::ServerNode(const std::string& database, const std::string& bus, const std::string& node,
                       const std::string& seedFile, const std::vector<std::string>& extraFlags) {
    std::vector<std::string> argv{
        serverProgram().string(), "--port", "0", "--db", database, "--pbkdf2-iterations", "1000",
        "--heartbeat-ms",         "60000"};
    if (!seedFile.empty()) argv.insert(argv.end(), {"--seed", seedFile});
    // node is passed on only together with a bus; without one it is ignored.
    if (!bus.empty()) argv.insert(argv.end(), {"--bus", bus, "--node", node});
    argv.insert(argv.end(), extraFlags.begin(), extraFlags.end());
    // Held by the member before the output is looked at, so if the constructor throws below,
    // destroying process_ still ends the child.
    process_ = std::make_unique<ChildProcess>(argv);
    // "imserver listening on 127.0.0.1:PORT, database ..."
    std::string line = process_->readLine(30);
    std::size_t colon = line.find("127.0.0.1:");
    if (colon == std::string::npos) throw std::runtime_error("imserver did not start: " + line);
    port_ = std::uint16_t(std::atoi(line.c_str() + colon + 10));
    // Stays 0 when the line has no admin part.
    adminPort_ = portAfter(line, "admin on ");
}

}  // namespace imserver::test
