/*
 * Turns command line flags and configuration file text into a ServerConfig, and turns a
 * ServerConfig back into a list of its settings. The option table decides which names exist and
 * whether they take a value, and the usage text is built from it too. parseCommandLine first
 * collects the flags, then applies the configuration files, then the other flags, so that the
 * command line wins. Both sources go through applySetting, which looks in the number tables before
 * its own chain of names. Rules that join two settings are left to configProblem, once everything
 * is applied.
 */
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "bus/BusAddress.h"
#include "imserver/ServerConfig.h"
#include "imserver/store/Store.h"

namespace imserver {

// hardware_concurrency may return 0 when the count is unknown, which gives one thread here. With
// max 4, a count of 0 gives 1, 2 gives 2 and 16 gives 4. max itself must be at least 1 for the
// result to be.
int defaultThreads(int max) {
    int cores = int(std::thread::hardware_concurrency());
    return cores < 1 ? 1 : (cores > max ? max : cores);
}

namespace {

// argument does two jobs: it is the placeholder in the usage text, and null or not it tells the
// parsers whether a value must follow.
struct Option {
    const char* name;
    const char* argument;  // null for a switch
    const char* help;
};

// Both the command line and the file look a name up here before applySetting sees it, so a new
// setting needs a row here as well as its handling there. Rows appear in the usage text in this
// order. A default named in a help text is only text: changing it here changes no setting.
const Option kOptions[] = {
    {"listen", "ADDRESS", "address to listen on (default 127.0.0.1)"},
    {"port", "PORT", "TCP port to listen on (default 7300; 0 picks a free port)"},
    {"db", "PATH|URI",
     "SQLite database file (default imserver.db; \":memory:\" keeps nothing), or a "
     "PostgreSQL URI postgresql://USER@HOST:PORT/DB"},
    {"db-connections", "N", "PostgreSQL connections open at most (default 4)"},
    {"bus", "URI",
     "join a cluster over the Redis server redis://[[USER]:PASSWORD@]HOST[:PORT] (needs "
     "--node)"},
    {"node", "NAME", "this node's name in the cluster (letters, digits, '-', '_', '.')"},
    {"bus-queue-bytes", "N",
     "bytes queued for the bus while Redis is slow; more is dropped and sent again as pending "
     "messages (default 67108864)"},
    {"tls-cert", "FILE", "PEM certificate chain; with --tls-key every connection uses TLS"},
    {"tls-key", "FILE", "PEM private key of the certificate"},
    {"heartbeat-ms", "MS", "heartbeat period (default 30000); three silent periods end a session"},
    {"seed", "FILE", "load users, departments and conferences from a JSON seed file"},
    {"pbkdf2-iterations", "N", "PBKDF2 iterations for new password hashes (default 100000)"},
    {"io-threads", "N", "threads reading and writing connections (default: cores, at most 4)"},
    {"hash-threads", "N", "threads computing login hashes (default: cores, at most 16)"},
    {"hash-queue", "N",
     "logins that may wait for a hash thread; more are answered busy (default 4096)"},
    {"commit-batch", "N",
     "requests handled, at most, per commit of the database (default 512; 64 on PostgreSQL)"},
    {"metrics", "[ADDRESS:]PORT",
     "serve Prometheus metrics over HTTP here (default off; address 127.0.0.1)"},
    {"admin", "[ADDRESS:]PORT",
     "serve the admin API and web console over HTTP here (default off; address 127.0.0.1)"},
    {"admin-token-file", "FILE",
     "the admin API's token; made (0600) at the first start when missing (default admin.token)"},
    {"sys-url", "URL", "system address answered to GetSysUrl; repeat for several"},
    {"sip-server", "ADDRESS", "SIP server of the service profile"},
    {"sip-domain", "NAME", "SIP domain (I-CSCF) of the service profile"},
    {"data-conf", "ADDRESS", "data conference address of the service profile"},
    {"profile", "NAME=VALUE", "one configuration entry of the service profile; repeatable"},
    {"login-free-failures", "N",
     "failed logins of one account from one address before its attempts are delayed "
     "(default 5)"},
    {"login-lockout-failures", "N",
     "failed logins of one account from one address that lock it out there (default 20)"},
    {"account-free-failures", "N",
     "failed logins of one account from all addresses before attempts from addresses "
     "that failed on it are delayed (default 20)"},
    {"address-free-failures", "N",
     "failed logins from one address on all accounts before its attempts are delayed "
     "(default 20)"},
    {"login-delay-ms", "MS", "first delay after the free failures, doubling (default 1000)"},
    {"login-max-delay-ms", "MS",
     "longest delay of the account-wide and address-wide counts (default 60000)"},
    {"login-lockout-s", "S", "how long a lockout lasts (default 900)"},
    {"send-queue-bytes", "N",
     "bytes queued for one connection before it is closed as too slow (default 67108864)"},
    {"prelogin-frame-bytes", "N", "largest frame body before a login (default 65536)"},
    {"login-deadline-ms", "MS", "time a connection has to log in (default 10000)"},
    {"max-unauthenticated", "N", "connections not logged in, in total (default 1024)"},
    {"max-unauthenticated-per-address", "N",
     "connections not logged in, per source address (default 64)"},
    {"frames-per-turn", "N",
     "frames of one connection handled per turn; four times as many may wait for the "
     "core thread at once (default 16)"},
    {"account-memory-bytes", "N",
     "memory one account may hold (unread answers, queued frames, watch lists) before its "
     "requests wait (default 33554432)"},
    {"server-memory-bytes", "N",
     "memory all accounts may hold together before requests wait (default 1073741824)"},
    {"core-queue-frames", "N",
     "frames read and waiting for the core thread, at most (default 65536)"},
    {"core-queue-bytes", "N",
     "bytes of frames waiting for the core thread, at most (default 268435456)"},
    {"sessions-per-account", "N",
     "sessions of one account on this node; a login beyond ends the oldest (default 10)"},
    {"watch-list-names", "N", "accounts one account may watch the presence of (default 10000)"},
    {"storage-quota-bytes", "N", "bytes one account may store, of every kind (default 1073741824)"},
    {"message-rate", "N", "chat messages per second and account (default 50)"},
    {"message-burst", "N", "chat messages an account may send at once (default 500)"},
    {"log-file", "FILE", "write the server log to this file (default: standard error)"},
    {"log-level", "LEVEL",
     "least severe log lines written: error, warn, info or debug (default info)"},
    {"config", "FILE", "read these settings from a file of name = value lines first"},
    {"hash-password", nullptr, "read a password from standard input, print its stored hash"},
    {"version", nullptr, "print the version and exit"},
    {"help", nullptr, "show this text"},
};

// Names match exactly, case included, and abbreviations are not tried. The result points into the
// static table, so it stays valid as long as the program runs.
const Option* findOption(std::string_view name) {
    for (const Option& option : kOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// Accepts text only when all of it is one decimal number within min and max; out keeps its old
// value otherwise.
template <class T>
bool parseNumber(std::string_view text, T& out, T min, T max) {
    // Read in the widest signed type first, so a value too large for T is refused by the range
    // check instead of wrapping: 70000 for a 16-bit port fails against 65535.
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces and takes no plus sign, reports an error for empty text and for
    // overflow, and stops at the first other character. The end check is what refuses "12x", which
    // would otherwise pass as 12. min and max must convert to long long unchanged; an unsigned
    // 64-bit T would turn a negative value into a huge one in these comparisons.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return false;
    }
    out = T(value);
    return true;
}

// The numeric limits: flag name, member, smallest and largest value.
template <class T>
struct NumberSetting {
    // Must equal a name in kOptions, or no flag or file line can reach the setting.
    const char* name;
    // A pointer to member lets the same row write the setting in applyNumber and read it in
    // settingsInForce.
    T ServerConfig::*member;
    // Both limits are cast to T before use, so they must fit in it.
    long long min;
    long long max;
};

// A row here is enough to have an int setting parsed, range checked and listed by settingsInForce.
// Limits are inclusive; the longest lockout, 86400 * 30, is 2592000 seconds or 30 days.
const NumberSetting<int> kIntSettings[] = {
    {"login-free-failures", &ServerConfig::loginFreeFailures, 1, 1000000},
    {"login-lockout-failures", &ServerConfig::loginLockoutFailures, 1, 1000000},
    {"account-free-failures", &ServerConfig::accountFreeFailures, 1, 1000000},
    {"address-free-failures", &ServerConfig::addressFreeFailures, 1, 1000000},
    {"login-delay-ms", &ServerConfig::loginDelayMs, 0, 3600000},
    {"login-max-delay-ms", &ServerConfig::loginMaxDelayMs, 0, 3600000},
    {"login-lockout-s", &ServerConfig::loginLockoutS, 1, 86400 * 30},
    {"login-deadline-ms", &ServerConfig::loginDeadlineMs, 100, 3600000},
    {"max-unauthenticated", &ServerConfig::maxUnauthenticated, 1, 10000000},
    {"max-unauthenticated-per-address", &ServerConfig::maxUnauthenticatedPerAddress, 1, 10000000},
    {"frames-per-turn", &ServerConfig::framesPerTurn, 1, 100000},
    {"core-queue-frames", &ServerConfig::coreQueueFrames, 1, 100000000},
    {"sessions-per-account", &ServerConfig::sessionsPerAccount, 1, 100000},
    {"watch-list-names", &ServerConfig::watchListNames, 1, 100000000},
    {"message-rate", &ServerConfig::messageRate, 1, 1000000},
    {"message-burst", &ServerConfig::messageBurst, 1, 10000000},
};

// A send queue holds at least one frame of the largest size.
const NumberSetting<std::int64_t> kByteSettings[] = {
    {"send-queue-bytes", &ServerConfig::sendQueueBytes, 17ll << 20, 1ll << 40},
    {"bus-queue-bytes", &ServerConfig::busQueueBytes, 17ll << 20, 1ll << 40},
    {"prelogin-frame-bytes", &ServerConfig::preLoginFrameBytes, 1024, 16ll << 20},
    {"storage-quota-bytes", &ServerConfig::storageQuotaBytes, 1, 1ll << 50},
    {"account-memory-bytes", &ServerConfig::accountMemoryBytes, 1ll << 20, 1ll << 40},
    {"server-memory-bytes", &ServerConfig::serverMemoryBytes, 17ll << 20, 1ll << 44},
    {"core-queue-bytes", &ServerConfig::coreQueueBytes, 1ll << 20, 1ll << 40},
};

// Applies name when it is one of settings; found tells whether it was.
template <class T, std::size_t N>
bool applyNumber(const NumberSetting<T> (&settings)[N], std::string_view name,
                 const std::string& value, ServerConfig& config, bool& found, std::string& error) {
    // False means only that the value was bad. A name missing from this table returns true with
    // found untouched, so the caller can try the next table.
    for (const NumberSetting<T>& setting : settings) {
        if (name != setting.name) continue;
        found = true;
        // The message is built from the same limits that were checked, shifts worked out:
        // send-queue-bytes reports 17825792 to 1099511627776.
        if (!parseNumber<T>(value, config.*setting.member, T(setting.min), T(setting.max))) {
            error = std::string(setting.name) + " must be a number from " +
                    std::to_string(setting.min) + " to " + std::to_string(setting.max);
            return false;
        }
        return true;
    }
    return true;
}

// PORT (on 127.0.0.1), ADDRESS:PORT or [IPv6]:PORT.
bool parseListenAt(std::string_view text, std::string& address, std::uint16_t& port) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:9090"
    // splits into "[::1]" and "9090", while plain "9090" has no colon and is all port.
    std::size_t colon = text.rfind(':');
    std::string_view host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    // Brackets only mark where an IPv6 address ends, so they are taken off: "[::1]" is stored as
    // "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string_view number = colon == std::string::npos ? text : text.substr(colon + 1);
    // ":9090" is refused for its empty host. address is written only after the port has parsed, so
    // a failure leaves both outputs as they were.
    if (host.empty() || !parseNumber<std::uint16_t>(number, port, 0, 65535)) return false;
    address = std::string(host);
    return true;
}

// Carriage returns count as blanks because getline removes only the newline, and a file with CRLF
// line ends would otherwise leave one at the end of each value.
std::string trim(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t\r");
    // end is the index of the last character kept, hence the + 1: for " a b " begin is 1 and end
    // is 3, which gives three characters, "a b".
    return std::string(text.substr(begin, end - begin + 1));
}

// Applies one setting; false with error when the value is not acceptable.
bool applySetting(std::string_view name, const std::string& value, ServerConfig& config,
                  bool& sysUrlsFromUser, std::string& error) {
    bool found = false;
    // At most one table knows the name. When the first one has applied it, the second finds
    // nothing, returns true and leaves found set.
    if (!applyNumber(kIntSettings, name, value, config, found, error) ||
        !applyNumber(kByteSettings, name, value, config, found, error)) {
        return false;
    }
    // Without this return a setting applied from a table would run on to the last branch and be
    // reported as unknown.
    if (found) return true;
    if (name == "listen") {
        // Stored as given; the text of the address is not checked here.
        config.listenAddress = value;
    } else if (name == "port") {
        // Has its own branch because the port is a 16-bit member, while the tables hold int and
        // 64-bit members.
        if (!parseNumber<std::uint16_t>(value, config.port, 0, 65535)) {
            error = "port must be a number from 0 to 65535";
            return false;
        }
    } else if (name == "db") {
        config.database = value;
    } else if (name == "bus") {
        try {
            // Called only for the exception it throws on a bad address. The result is dropped and
            // the text itself is stored, to be parsed again where it is needed.
            parseBusAddress(value);
        } catch (const std::runtime_error& bad) {
            error = bad.what();  // never the address itself: it may hold a password
            return false;
        }
        config.bus = value;
    } else if (name == "node") {
        if (!validNodeName(value)) {
            error = "node must be 1-64 letters, digits, '-', '_' or '.'";
            return false;
        }
        config.node = value;
    } else if (name == "db-connections") {
        if (!parseNumber<int>(value, config.dbConnections, 1, 1000)) {
            error = "db-connections must be a number from 1 to 1000";
            return false;
        }
    } else if (name == "tls-cert") {
        config.tlsCertFile = value;
    } else if (name == "tls-key") {
        config.tlsKeyFile = value;
    } else if (name == "heartbeat-ms") {
        if (!parseNumber<int>(value, config.heartbeatPeriodMs, 10, 3600000)) {
            error = "heartbeat-ms must be a number from 10 to 3600000";
            return false;
        }
    } else if (name == "seed") {
        config.seedFile = value;
    } else if (name == "pbkdf2-iterations") {
        if (!parseNumber<int>(value, config.pbkdf2Iterations, 1000, 10000000)) {
            error = "pbkdf2-iterations must be a number from 1000 to 10000000";
            return false;
        }
    } else if (name == "io-threads" || name == "hash-threads" || name == "hash-queue" ||
               name == "commit-batch") {
        struct Bound {
            const char* name;
            int ServerConfig::*field;
            int min, max;
        };
        // These names must match the condition of the branch above. A name listed there but not
        // here would pass the loop without a match and be accepted with no effect.
        static const Bound kBounds[] = {{"io-threads", &ServerConfig::ioThreads, 1, 256},
                                        {"hash-threads", &ServerConfig::hashThreads, 1, 256},
                                        {"hash-queue", &ServerConfig::hashQueue, 1, 1000000},
                                        {"commit-batch", &ServerConfig::commitBatch, 1, 100000}};
        for (const Bound& bound : kBounds) {
            if (name != bound.name) continue;
            if (!parseNumber<int>(value, config.*bound.field, bound.min, bound.max)) {
                error = std::string(bound.name) + " must be a number from " +
                        std::to_string(bound.min) + " to " + std::to_string(bound.max);
                return false;
            }
        }
    } else if (name == "metrics" || name == "admin") {
        bool metrics = name == "metrics";
        // Both choices are members of the same type, so each conditional yields the member itself
        // and parseListenAt writes straight into config.
        if (!parseListenAt(value, metrics ? config.metricsAddress : config.adminAddress,
                           metrics ? config.metricsPort : config.adminPort)) {
            error = std::string(name) + " must be [ADDRESS:]PORT with a port from 0 to 65535";
            return false;
        }
    } else if (name == "admin-token-file") {
        config.adminTokenFile = value;
    } else if (name == "log-file") {
        config.logFile = value;
    } else if (name == "log-level") {
        if (!parseLogLevel(value, config.logLevel)) {
            error = "log-level must be error, warn, info or debug";
            return false;
        }
    } else if (name == "sys-url") {
        // The first URL given replaces whatever list config came with, and later ones are added to
        // it. The caller owns the flag and keeps it across files and flags, so a URL on the
        // command line joins those of a file instead of overriding them: A in the file and
        // --sys-url B give A, B.
        if (!sysUrlsFromUser) config.sysUrls.clear();
        sysUrlsFromUser = true;
        config.sysUrls.push_back(value);
    } else if (name == "sip-server") {
        config.sipServer = value;
    } else if (name == "sip-domain") {
        config.sipDomain = value;
    } else if (name == "data-conf") {
        config.dataConfAddress = value;
    } else if (name == "profile") {
        // Only the first equals sign splits, so "a=b=c" is the entry a with value "b=c". An empty
        // value, as in "a=", is allowed; an empty name is not.
        std::size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "profile must be NAME=VALUE";
            return false;
        }
        // Entries are appended without looking for the same name, so a repeated name is kept
        // twice, in the order given.
        config.profileItems.push_back({value.substr(0, equals), value.substr(equals + 1)});
    } else {
        // Both callers look the name up in kOptions first, so this is reached by a name that has a
        // row there but no handling here.
        error = "unknown setting '" + std::string(name) + "'";
        return false;
    }
    return true;
}

// Settings take effect line by line, so when a line fails, those before it have already changed
// config.
bool applyText(const std::string& text, ServerConfig& config, bool& sysUrlsFromUser,
               std::string& error) {
    std::istringstream lines(text);
    std::string line;
    // The count goes up for blank and comment lines too, so the number in an error is the one an
    // editor shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        // A hash starts a comment anywhere in the line, and there is no quoting: "sip-domain =
        // a#b" sets "a".
        std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::string content = trim(line);
        if (content.empty()) continue;
        std::size_t equals = content.find('=');
        // Without an equals sign this takes the whole line as the name, which does no harm, as
        // that case is refused below before the name is used.
        std::string name = trim(std::string_view(content).substr(0, equals));
        const Option* option = findOption(name);
        std::string at = "line " + std::to_string(number) + ": ";
        if (equals == std::string::npos) {
            error = at + "expected a setting as name = value";
            return false;
        }
        if (option == nullptr) {
            error = at + "unknown setting '" + name + "'";
            return false;
        }
        // Switches such as help ask for an action, not a setting, and refusing config keeps one
        // file from reading another.
        if (option->argument == nullptr || name == "config") {
            error = at + "'" + name + "' is not a setting of the file";
            return false;
        }
        std::string settingError;
        // An equals sign is certain here, so equals + 1 is at most the length and substr cannot
        // throw. "port =" passes an empty value, which the number check refuses.
        if (!applySetting(name, trim(std::string_view(content).substr(equals + 1)), config,
                          sysUrlsFromUser, settingError)) {
            error = "line " + std::to_string(number) + ": " + settingError;
            return false;
        }
    }
    return true;
}

}  // namespace

