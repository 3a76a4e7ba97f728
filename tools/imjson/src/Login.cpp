/*
 * Splits HOST:PORT, obtains the password from a file or the terminal, and passes both on to the
 * loaded library's connect and login functions. loginWithPassword copies the password into a
 * fixed-size structure and blanks that copy after the call; the caller's own string keeps its
 * characters until wipe is called on it. Parsing and reading report failure with an empty
 * optional, while the two library calls return the library's result unchanged.
 */
#include "Login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

namespace imjson {
namespace {

constexpr const char* kClientVersion = "imjson 1.0";

// Text longer than size - 1 bytes is cut, and the zero fill leaves a terminator behind it. size
// must be at least 1, or size - 1 wraps.
void copyField(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void stripLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

}  // namespace

void wipe(std::string& secret) {
    // Writing through volatile keeps the compiler from dropping the zeros as dead stores; clear
    // alone would only reset the length.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

std::optional<ServerAddress> parseServerAddress(const std::string& text) {
    // The last colon splits, so "example:5222" gives "example" and 5222, and ":5222" fails for
    // want of a host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    unsigned port = 0;
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, port);
    // Parsing stops at the first non-digit, so "80x" fails the end test. The wider unsigned lets
    // 65536 be refused here instead of becoming 0 in the cast.
    if (error != std::errc() || stop != end || port == 0 || port > 65535) return std::nullopt;
    return ServerAddress{text.substr(0, colon), static_cast<std::uint16_t>(port)};
}

std::optional<std::string> readPasswordFile(const std::string& path, std::string& error,
                                            std::string& warning) {
    struct stat status {};
    // Mode 0640 & 077 leaves 040 and warns, but reading goes on. A failed stat is passed over,
    // since opening the file reports the error.
    if (stat(path.c_str(), &status) == 0 && (status.st_mode & 077) != 0) {
        warning = path + " can be read by others; chmod 600 it";
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path;
        return std::nullopt;
    }
    std::string password;
    std::getline(in, password);
    stripLineEnd(password);
    if (password.empty()) {
        error = "the password file " + path + " is empty";
        return std::nullopt;
    }
    return password;
}

std::optional<std::string> promptPassword(const std::string& account, std::string& error) {
    // Opening the terminal itself leaves standard input free for request lines.
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        error = "no terminal to ask for the password: use --password-file FILE";
        return std::nullopt;
    }
    const std::string prompt = "password for " + account + ": ";
    (void)!write(tty, prompt.data(), prompt.size());
    termios saved{};
    const bool echoOff = tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards typed input not yet read, so earlier keystrokes do not end up in
        // the password.
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c;
    while (read(tty, &c, 1) == 1 && c != '\n') password += c;
    if (echoOff) tcsetattr(tty, TCSAFLUSH, &saved);
    (void)!write(tty, "\n", 1);
    close(tty);
    stripLineEnd(password);
    return password;
}

int connectToServer(const LibraryApi& api, const ServerAddress& server, const TlsOptions& tls) {
    auto proxy = std::make_unique<ImProxyConfig>();
    std::memset(proxy.get(), 0, sizeof *proxy);
    std::unique_ptr<ImTlsConfig> tlsConfig;
    if (tls.enabled) {
        tlsConfig = std::make_unique<ImTlsConfig>();
        std::memset(tlsConfig.get(), 0, sizeof *tlsConfig);
        tlsConfig->tlsVersion = tls.version;
        tlsConfig->tlsVerifyMode = tls.verifyMode;
        copyField(tlsConfig->rootCertPath, sizeof tlsConfig->rootCertPath, tls.rootCertPath);
    }
    // Without TLS tlsConfig is still empty, so a null pointer is passed.
    return api.ImConnectToServer(server.host.c_str(), server.port, tls.enabled ? 1 : 0, proxy.get(),
                                 tlsConfig.get(), nullptr, 0);
}

int loginWithPassword(const LibraryApi& api, const std::string& account,
                      const std::string& password, int clientType, int waitSeconds) {
    auto param = std::make_unique<ImLoginParam>();
    std::memset(param.get(), 0, sizeof *param);
    copyField(param->account, sizeof param->account, account);
    copyField(param->password, sizeof param->password, password);
    copyField(param->version, sizeof param->version, kClientVersion);
    param->authType = 1;
    param->loginValueA = clientType;
    param->waitSeconds = waitSeconds;
    auto ack = std::make_unique<ImLoginAckInfo>();
    std::memset(ack.get(), 0, sizeof *ack);
    const int result = api.ImLogin(param.get(), ack.get());
    api.ImFreeAck(ack.get());
    volatile char* secret = param->password;
    for (std::size_t i = 0; i < sizeof param->password; ++i) secret[i] = 0;
    return result;
}

}  // namespace imjson
