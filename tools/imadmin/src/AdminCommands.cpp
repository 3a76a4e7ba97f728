#include "AdminCommands.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include "AdminClient.h"
#include "ctk/json.h"
#include "ctk/wipe.h"

namespace imadmin {

namespace {

using ctk::json::JsonUnit;

constexpr const char* kUsage =
    "usage: imadmin [--url URL] [--token-file FILE] [--json] COMMAND\n"
    "Administers a running imserver through its admin API (imserver --admin).\n"
    "\n"
    "commands:\n"
    "  user list [--search TEXT]                 users, by account\n"
    "  user show ACCOUNT                         one user and its record\n"
    "  user add ACCOUNT --name NAME [--dept ID]  a new user (password on standard input)\n"
    "  user passwd ACCOUNT                       a new password (on standard input); ends its "
    "sessions\n"
    "  user disable ACCOUNT                      no more logins; ends its sessions\n"
    "  user enable ACCOUNT                       logins again\n"
    "  user delete ACCOUNT                       deletes the account; ends its sessions\n"
    "  sessions [ACCOUNT]                        the sessions online, on every node\n"
    "  kick ACCOUNT                              ends the account's sessions everywhere\n"
    "  backup PATH                               an online copy of the SQLite database\n"
    "  version                                   imadmin's and the server's version\n"
    "\n"
    "options:\n"
    "  --url URL          the admin address, http://HOST:PORT (default: from the admin\n"
    "                     setting of /etc/imserver/imserver.conf)\n"
    "  --token-file FILE  the admin token (default: the admin-token-file setting there)\n"
    "  --json             print the server's answer as it is\n"
    "  --help, --version\n"
    "\n"
    "exit status: 0 done, 1 refused by the server, 2 bad usage, 3 the server out of reach\n"
    "or the token refused\n";

// A backup can take a while; every other call is quick.
constexpr int kCallTimeout = 30;
constexpr int kBackupTimeout = 3600;

std::string trim(std::string text) {
    std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string urlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' || c == '@') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string text(const JsonUnit& unit) {
    ctk::json::JsonString string = unit.stringValue();
    if (string) return string.getValue();
    ctk::json::JsonNumber number = unit.numberValue();
    if (number) return number.getValue();
    ctk::json::JsonBoolean flag = unit.booleanValue();
    if (flag) return flag.getValue() ? "true" : "false";
    return std::string();
}

// The defaults of the server's configuration file: its admin address and
// token file.
struct Defaults {
    std::string url;
    std::string tokenFile = "admin.token";
};

Defaults readDefaults(const std::string& path) {
    Defaults defaults;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = trim(line.substr(0, equals));
        std::string value = trim(line.substr(equals + 1));
        if (name == "admin-token-file") defaults.tokenFile = value;
        if (name != "admin") continue;
        // [ADDRESS:]PORT; a wildcard address is reached on loopback.
        std::size_t colon = value.rfind(':');
        std::string host = colon == std::string::npos ? "127.0.0.1" : value.substr(0, colon);
        std::string port = colon == std::string::npos ? value : value.substr(colon + 1);
        if (host == "0.0.0.0") host = "127.0.0.1";
        if (host == "::" || host == "[::]") host = "[::1]";
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        defaults.url = "http://" + host + ":" + port;
    }
    return defaults;
}

// A password from standard input: its first line, without echo on a
// terminal.
std::optional<std::string> readPassword(std::istream& in, std::ostream& err) {
    bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        err << "password: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    bool read = bool(std::getline(in, password));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << "\n";
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!read || password.empty()) return std::nullopt;
    return password;
}

// One invocation: the options, the command's words, and where it prints.
struct Invocation {
    std::optional<std::string> url;
    std::optional<std::string> tokenFile;
    bool json = false;
    std::vector<std::string> words;
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    AdminUrl address;
    std::string token;

    int usage(const std::string& problem) {
        err << "imadmin: " << problem << "\n\n" << kUsage;
        return kBadUsage;
    }

