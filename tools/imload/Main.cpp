// imload: load for imserver from simulated clients over real sockets, and
// the trivial relay that serves as its baseline.
//
//   imload relay   [--port P]                         the baseline relay
//   imload seed    --users N [--iterations N]         a seed file of N load users
//   imload chat    [--relay] --port P [--clients N] [--rate MSG/S] [--seconds S]
//                  [--window W] [--body BYTES]        ring chat; throughput, latency
//   imload logins  --port P [--clients N]             a storm of N logins at once
//   imload hashrate [--iterations N] [--seconds S]    one core's login hash rate
//   imload disksync --dir DIR [--rounds N]            one fdatasync of 8 KiB appended
//                                                     to a file in DIR, timed
//   imload fill    --db LOCATION [--messages N]       N more messages between <prefix>0
//                                                     and <prefix>1, written straight in
//   imload queries --port P [--rounds N]              <prefix>0's history pages, recent
//                                                     list and contact list, timed
//   imload sessions --port P --pid PID [--clients N] [--wave N] [--seconds S]
//                  N logged-in sessions held open; the server's memory per
//                  session and its processor time while they idle for S s
//
// Results are printed as "name value" lines so scripts can pick them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "DiskSync.h"
#include "Load.h"
#include "Queries.h"
#include "Relay.h"
#include "Sessions.h"
#include "imserver/PasswordHasher.h"

namespace {

using namespace imload;

int usage() {
    std::fprintf(
        stderr,
        "usage: imload relay|seed|chat|logins|hashrate|disksync|fill|queries|sessions [options]\n"
        "  --address A --port P --relay --clients N --rate R --seconds S --window W\n"
        "  --body BYTES --users N --iterations N --prefix P --password PW\n"
        "  --db LOCATION --messages N --rounds N --pid PID --wave N --dir DIR\n");
    return 2;
}

void printSpread(const char* name, const Spread& spread) {
    std::printf("%s_p50_us %.1f\n%s_p90_us %.1f\n%s_p99_us %.1f\n%s_max_us %.1f\n", name,
                spread.p50, name, spread.p90, name, spread.p99, name, spread.max);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string mode = argv[1];
    LoadSettings settings;
    int users = 100;
    int iterations = imserver::kDefaultPbkdf2Iterations;
    FillSettings fill;
    int rounds = 50;
    long pid = 0;
    int wave = 500;
    std::string directory;
    for (int i = 2; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "imload: %s needs a value\n", flag.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (flag == "--relay") {
            settings.relay = true;
        } else if (flag == "--address") {
            settings.address = value();
        } else if (flag == "--port") {
            settings.port = std::uint16_t(std::atoi(value().c_str()));
        } else if (flag == "--clients") {
            settings.clients = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--rate") {
            settings.rate = std::atof(value().c_str());
        } else if (flag == "--seconds") {
            settings.seconds = std::max(0.1, std::atof(value().c_str()));
        } else if (flag == "--window") {
            settings.window = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--body") {
            settings.bodyBytes = std::max(0, std::atoi(value().c_str()));
        } else if (flag == "--users") {
            users = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--iterations") {
            iterations = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--prefix") {
            settings.prefix = value();
        } else if (flag == "--password") {
            settings.password = value();
        } else if (flag == "--db") {
            fill.database = value();
        } else if (flag == "--messages") {
            fill.messages = std::max(1LL, std::atoll(value().c_str()));
        } else if (flag == "--rounds") {
            rounds = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--pid") {
            pid = std::atol(value().c_str());
        } else if (flag == "--wave") {
            wave = std::max(1, std::atoi(value().c_str()));
        } else if (flag == "--dir") {
            directory = value();
        } else {
            return usage();
        }
    }
    if (mode == "relay") return runRelay(settings.address, settings.port) ? 0 : 1;
    if (mode == "seed") {
        std::fputs(seedText(settings.prefix, settings.password, users, iterations).c_str(), stdout);
        return 0;
    }
    if (mode == "chat") {
        ChatResult result = runChat(settings);
        if (result.failedLogins != 0) {
            std::fprintf(stderr, "imload: %d clients could not connect or log in\n",
                         result.failedLogins);
            return 1;
        }
        std::printf("sent %llu\nacknowledged %llu\nrefused %llu\ndelivered %llu\nmsg_per_s %.0f\n",
                    static_cast<unsigned long long>(result.sent),
                    static_cast<unsigned long long>(result.acknowledged),
                    static_cast<unsigned long long>(result.refused),
                    static_cast<unsigned long long>(result.delivered), result.deliveredPerSecond);
        printSpread("ack", result.ack);
        printSpread("delivery", result.delivery);
        return 0;
    }
    if (mode == "logins") {
        LoginResult result = runLoginStorm(settings);
        std::printf("logins %d\naccepted %d\nseconds %.3f\nlogins_per_s %.1f\n", result.attempted,
                    result.accepted, result.seconds, result.perSecond);
        printSpread("request", result.request);
        return result.accepted == result.attempted ? 0 : 1;
    }
    if (mode == "sessions") {
        if (pid <= 0) {
            std::fprintf(stderr, "imload: sessions needs --pid, the server's process id\n");
            return 2;
        }
        SessionsResult result = runSessions(settings, pid_t(pid), wave, settings.seconds);
        std::printf(
            "sessions %d\nlogged_in %d\nlogin_seconds %.2f\nrss_before_kib %ld\n"
            "rss_after_kib %ld\nbytes_per_session %.0f\nidle_seconds %.1f\n"
            "idle_cpu_seconds %.3f\nidle_cpu_percent %.2f\n",
            result.wanted, result.loggedIn, result.loginSeconds, result.rssBeforeKiB,
            result.rssAfterKiB, result.bytesPerSession, result.idleSeconds, result.idleCpuSeconds,
            100.0 * result.idleCpuSeconds / result.idleSeconds);
        if (result.loggedIn != result.wanted) {
            std::fprintf(stderr,
                         "imload: %d of %d sessions logged in (does the server's cap on "
                         "connections not logged in per address allow --wave %d?)\n",
                         result.loggedIn, result.wanted, wave);
            return 1;
        }
        return 0;
    }
    if (mode == "hashrate") {
        std::string stored = imserver::hashPassword("load-pw", iterations);
        auto started = std::chrono::steady_clock::now();
        int done = 0;
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(1) || done < 5) {
            imserver::verifyPassword("load-pw", stored);
            ++done;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("hashes_per_s %.1f\n", done / seconds);
        return 0;
    }
    if (mode == "disksync") {
        if (directory.empty()) return usage();
        try {
            printSpread("fdatasync", measureDiskSync(directory, rounds));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "imload: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (mode == "fill") {
        if (fill.database.empty()) return usage();
        fill.prefix = settings.prefix;
        try {
            std::printf("messages %lld\n", fillStore(fill));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "imload: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (mode == "queries") {
        QueryResult result = runQueries(settings, rounds);
        if (!result.ok) {
            std::fprintf(stderr, "imload: the queries got no answer\n");
            return 1;
        }
        std::printf("total %d\nconversations %d\ncontacts %d\n", result.total, result.conversations,
                    result.contactEntries);
        printSpread("clock", result.clock);
        printSpread("newest_page", result.newestPage);
        printSpread("middle_page", result.middlePage);
        printSpread("recent", result.recent);
        printSpread("contact_list", result.contacts);
        return 0;
    }
    return usage();
}
