/*
 * Runs a real imserver as a child process and learns from its standard output where it listens.
 * The constructor writes the seed, forks and then blocks until the child has printed its first
 * line or closed its output, so the port is known on return; without that line port_ stays 0. The
 * measuring methods read the child's entries under /proc and need it to be running. The destructor
 * ends the child before the temporary directory with its database is removed.
 */
#include "ServerProcess.h"

#include "EngineProcesses.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace imserver::test {

ServerProcess::ServerProcess(const std::vector<std::string>& flags, long openFiles) {
    std::string seed = (dir_.path() / "seed.json").string();
    std::ofstream(seed) << kSeed;
    std::vector<std::string> args{serverProgram().string(),
                                  "--port",
                                  "0",
                                  "--seed",
                                  seed,
                                  "--db",
                                  (dir_.path() / "im.db").string(),
                                  "--pbkdf2-iterations",
                                  std::to_string(kTestIterations)};
    args.insert(args.end(), flags.begin(), flags.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // Under AddressSanitizer freed memory would wait in its quarantine
        // and count as resident.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = std::string(asan != nullptr ? asan : "") +
                              ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        if (openFiles > 0) {
            rlimit limit{rlim_t(openFiles), rlim_t(openFiles)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stream buffers copied from
        // the test process; the parent then reads end of file.
        _exit(127);
    }
    // If the parent kept this end open, a child that died early would not show as end of file and
    // the read below would block.
    close(out[1]);
    // "imserver listening on 127.0.0.1:PORT, database ...[, metrics on ADDRESS:PORT]"
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    std::size_t colon = line.find("127.0.0.1:");
    if (colon != std::string::npos) port_ = std::uint16_t(std::stoi(line.substr(colon + 10)));
    metricsPort_ = portAfter(line, "metrics on ");
    adminPort_ = portAfter(line, "admin on ");
}

ServerProcess::~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Up to 500 polls of 10 ms, about 5 seconds. Once the child is reaped here, the next waitpid
    // returns -1 and not 0, so SIGKILL is sent only to a child still running.
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
}

long ServerProcess::residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

double ServerProcess::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name (which ends with the last ')').
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // The text now starts at field 3, the state, so i matches the field numbers of /proc/PID/stat.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace imserver::test