    // Makes the call; on success body holds the parsed answer. The exit
    // status of a failure (after saying why), or kDone.
    int call(const std::string& method, const std::string& path, const std::string& body,
             std::optional<ctk::json::JsonInputStream>& answer, int timeout = kCallTimeout) {
        AdminReply reply = callAdmin(address, token, method, path, body, timeout);
        if (!reply.reached) {
            err << "imadmin: cannot reach the server at " << address.host << ":" << address.port
                << ": " << reply.error << "\n";
            return kUnreachable;
        }
        std::string error;
        try {
            answer.emplace(std::string_view(reply.body));
            error = text(answer->unit()["error"]);
        } catch (const ctk::json::Exception&) {
            answer.reset();
            error = "the server's answer is not JSON";
        }
        if (reply.status == 401 || reply.status == 403) {
            err << "imadmin: the server refused the token (" << reply.status << "): " << error
                << "\n";
            return kUnreachable;
        }
        if (reply.status < 200 || reply.status > 299 || !answer) {
            err << "imadmin: " << (error.empty() ? "refused" : error) << " (" << reply.status
                << ")\n";
            return kRefused;
        }
        if (json) out << reply.body << "\n";
        return kDone;
    }
};

void printUser(std::ostream& out, const JsonUnit& user) {
    out << "account: " << text(user["account"]) << "\n"
        << "name: " << text(user["name"]) << "\n"
        << "staff id: " << text(user["staff_id"]) << "\n"
        << "department: " << text(user["dept_id"]) << "\n"
        << "state: " << (text(user["disabled"]) == "true" ? "disabled" : "active") << "\n";
    JsonUnit record = user["record"];
    record.forEachMember([&out](std::string_view name, const JsonUnit& value) {
        std::string shown = text(value);
        if (shown.empty() || shown == "0" || shown == "false" || name == "account" ||
            name == "name" || name == "staff_id" || name == "dept_id") {
            return;
        }
        out << name << ": " << shown << "\n";
    });
}

// Column widths of a table of rows, then the rows.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

int userList(Invocation& run) {
    std::string search;
    for (std::size_t i = 2; i < run.words.size(); ++i) {
        if (run.words[i] == "--search" && i + 1 < run.words.size()) {
            search = run.words[++i];
        } else {
            return run.usage("user list takes only --search TEXT");
        }
    }
    // Page by page, so that every user is listed.
    std::vector<std::vector<std::string>> rows{{"ACCOUNT", "NAME", "DEPT", "STATE"}};
    long long total = 0;
    for (long long offset = 0;; offset += 500) {
        std::optional<ctk::json::JsonInputStream> answer;
        std::string path = "/api/v1/users?limit=500&offset=" + std::to_string(offset);
        if (!search.empty()) path += "&search=" + urlEncode(search);
        bool json = run.json;
        run.json = json && offset == 0;
        int status = run.call("GET", path, "", answer);
        run.json = json;
        if (status != kDone) return status;
        total = std::atoll(text(answer->unit()["total"]).c_str());
        ctk::json::JsonArray users = answer->unit()["users"].arrayValue();
        for (std::size_t i = 0; users && i < users.size(); ++i) {
            JsonUnit user = users.at(i);
            rows.push_back({text(user["account"]), text(user["name"]), text(user["dept_id"]),
                            text(user["disabled"]) == "true" ? "disabled" : "active"});
        }
        if (json || !users || users.size() == 0 || offset + 500 >= total) break;
    }
    if (run.json) return kDone;
    printTable(run.out, rows);
    run.out << total << (total == 1 ? " user\n" : " users\n");
    return kDone;
}

int userShow(Invocation& run) {
    std::optional<ctk::json::JsonInputStream> answer;
    int status = run.call("GET", "/api/v1/users/" + urlEncode(run.words[2]), "", answer);
    if (status == kDone && !run.json) printUser(run.out, answer->unit());
    return status;
}

int userAdd(Invocation& run) {
    std::string name;
    std::string dept;
    for (std::size_t i = 3; i < run.words.size(); ++i) {
        if (run.words[i] == "--name" && i + 1 < run.words.size()) {
            name = run.words[++i];
        } else if (run.words[i] == "--dept" && i + 1 < run.words.size()) {
            dept = run.words[++i];
        } else {
            return run.usage("user add takes --name NAME and --dept ID");
        }
    }
    if (name.empty()) return run.usage("user add needs --name NAME");
    if (!dept.empty() && dept.find_first_not_of("0123456789") != std::string::npos) {
        return run.usage("--dept takes a department's number");
    }
    std::optional<std::string> password = readPassword(run.in, run.err);
    if (!password) return run.usage("no password on standard input");
    JsonUnit body;
    body["account"] << run.words[2];
    body["name"] << name;
    if (!dept.empty()) body["dept_id"] << std::atoll(dept.c_str());
    body["password"] << *password;
    ctk::wipeString(*password);
    body.wipeOnRelease();
    std::string text = body.toString(false, true, 0);
    std::optional<ctk::json::JsonInputStream> answer;
    int status = run.call("POST", "/api/v1/users", text, answer);
    ctk::wipeString(text);
    if (status == kDone && !run.json) {
        run.out << "created " << imadmin::text(answer->unit()["account"]) << " (staff id "
                << imadmin::text(answer->unit()["staff_id"]) << ")\n";
    }
    return status;
}