// Starts with a fresh flag, so the first sys-url in the text replaces the list already in config.
// Rules between settings are not checked here; a caller that needs them calls configProblem
// afterwards.
bool applyConfigText(const std::string& text, ServerConfig& config, std::string& error) {
    bool sysUrlsFromUser = false;
    return applyText(text, config, sysUrlsFromUser, error);
}

// config is changed in place, so after an Error result it may hold part of the settings.
CommandLineResult parseCommandLine(int argc, const char* const* argv, ServerConfig& config) {
    CommandLineResult result;
    auto failed = [&result](std::string message) {
        result.action = CommandLineAction::Error;
        result.error = std::move(message);
        return result;
    };
    // Flags as (name, value) pairs, checked before anything is applied.
    std::vector<std::pair<std::string, std::string>> flags;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Single-dash flags and bare words are refused. A lone "--" gets past this test with an
        // empty name, which findOption then does not know.
        if (arg.substr(0, 2) != "--") return failed("unexpected argument " + std::string(arg));
        std::string name(arg.substr(2));
        std::string value;
        bool inlineValue = false;
        if (std::size_t equals = name.find('='); equals != std::string::npos) {
            // Copied before the erase below cuts it off. The first equals sign splits, so
            // "--profile=a=b" gives profile the value "a=b".
            value = name.substr(equals + 1);
            name.erase(equals);
            inlineValue = true;
        }
        const Option* option = findOption(name);
        if (option == nullptr) return failed("unknown flag --" + name);
        if (option->argument != nullptr && !inlineValue) {
            if (i + 1 >= argc) return failed("--" + name + " needs " + option->argument);
            // The next argument is taken whatever it looks like: "--db --port" names the database
            // "--port".
            value = argv[++i];
        } else if (option->argument == nullptr && inlineValue) {
            return failed("--" + name + " takes no value");
        }
        // Repeats are kept in order, so the last one wins for a setting with a single value, and a
        // repeatable one gets them all.
        flags.emplace_back(name, value);
    }
    bool sysUrlsFromUser = false;
    // Files come first wherever --config stands, so "--port 7400 --config FILE" still listens on
    // 7400. Several files apply in order, later ones over earlier ones.
    for (const auto& [name, value] : flags) {
        if (name != "config") continue;
        std::ifstream file(value, std::ios::binary);
        if (!file) return failed("cannot read configuration file " + value);
        std::stringstream text;
        // Copying an empty file sets the fail bit of text, but str() is still empty, so such a
        // file just changes nothing.
        text << file.rdbuf();
        std::string error;
        if (!applyText(text.str(), config, sysUrlsFromUser, error)) {
            return failed(value + ": " + error);
        }
    }
    for (const auto& [name, value] : flags) {
        if (name == "config") continue;
        // The loop goes on after a switch, so the remaining flags are still checked: "--help
        // --port x" ends in an error.
        if (name == "help") {
            result.action = CommandLineAction::Help;
            continue;
        }
        if (name == "version") {
            // Help wins over version, and version over hash-password, in whatever order they come:
            // "--hash-password --version" prints the version.
            if (result.action != CommandLineAction::Help)
                result.action = CommandLineAction::Version;
            continue;
        }
        if (name == "hash-password") {
            if (result.action == CommandLineAction::Run) {
                result.action = CommandLineAction::HashPassword;
            }
            continue;
        }
        std::string error;
        if (!applySetting(name, value, config, sysUrlsFromUser, error)) return failed(error);
    }
    // Checked last because one half of a pair may come from a file and the other from a flag. The
    // other actions skip it, so "--version --node a" still prints the version.
    if (result.action == CommandLineAction::Run) {
        if (std::string problem = configProblem(config); !problem.empty()) return failed(problem);
    }
    return result;
}

