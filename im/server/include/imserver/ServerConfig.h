// What the server is told at start-up: by command-line flags, and by an
// optional configuration file of "name = value" lines using the flag names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imserver/ServerLog.h"

namespace imserver {

// One "name = value" entry of the service profile's configuration list.
struct ProfileItem {
    std::string name;
    std::string value;
};

// The machine's hardware threads, at least 1, at most max.
int defaultThreads(int max);

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 7300;             // 0: any free port (reported once listening)
    std::string database = "imserver.db";  // a SQLite path or a PostgreSQL URI
    int dbConnections = 4;                 // PostgreSQL connections open at most
    // A cluster: the Redis bus (redis://HOST:PORT) and this node's name; no
    // bus: the server runs alone.
    std::string bus;
    std::string node;
    std::string tlsCertFile;  // TLS is on when both files are given
    std::string tlsKeyFile;
    int heartbeatPeriodMs = 30000;  // a session silent for three periods is closed
    std::string seedFile;
    int pbkdf2Iterations = 100000;
    // Threads reading and writing the connections.
    int ioThreads = defaultThreads(4);
    // Threads computing login hashes, and the logins that may wait for one
    // (a login beyond is answered Busy).
    int hashThreads = defaultThreads(16);
    int hashQueue = 4096;
    // Requests handled, at most, between two commits of the store; 0: the
    // store's own default (Store::defaultCommitBatch()).
    int commitBatch = 0;
    // The metrics endpoint (HTTP, GET /metrics): off while the address is
    // empty; port 0 picks a free one.
    std::string metricsAddress;
    std::uint16_t metricsPort = 0;
    // The admin API and web console (HTTP): off while the address is empty;
    // port 0 picks a free one. Its bearer token is in the file (made at the
    // first start when missing).
    std::string adminAddress;
    std::uint16_t adminPort = 0;
    std::string adminTokenFile = "admin.token";
    std::vector<std::string> sysUrls{"https://127.0.0.1/im"};
    // The service profile handed to every user.
    std::string sipServer;
    std::string sipDomain;
    std::string dataConfAddress;
    std::vector<ProfileItem> profileItems;

    // Limits and defences (docs/server.md lists each with what a client sees).
    // Failed logins (see auth/LoginThrottle.h): after loginFreeFailures of one
    // account from one source address each further attempt of that pair
    // waits a delay that doubles from loginDelayMs, and at
    // loginLockoutFailures the pair is refused for loginLockoutS. Past
    // accountFreeFailures of one account from every address, or
    // addressFreeFailures from one address on every account, attempts wait
    // a doubling delay of at most loginMaxDelayMs, never a lockout.
    int loginFreeFailures = 5;
    int loginLockoutFailures = 20;
    int accountFreeFailures = 20;
    int addressFreeFailures = 20;
    int loginDelayMs = 1000;
    int loginMaxDelayMs = 60000;
    int loginLockoutS = 900;
    // Bytes queued for one connection beyond which it is closed as too slow.
    std::int64_t sendQueueBytes = 64ll << 20;
    // Bytes the core thread may have queued for the bus's command thread
    // (a slow or stopped Redis); what does not fit is dropped and made good
    // by a pending round once Redis answers.
    std::int64_t busQueueBytes = 64ll << 20;
    // Before a login: the largest frame body, the time to log in, and the
    // number of such connections in total and per source address.
    std::int64_t preLoginFrameBytes = 64 << 10;
    int loginDeadlineMs = 10000;
    int maxUnauthenticated = 1024;
    int maxUnauthenticatedPerAddress = 64;
    // Frames of one connection handled before other connections get a turn;
    // four times as many may wait for the core thread at once.
    int framesPerTurn = 16;
    // Memory budgets (net/MemoryBudget.h): per account (before a login, per
    // source address) and for the whole server; at its budget an account's
    // further requests wait. Frames waiting for the core thread, in all.
    std::int64_t accountMemoryBytes = 32ll << 20;
    std::int64_t serverMemoryBytes = 1ll << 30;
    int coreQueueFrames = 65536;
    std::int64_t coreQueueBytes = 256ll << 20;
    // Sessions one account may have on this node (a login beyond ends the
    // oldest), and accounts one account may watch the presence of.
    int sessionsPerAccount = 10;
    int watchListNames = 10000;
    // Per account: bytes stored of every kind, and chat messages per second
    // (with a burst of messageBurst).
    std::int64_t storageQuotaBytes = 1ll << 30;
    int messageRate = 50;
    int messageBurst = 500;

    // The server log: a file (empty: standard error) and the least severe
    // level written.
    std::string logFile;
    LogLevel logLevel = LogLevel::Info;

    // Both files are needed; configProblem() refuses one alone.
    bool tlsEnabled() const { return !tlsCertFile.empty() && !tlsKeyFile.empty(); }
};

enum class CommandLineAction { Run, Help, Version, HashPassword, Error };

struct CommandLineResult {
    CommandLineAction action = CommandLineAction::Run;
    std::string error;  // for Error
};

// Applies the configuration file named by --config (if any) first, then the
// flags in their order.
CommandLineResult parseCommandLine(int argc, const char* const* argv, ServerConfig& config);

// Why settings that were each accepted cannot run together (a bus without a
// node name, a certificate without its key, ...); empty when they can.
std::string configProblem(const ServerConfig& config);

// Applies "name = value" lines (flag names without the dashes; '#' starts a
// comment); false with error naming the line on the first bad one.
bool applyConfigText(const std::string& text, ServerConfig& config, std::string& error);

// The --help text.
std::string usageText();

// One setting in force, as the start line of the log shows it: a text or a
// number (secrets left out).
struct SettingInForce {
    std::string name;
    std::string text;
    std::int64_t number = 0;
    bool isNumber = false;
};
std::vector<SettingInForce> settingsInForce(const ServerConfig& config);

}  // namespace imserver
