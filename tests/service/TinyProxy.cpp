#include "service/TinyProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace servicetest {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port nobody listens on right now.
std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool TinyProxy::available() {
    return access(kTinyproxyPath, X_OK) == 0;
}

TinyProxy::TinyProxy(const TinyProxyConfig& config) {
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
    port_ = freePort();
    const std::string configPath = dir_ + "/tinyproxy.conf";
    {
        std::ofstream out(configPath);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 20\n"
            << "Allow 127.0.0.1\n"
            << "LogLevel Info\n"
            << "LogFile \"" << dir_ << "/tinyproxy.log\"\n";
        if (getuid() == 0) out << "User nobody\nGroup nogroup\n";
        if (!config.user.empty())
            out << "BasicAuth " << config.user << " " << config.password << "\n";
        for (std::uint16_t p : config.connectPorts) out << "ConnectPort " << p << "\n";
    }
    std::filesystem::permissions(configPath, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write |
                                                 std::filesystem::perms::others_read);

    pid_ = fork();
    if (pid_ == 0) {
        execl(kTinyproxyPath, kTinyproxyPath, "-d", "-c", configPath.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    for (int i = 0; i < 100 && !running_; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "tinyproxy exited at start; see " + dir_ + "/tinyproxy.log";
            return;
        }
        running_ = accepts(port_);
        if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!running_) error_ = "tinyproxy does not accept connections";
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
