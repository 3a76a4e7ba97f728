#include "HostSession.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Catalogue.h"
#include "Inbox.h"
#include "JsonText.h"
#include "LineSource.h"
#include "Login.h"
#include "Script.h"
#include "Shorthand.h"

namespace imjson {
namespace {

constexpr int kReceiveSliceMs = 200;
constexpr auto kLogoutPatience = std::chrono::seconds(3);
constexpr const char* kLogoutEvent = "IM_E_EVENT_IM_LOGOUT_NOTIFY";

// Prints and keeps every text the library hands out, until asked to stop
// and the queue has been quiet for one slice.
class Receiver {
  public:
    Receiver(const LibraryApi& api, Transcript& transcript, Inbox& inbox)
        : api_(api), transcript_(transcript), inbox_(inbox), thread_([this] { run(); }) {}
    ~Receiver() { stop(); }

    void stop() {
        stopping_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() {
        for (;;) {
            char* text = nullptr;
            if (api_.IMWaitMsgExport(&text, kReceiveSliceMs)) {
                std::string copy(text);
                api_.IMFreeExportMsg(text);
                std::string name = transcript_.received(copy);
                inbox_.add(std::move(name), std::move(copy));
                continue;
            }
            if (stopping_.load(std::memory_order_acquire)) return;
        }
    }

    const LibraryApi& api_;
    Transcript& transcript_;
    Inbox& inbox_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The label a request text names by its "cmd", or "".
std::string requestName(const std::string& text) {
    const auto cmd = memberAt(text, "cmd");
    if (!cmd) return "";
    try {
        const auto code = static_cast<std::uint32_t>(std::stoull(*cmd)) & 0xFFFFu;
        const char* label = labelOf(code);
        return label != nullptr ? label : "code " + std::to_string(code);
    } catch (const std::exception&) {
        return "";
    }
}

class Session {
  public:
    Session(const Options& options, const LibraryApi& api, Transcript& transcript,
            const std::atomic<bool>& interrupted)
        : options_(options), api_(api), transcript_(transcript), interrupted_(interrupted) {}

    int run(const std::string& password) {
        api_.ImInit();
        int status = kExitDone;
        {
            Receiver receiver(api_, transcript_, inbox_);
            status = connectAndLogin(password);
            if (status == kExitDone) status = runInput();
            if (status == kExitDone) status = runWaitFor();
            if (interrupted_.load(std::memory_order_acquire)) status = kExitInterrupted;
            if (loggedIn_) logout();
            receiver.stop();
        }
        transcript_.session("uninit", api_.ImUnInit());
        return status;
    }

  private:
    int connectAndLogin(const std::string& password) {
        const ServerAddress server = *parseServerAddress(options_.server);
        const int connected = connectToServer(api_, server, options_.tls);
        transcript_.session("connect", connected);
        if (connected != 0) return kExitFailed;
        const int login = loginWithPassword(api_, options_.user, password, options_.clientType,
                                            options_.loginWaitSeconds);
        transcript_.session("login", login);
        if (login != 0) return kExitFailed;
        loggedIn_ = true;
        return kExitDone;
    }

    int runInput() {
        LineSource source(options_.script);
        if (!source.good()) {
            std::fprintf(stderr, "imjson: cannot read the script %s\n", options_.script.c_str());
            return kExitBadInput;
        }
        const bool fromScript = !options_.script.empty();
        std::string line;
        while (source.next(line, interrupted_)) {
            std::string error;
            const int status = runLine(line, error);
            if (status == kExitDone) continue;
            std::fprintf(
                stderr, "imjson: %s%s\n",
                fromScript
                    ? (options_.script + ":" + std::to_string(source.lineNumber()) + ": ").c_str()
                    : "",
                error.c_str());
            // A terminal user corrects the line; a script stops.
            if (fromScript) return status;
        }
        return kExitDone;
    }

    int runLine(const std::string& raw, std::string& error) {
        const auto line = variables_.substitute(raw, error);
        if (!line) return kExitBadInput;
        if (isDirectiveLine(*line)) {
            const auto directive = parseDirective(*line, error);
            if (!directive) return kExitBadInput;
            return runDirective(*directive, error);
        }
        if (line->find_first_not_of(" \t\r") == std::string::npos) return kExitDone;
        const RequestLine request = expandRequest(*line, nextSno_);
        if (request.text.empty()) {
            error = request.error;
            return kExitBadInput;
        }
        ++nextSno_;
        transcript_.request(requestName(request.text), request.text);
        std::vector<char> buffer(request.text.begin(), request.text.end());
        buffer.push_back('\0');
        api_.IMRecvMsgImport(buffer.data(), static_cast<int>(request.text.size()));
        return kExitDone;
    }

    int runDirective(const Directive& directive, std::string& error) {
        switch (directive.kind) {
            case Directive::Kind::Comment:
                return kExitDone;
            case Directive::Kind::Note:
                transcript_.note(directive.name);
                return kExitDone;
            case Directive::Kind::Logout:
                if (loggedIn_) logout();
                return kExitDone;
            case Directive::Kind::Wait:
                break;
        }
        const auto text = inbox_.take(directive.name,
                                      std::chrono::seconds(directive.timeoutSeconds), interrupted_);
        if (interrupted_.load(std::memory_order_acquire)) return kExitDone;
        transcript_.wait(directive.name, text.has_value());
        if (!text) {
            error = "no " + directive.name + " within " + std::to_string(directive.timeoutSeconds) +
                    " s";
            return kExitWaitTimedOut;
        }
        if (!directive.variable.empty()) variables_.set(directive.variable, *text);
        return kExitDone;
    }

    int runWaitFor() {
        for (const Directive& directive : options_.waitFor) {
            std::string error;
            const int status = runDirective(directive, error);
            if (status != kExitDone) {
                std::fprintf(stderr, "imjson: %s\n", error.c_str());
                return status;
            }
        }
        return kExitDone;
    }

    // ImLogout, then up to a few seconds for the server's logout message so
    // the transcript shows the session's end.
    void logout() {
        api_.ImLogout();
        loggedIn_ = false;
        const std::atomic<bool> never{false};
        const bool confirmed = inbox_.take(kLogoutEvent, kLogoutPatience, never).has_value();
        transcript_.session("logout", confirmed ? 0 : 1);
    }

    const Options& options_;
    const LibraryApi& api_;
    Transcript& transcript_;
    const std::atomic<bool>& interrupted_;
    Inbox inbox_;
    Variables variables_;
    std::uint32_t nextSno_ = 1;
    bool loggedIn_ = false;
};

}  // namespace

int runSession(const Options& options, const std::string& password, const LibraryApi& api,
               Transcript& transcript, const std::atomic<bool>& interrupted) {
    Session session(options, api, transcript, interrupted);
    return session.run(password);
}

}  // namespace imjson
