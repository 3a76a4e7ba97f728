#include "Sessions.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Socket.h"
#include "ctk/json.h"
#include "immessage/AllMessages.h"
#include "imservice/FrameCodec.h"

namespace imload {

namespace {

using Clock = std::chrono::steady_clock;

// The number is in KiB; stol skips the blanks before it and stops at the unit. A process that is
// gone yields -1.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// User and system time of the process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold blanks or parentheses, so fields
    // are counted from the last closing one. Two characters on, field 3 begins.
    std::size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    }
    // At 100 ticks per second, 150 ticks are 1.5 seconds.
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// As many descriptors as the hard limit allows: one per session.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::string loginFrame(const LoadSettings& settings, int index) {
    immessage::LoginArg arg;
    arg.account_ = settings.prefix + std::to_string(index);
    arg.password_ = settings.password;
    arg.authType_ = 1;
    arg.version_ = "imload";
    std::string bytes;
    imservice::encodeFrame(arg.type(), std::uint32_t(index + 1),
                           arg.toJson().toString(false, true, 0), bytes);
    return bytes;
}

// Reads fd until its login's answer; true when accepted.
bool awaitLogin(int fd) {
    // The decoder goes away with the call, along with anything read past the answer; the session
    // only idles afterwards.
    imservice::FrameDecoder decoder;
    char buffer[4096];
    while (true) {
        while (std::optional<imservice::Frame> frame = decoder.next()) {
            if (frame->type != immessage::LoginAck::kType) continue;
            immessage::LoginAck ack;
            ctk::json::JsonInputStream body(frame->body.c_str(), frame->body.size());
            ack.readJson(body.unit());
            return ack.result_;
        }
        ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the server closed the connection; a negative size also covers the receive
        // timeout that runSessions sets.
        if (size <= 0) return false;
        decoder.feed(std::string_view(buffer, std::size_t(size)));
    }
}

}  // namespace

SessionsResult runSessions(const LoadSettings& settings, pid_t pid, int wave, double idleSeconds) {
    raiseDescriptorLimit();
    SessionsResult result;
    result.wanted = settings.clients;
    result.rssBeforeKiB = residentKiB(pid);
    std::vector<int> sockets;
    sockets.reserve(std::size_t(settings.clients));
    auto started = Clock::now();
    for (int first = 0; first < settings.clients; first += wave) {
        // With 1200 clients and a wave of 500 the waves cover 0 to 499, 500 to 999 and 1000 to
        // 1199. The wave must be positive or the loop would not advance.
        int last = std::min(settings.clients, first + wave);
        std::vector<int> fresh;
        for (int i = first; i < last; ++i) {
            int fd = connectTo(settings.address, settings.port);
            if (fd < 0) break;
            timeval timeout{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // Recorded before the send, so the socket is closed at the end even if sending fails.
            fresh.push_back(fd);
            if (!sendAll(fd, loginFrame(settings, i))) break;
        }
        // Answers are read only once the wave's logins are sent, so the wave size bounds how many
        // connections wait for login together.
        for (int fd : fresh) {
            if (awaitLogin(fd)) ++result.loggedIn;
            sockets.push_back(fd);
        }
        if (int(fresh.size()) != last - first) break;  // out of descriptors or refused
    }
    result.loginSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Let the logins' after-effects (presence, pending rounds) settle.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    result.rssAfterKiB = residentKiB(pid);
    if (result.loggedIn > 0) {
        // Growth of 51200 KiB over 1000 sessions gives 52428.8 bytes each.
        result.bytesPerSession =
            double(result.rssAfterKiB - result.rssBeforeKiB) * 1024.0 / result.loggedIn;
    }
    double cpu = cpuSeconds(pid);
    auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    result.idleCpuSeconds = cpuSeconds(pid) - cpu;
    // Measured, not taken from idleSeconds, because a sleep may run longer than asked.
    result.idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    for (int fd : sockets) closeSocket(fd);
    return result;
}

}  // namespace imload