int userPasswd(Invocation& run) {
    std::optional<std::string> password = readPassword(run.in, run.err);
    if (!password) return run.usage("no password on standard input");
    JsonUnit body;
    body["password"] << *password;
    ctk::wipeString(*password);
    body.wipeOnRelease();
    std::string text = body.toString(false, true, 0);
    std::optional<ctk::json::JsonInputStream> answer;
    int status =
        run.call("POST", "/api/v1/users/" + urlEncode(run.words[2]) + "/password", text, answer);
    ctk::wipeString(text);
    if (status == kDone && !run.json) {
        run.out << "the password of " << run.words[2]
                << " was reset; its login token and sessions were ended\n";
    }
    return status;
}

// A call whose answer is a line of its own.
int simple(Invocation& run, const std::string& method, const std::string& path,
           const std::string& done) {
    std::optional<ctk::json::JsonInputStream> answer;
    int status = run.call(method, path, "", answer);
    if (status == kDone && !run.json) run.out << done << "\n";
    return status;
}

int sessions(Invocation& run) {
    std::string path = "/api/v1/sessions";
    if (run.words.size() == 2) path += "?account=" + urlEncode(run.words[1]);
    std::optional<ctk::json::JsonInputStream> answer;
    int status = run.call("GET", path, "", answer);
    if (status != kDone || run.json) return status;
    std::vector<std::vector<std::string>> rows{
        {"ACCOUNT", "NODE", "ADDRESS", "SINCE (UTC)", "CLIENT TYPE"}};
    ctk::json::JsonArray list = answer->unit()["sessions"].arrayValue();
    for (std::size_t i = 0; list && i < list.size(); ++i) {
        JsonUnit session = list.at(i);
        std::time_t since = std::time_t(std::atoll(text(session["login_time"]).c_str()) / 1000);
        std::tm parts{};
        gmtime_r(&since, &parts);
        std::ostringstream when;
        when << std::put_time(&parts, "%Y-%m-%d %H:%M:%S");
        std::string node = text(session["node"]);
        rows.push_back({text(session["account"]), node.empty() ? "-" : node,
                        text(session["address"]), when.str(), text(session["client_type"])});
    }
    printTable(run.out, rows);
    std::size_t count = list ? list.size() : 0;
    run.out << count << (count == 1 ? " session" : " sessions")
            << (text(answer->unit()["complete"]) == "false"
                    ? " (the cluster's bus is out of reach: this node's only)\n"
                    : "\n");
    return kDone;
}

int backup(Invocation& run) {
    std::string target = run.words[1];
    // The server writes the file: a relative path means imadmin's directory.
    if (!target.empty() && target.front() != '/') {
        target = (std::filesystem::current_path() / target).lexically_normal().string();
    }
    JsonUnit body;
    body["path"] << target;
    std::optional<ctk::json::JsonInputStream> answer;
    int status =
        run.call("POST", "/api/v1/backup", body.toString(false, true, 0), answer, kBackupTimeout);
    if (status == kDone && !run.json) {
        run.out << "backup written to " << text(answer->unit()["path"]) << " ("
                << text(answer->unit()["bytes"]) << " bytes)\n";
    }
    return status;
}

int version(Invocation& run) {
    std::optional<ctk::json::JsonInputStream> answer;
    int status = run.call("GET", "/api/v1/server", "", answer);
    if (status == kDone && !run.json) {
        run.out << "imadmin " << IMADMIN_VERSION << "\nimserver " << text(answer->unit()["version"])
                << "\n";
    }
    return status;
}

// The commands: their words, the number of words they take (beyond those,
// options are each command's own), and what they run.
struct Command {
    std::vector<std::string> words;
    std::size_t operands;  // words after the command's own
    bool moreAllowed;      // options may follow
    std::function<int(Invocation&)> run;
};

