// Running the built programs from host tests: imserver on a free port in a
// temporary directory, and child processes with their output in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "readFile.h"
#include "sourceRoot.h"

namespace hosttest {

namespace fs = std::filesystem;

using testsupport::kSourceRoot;

// build/<dir>/tests/host_tests -> build/<dir>/...
inline fs::path built(const fs::path& relative) {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / relative;
}

using testsupport::readFile;

// A child process with its standard output (and error) in a file and its
// standard input from a file (default /dev/null).
class Process {
  public:
    Process(const std::vector<std::string>& argv, const fs::path& output,
            const fs::path& input = "/dev/null") {
        // Everything the child needs is made before fork: it only calls
        // async-signal-safe functions.
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const std::string outputPath = output.string();
        const std::string inputPath = input.string();
        pid_ = fork();
        if (pid_ != 0) return;
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const int in = open(inputPath.c_str(), O_RDONLY);
        dup2(in, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit status, or -1 when the process had to be killed after patience.
    int wait(std::chrono::seconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        kill(pid_, SIGTERM);
        wait(std::chrono::seconds(10));
    }
    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

// Polls file until pattern matches; the first group of the match.
inline std::string awaitInFile(const fs::path& file, const std::regex& pattern) {
    for (int i = 0; i < 200; ++i) {
        std::smatch match;
        const std::string text = readFile(file);
        if (std::regex_search(text, match, pattern)) return match[1];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/imjson_host_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline void writeSecret(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text << "\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// imserver with the seed accounts on a free loopback port, in dir.
class ImServer {
  public:
    // extra: more arguments (--tls-cert FILE --tls-key FILE).
    explicit ImServer(const fs::path& dir, const std::vector<std::string>& extra = {})
        : log_(dir / "server.log"), process_(arguments(extra), log_) {
        port_ = awaitInFile(log_, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
    }
    ~ImServer() { process_.stop(); }
    // "" when the server did not start.
    const std::string& port() const { return port_; }
    std::string log() const { return readFile(log_); }

  private:
    static std::vector<std::string> arguments(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{built("im/server/imserver").string(),
                                      "--port",
                                      "0",
                                      "--db",
                                      ":memory:",
                                      "--seed",
                                      (kSourceRoot / "data" / "seed.json").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    fs::path log_;
    Process process_;
    std::string port_;
};

}  // namespace hosttest
