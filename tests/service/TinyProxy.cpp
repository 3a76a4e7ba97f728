#include "service/TinyProxy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace servicetest {
namespace {

// Readable by the user tinyproxy started as root changes to.
void shareWithProxy(const std::string& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::others_read);
}

std::string readAll(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

}  // namespace

bool TinyProxy::available() {
    return access(kTinyproxyPath, X_OK) == 0;
}

TinyProxy::TinyProxy(const TinyProxyConfig& config, testsupport::PortPicker pickPort) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qal_service_proxy_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot make a temporary directory";
        return;
    }
    dir_ = pattern;
    // tinyproxy started as root changes to this user, who must read the
    // configuration and write the log.
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    // Its answer to a request that is not for a proxy names this directory.
    std::ofstream(dir_ + "/error.html") << "<html><body>" << dir_ << "</body></html>\n";
    shareWithProxy(dir_ + "/error.html");
    try {
        port_ = testsupport::startOnFreePort(
            "tinyproxy", pickPort, [&](std::uint16_t port) { return startOn(config, port); });
        running_ = true;
    } catch (const std::exception& failure) {
        error_ = failure.what();
    }
}

testsupport::PortAttempt TinyProxy::startOn(const TinyProxyConfig& config, std::uint16_t port) {
    const std::string configPath = dir_ + "/tinyproxy.conf";
    const std::string errorsPath = dir_ + "/stderr.log";
    {
        // Straight to the file: no freed copy of the proxy password is left
        // on the heap (the secret-wipe tests search freed memory for it).
        std::ofstream out(configPath);
        out << "Port " << port << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 20\n"
            << "Allow 127.0.0.1\n"
            << "LogLevel Info\n"
            << "LogFile \"" << dir_ << "/tinyproxy.log\"\n"
            << "DefaultErrorFile \"" << dir_ << "/error.html\"\n";
        if (getuid() == 0) out << "User nobody\nGroup nogroup\n";
        if (!config.user.empty())
            out << "BasicAuth " << config.user << " " << config.password << "\n";
        for (std::uint16_t p : config.connectPorts) out << "ConnectPort " << p << "\n";
    }
    shareWithProxy(configPath);

    const pid_t child = fork();
    if (child == 0) {
        const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors >= 0) dup2(errors, 2);
        execl(kTinyproxyPath, kTinyproxyPath, "-d", "-c", configPath.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) throw std::runtime_error("fork failed");
    // Something else listening on the port may answer before tinyproxy
    // tried to bind it (and ended, as it does when the port is taken).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            const std::string said = readAll(errorsPath);
            // It does not say why; on 127.0.0.1 that is a port in use.
            if (said.find("Could not create listening sockets") != std::string::npos) {
                return testsupport::PortAttempt::Taken;
            }
            throw std::runtime_error("tinyproxy exited at start: " + said + "; see " + dir_ +
                                     "/tinyproxy.log");
        }
        if (answersOn(port)) {
            pid_ = child;
            return testsupport::PortAttempt::Started;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    throw std::runtime_error("tinyproxy does not answer on port " + std::to_string(port));
}

bool TinyProxy::answersOn(std::uint16_t port) const {
    auto ours = [this](const std::string& answer) {
        return answer.find(dir_) != std::string::npos;
    };
    return ours(testsupport::askLoopback(port, "GET / HTTP/1.0\r\n\r\n", 300, ours));
}

TinyProxy::~TinyProxy() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace servicetest