std::string path(Invocation& run, const char* suffix) {
    return "/api/v1/users/" + urlEncode(run.words[2]) + suffix;
}

const std::vector<Command>& commands() {
    static const std::vector<Command> kCommands = {
        {{"user", "list"}, 0, true, userList},
        {{"user", "show"}, 1, false, userShow},
        {{"user", "add"}, 1, true, userAdd},
        {{"user", "passwd"}, 1, false, userPasswd},
        {{"user", "disable"},
         1,
         false,
         [](Invocation& run) {
             return simple(run, "POST", path(run, "/disable"),
                           run.words[2] + " disabled; its sessions were ended");
         }},
        {{"user", "enable"},
         1,
         false,
         [](Invocation& run) {
             return simple(run, "POST", path(run, "/enable"), run.words[2] + " enabled");
         }},
        {{"user", "delete"},
         1,
         false,
         [](Invocation& run) {
             return simple(run, "DELETE", path(run, ""), run.words[2] + " deleted");
         }},
        {{"sessions"}, 0, false, sessions},
        {{"kick"},
         1,
         false,
         [](Invocation& run) {
             return simple(run, "DELETE", "/api/v1/sessions/" + urlEncode(run.words[1]),
                           "the sessions of " + run.words[1] + " were ended");
         }},
        {{"backup"}, 1, false, backup},
        {{"version"}, 0, false, version},
    };
    return kCommands;
}

}  // namespace

std::string defaultConfigPath() {
    const char* path = std::getenv("IMADMIN_CONFIG");
    return path != nullptr && *path != '\0' ? path : "/etc/imserver/imserver.conf";
}

int runImadmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
    Invocation run{std::nullopt, std::nullopt, false, {}, in, out, err, {}, {}};
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help") {
            out << kUsage;
            return kDone;
        }
        if (flag == "--version") {
            out << "imadmin " << IMADMIN_VERSION << "\n";
            return kDone;
        }
        if (flag == "--json") {
            run.json = true;
        } else if ((flag == "--url" || flag == "--token-file") && i + 1 < args.size()) {
            (flag == "--url" ? run.url : run.tokenFile) = args[++i];
        } else {
            return run.usage(flag == "--url" || flag == "--token-file" ? flag + " needs a value"
                                                                       : "unknown option " + flag);
        }
    }
    run.words.assign(args.begin() + std::ptrdiff_t(i), args.end());
    if (run.words.empty()) return run.usage("no command");
    const Command* chosen = nullptr;
    for (const Command& command : commands()) {
        if (run.words.size() < command.words.size()) continue;
        if (std::equal(command.words.begin(), command.words.end(), run.words.begin())) {
            chosen = &command;
            break;
        }
    }
    if (chosen == nullptr) {
        std::string asked = run.words[0];
        if (asked == "user" && run.words.size() > 1) asked += " " + run.words[1];
        return run.usage("unknown command " + asked);
    }
    std::size_t given = run.words.size() - chosen->words.size();
    bool fits = given == chosen->operands || (chosen->moreAllowed && given > chosen->operands) ||
                (chosen->words[0] == "sessions" && given <= 1);
    if (!fits || (chosen->operands == 1 && run.words[chosen->words.size()].starts_with("--"))) {
        std::string name;
        for (const std::string& word : chosen->words) name += (name.empty() ? "" : " ") + word;
        return run.usage(name + (chosen->operands == 1 ? " takes one name" : " takes no name"));
    }

    Defaults defaults = readDefaults(defaultConfigPath());
    std::string url = run.url.value_or(defaults.url);
    if (url.empty()) {
        return run.usage("no --url, and no admin setting in " + defaultConfigPath());
    }
    if (!parseAdminUrl(url, run.address)) return run.usage("the URL must be http://HOST:PORT");
    std::string tokenFile = run.tokenFile.value_or(defaults.tokenFile);
    std::ifstream file(tokenFile);
    std::getline(file, run.token);
    run.token = trim(run.token);
    if (!file && run.token.empty()) {
        err << "imadmin: cannot read the token file " << tokenFile << "\n";
        return kUnreachable;
    }
    int status = chosen->run(run);
    ctk::wipeString(run.token);
    return status;
}

}  // namespace imadmin