// Returns the first problem found, or an empty string when there is none. It compares settings
// with each other only; whether a certificate file exists is not looked at.
std::string configProblem(const ServerConfig& config) {
    // True when exactly one of the two is set; both or neither is fine.
    if (config.bus.empty() != config.node.empty()) {
        return config.bus.empty() ? "--node needs --bus, the cluster's Redis server"
                                  : "--bus needs --node, the name of this node";
    }
    // Half a TLS setting would serve clear text to clients meant to get TLS.
    if (config.tlsCertFile.empty() != config.tlsKeyFile.empty()) {
        return config.tlsCertFile.empty() ? "--tls-key needs --tls-cert, the certificate"
                                          : "--tls-cert needs --tls-key, the certificate's key";
    }
    return std::string();
}

std::string usageText() {
    std::string text =
        "usage: imserver [flags]\n"
        "The reference instant-messaging server: speaks the library's wire protocol on TCP\n"
        "(or TLS) and keeps users, contacts, messages and groups in SQLite.\n\nflags:\n";
    for (const Option& option : kOptions) {
        std::string left = std::string("  --") + option.name;
        if (option.argument != nullptr) left += std::string(" ") + option.argument;
        // resize would cut a longer text, hence the test. "  --port PORT" has 13 characters and
        // gets 17 spaces, while the 37 of "  --max-unauthenticated-per-address N" stay whole and
        // push the help text to the right.
        if (left.size() < 30) left.resize(30, ' ');
        text += left + " " + option.help + "\n";
    }
    text +=
        "\nA configuration file holds the same settings as name = value lines, e.g.\n"
        "  port = 7400\n  db = /var/lib/imserver/im.db\n"
        "Flags given on the command line override the file.\n";
    return text;
}

// Leaves out the seed file, the system URLs and the service profile, and also bus, metrics and
// admin when they are off. Other texts are listed even when empty.
std::vector<SettingInForce> settingsInForce(const ServerConfig& config) {
    std::vector<SettingInForce> settings;
    auto text = [&settings](const char* name, std::string value) {
        // The last field tells a reader which of the two values counts: false for the text, true
        // for the number.
        settings.push_back({name, std::move(value), 0, false});
    };
    auto number = [&settings](const char* name, std::int64_t value) {
        settings.push_back({name, std::string(), value, true});
    };
    text("listen", config.listenAddress);
    number("port", config.port);
    text("db", displayLocation(config.database));
    number("db-connections", config.dbConnections);
    // parseBusAddress throws on a bad address, so the bus text must have been checked before, as
    // applySetting does. The node is listed along with it, since configProblem allows neither
    // without the other.
    if (!config.bus.empty()) {
        // Host and port only: the address may hold the bus's password.
        BusAddress bus = parseBusAddress(config.bus);
        text("bus", bus.host + ":" + std::to_string(bus.port));
        text("node", config.node);
    }
    text("tls-cert", config.tlsCertFile);
    text("tls-key", config.tlsKeyFile);
    number("heartbeat-ms", config.heartbeatPeriodMs);
    number("pbkdf2-iterations", config.pbkdf2Iterations);
    number("io-threads", config.ioThreads);
    number("hash-threads", config.hashThreads);
    number("hash-queue", config.hashQueue);
    number("commit-batch", config.commitBatch);
    // An empty address is what marks the service as off. The port cannot, as 0 is an accepted
    // value.
    if (!config.metricsAddress.empty()) {
        text("metrics", config.metricsAddress + ":" + std::to_string(config.metricsPort));
    }
    if (!config.adminAddress.empty()) {
        text("admin", config.adminAddress + ":" + std::to_string(config.adminPort));
        text("admin-token-file", config.adminTokenFile);
    }
    for (const NumberSetting<int>& setting : kIntSettings) {
        number(setting.name, config.*setting.member);
    }
    for (const NumberSetting<std::int64_t>& setting : kByteSettings) {
        number(setting.name, config.*setting.member);
    }
    text("log-file", config.logFile);
    text("log-level", logLevelName(config.logLevel));
    return settings;
}

}  // namespace imserver
