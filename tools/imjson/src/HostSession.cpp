/*
 * Drives a whole session through the library's function table: Session connects, logs in, feeds in
 * the input lines, waits for what is still due, logs out and shuts the library down. Meanwhile a
 * Receiver thread pulls out the library's texts, files them in the Inbox and counts responses off
 * Outstanding, and the main thread blocks on those two when it has to wait. The Transcript is
 * reached from the main thread, the receiver and the library's connection callback. The receiver
 * starts after ImInit and has to be joined before ImUnInit.
 */
#include "HostSession.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Catalogue.h"
#include "ConnectProbe.h"
#include "Inbox.h"
#include "JsonText.h"
#include "LineSource.h"
#include "Login.h"
#include "Outstanding.h"
#include "Script.h"
#include "Shorthand.h"

namespace imjson {
namespace {

// Bounds how long a stop request goes unseen while no text arrives.
constexpr int kReceiveSliceMs = 200;
constexpr auto kLogoutPatience = std::chrono::seconds(3);
constexpr const char* kLogoutEvent = "IM_E_EVENT_IM_LOGOUT_NOTIFY";

// The "sno" of a text, when it has one that is a number.
std::optional<std::uint64_t> snoOf(const std::string& text) {
    // memberAt gives a string's characters without the quotes, so "sno":17 and "sno":"17" both
    // become 17.
    const auto sno = memberAt(text, "sno");
    if (!sno) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(sno->data(), sno->data() + sno->size(), value);
    // The whole value has to be consumed: 17.5 stops at the point, -1 does not fit an unsigned
    // type and a number above 64 bits is out of range, so each of them gives nothing.
    if (error != std::errc() || end != sno->data() + sno->size()) return std::nullopt;
    return value;
}

// Prints and keeps every text the library hands out, and counts the
// responses off the outstanding requests, until asked to stop and the queue
// has been quiet for one slice.
class Receiver {
  public:
    Receiver(const LibraryApi& api, Transcript& transcript, Inbox& inbox, Outstanding& outstanding)
        : api_(api),
          transcript_(transcript),
          inbox_(inbox),
          outstanding_(outstanding),
          thread_([this] { run(); }) {}
    ~Receiver() { stop(); }

    // May be called twice: Session::run stops the receiver itself, and the destructor then finds
    // nothing left to join. A std::thread destroyed while still joinable would terminate the
    // process.
    void stop() {
        stopping_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() {
        for (;;) {
            char* text = nullptr;
            if (api_.IMWaitMsgExport(&text, kReceiveSliceMs)) {
                // The text is given back to the library with IMFreeExportMsg, so everything after
                // that works on this copy.
                std::string copy(text);
                api_.IMFreeExportMsg(text);
                std::string name = transcript_.received(copy);
                // Only a text with an "rsp" counts as an answer; a notification that carries a
                // "sno" leaves the outstanding requests alone. The number has to be read before
                // copy is moved into the inbox.
                const auto sno = summarize(copy).rsp ? snoOf(copy) : std::nullopt;
                inbox_.add(std::move(name), std::move(copy));
                // Counted off only after the text is in the inbox, so once awaitResponses returns,
                // a --wait-for can already take the response.
                if (sno) outstanding_.answered(*sno);
                continue;
            }
            // Reached only when a slice passed without a text, so texts still queued at a stop
            // request are handed on first.
            if (stopping_.load(std::memory_order_acquire)) return;
        }
    }

    const LibraryApi& api_;
    Transcript& transcript_;
    Inbox& inbox_;
    Outstanding& outstanding_;
    std::atomic<bool> stopping_{false};
    // Has to stay the last member: members are built in declaration order, and run starts at once
    // on the new thread, using the references and stopping_.
    std::thread thread_;
};

// Prints each state of the connection as the library reports it, on the
// library's thread.
void printConnectionState(int state, const char* detail, void* transcript) {
    static_cast<Transcript*>(transcript)->connection(state, detail != nullptr ? detail : "");
}

// The label a request text names by its "cmd", or "".
std::string requestName(const std::string& text) {
    // A code outside the table still gets a name, such as "code 200", which runLine then fails to
    // look up and quotes in its error. Only a text without a numeric "cmd" gives an empty name.
    const auto code = requestCode(text);
    if (!code) return "";
    const char* label = labelOf(*code);
    return label != nullptr ? label : "code " + std::to_string(*code);
}

// Each stage returns an ExitStatus, and only kExitDone lets the next stage run. The objects passed
// to the constructor are held by reference and have to outlive the session.
class Session {
  public:
    Session(const Options& options, const LibraryApi& api, LineSource& input,
            Transcript& transcript, const std::atomic<bool>& interrupted)
        : options_(options),
          api_(api),
          input_(input),
          transcript_(transcript),
          interrupted_(interrupted) {}

    int run(const std::string& password) {
        api_.ImSetConnectionCallback(&printConnectionState, &transcript_);
        if (options_.reconnect) api_.ImSetReconnect(1, 0);
        api_.ImInit();
        int status = kExitDone;
        {
            // The block ends the receiver before ImUnInit, because its thread keeps calling into
            // the library until it is joined.
            Receiver receiver(api_, transcript_, inbox_, outstanding_);
            status = connectAndLogin(password);
            if (status == kExitDone) status = runInput();
            if (status == kExitDone) status = awaitResponses();
            if (status == kExitDone) status = runWaitFor();
            // The good lines ran; the bad ones still make the status.
            if (status == kExitDone && badLines_ != 0) status = kExitBadInput;
            // An interrupt outranks what the stages returned; a stage cut short by Ctrl-C can
            // return kExitDone and leave the 130 to this line.
            if (interrupted_.load(std::memory_order_acquire)) status = kExitInterrupted;
            // False after a failed login or a #logout directive, so no second logout is sent. The
            // receiver must still be running here, since logout waits for a text that it delivers.
            if (loggedIn_) logout();
            receiver.stop();
        }
        api_.ImSetConnectionCallback(nullptr, nullptr);
        transcript_.session("uninit", api_.ImUnInit());
        return status;
    }

  private:
    int connectAndLogin(const std::string& password) {
        // Dereferenced without a test: options.server has to be an address that parseServerAddress
        // accepts, which parseOptions checks.
        const ServerAddress server = *parseServerAddress(options_.server);
        const int connected = connectToServer(api_, server, options_.tls);
        transcript_.session("connect", connected);
        if (connected != 0) {
            std::fprintf(stderr, "imjson: %s\n",
                         explainConnectFailure(server, options_.tls.enabled).c_str());
            return kExitFailed;
        }
        const int login = loginWithPassword(api_, options_.user, password, options_.clientType,
                                            options_.loginWaitSeconds);
        transcript_.session("login", login);
        if (login != 0) return kExitFailed;
        loggedIn_ = true;
        return kExitDone;
    }

    // A bad line (bad JSON, an unknown command, a bad directive) is reported
    // and skipped: the lines after it still run, and the exit status is 2 at
    // the end. A wait that fails ends a script.
    int runInput() {
        std::string line;
        while (input_.next(line, interrupted_)) {
            std::string error;
            const int status = runLine(line, error);
            if (status == kExitDone) continue;
            // A script error is prefixed with its place, as in "calls.txt:12: "; a typed line gets
            // no prefix.
            const std::string where =
                input_.fromScript()
                    ? input_.path() + ":" + std::to_string(input_.lineNumber()) + ": "
                    : "";
            std::fprintf(stderr, "imjson: %s%s\n", where.c_str(), error.c_str());
            if (status == kExitBadInput) {
                ++badLines_;
                continue;
            }
            // A terminal user goes on after a failed wait; a script stops.
            if (input_.fromScript()) return status;
        }
        return kExitDone;
    }

    // Every request handed in is answered before the logout, which would
    // answer the ones still queued with result 1.
    int awaitResponses() {
        if (options_.endWaitSeconds <= 0) return kExitDone;
        const auto left =
            outstanding_.awaitAll(std::chrono::seconds(options_.endWaitSeconds), interrupted_);
        if (left.empty() || interrupted_.load(std::memory_order_acquire)) return kExitDone;
        std::string numbers;
        for (const std::uint64_t sno : left) {
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(sno);
        }
        std::fprintf(stderr, "imjson: no response to sno %s within %d s of the last text\n",
                     numbers.c_str(), options_.endWaitSeconds);
        return kExitWaitTimedOut;
    }

    int runLine(const std::string& raw, std::string& error) {
        // Variables are filled in first, so directives and requests alike can use a member kept by
        // an earlier #wait.
        const auto line = variables_.substitute(raw, error);
        if (!line) return kExitBadInput;
        if (isDirectiveLine(*line)) {
            const auto directive = parseDirective(*line, error);
            if (!directive) return kExitBadInput;
            return runDirective(*directive, error);
        }
        // A blank line is done without using up a number; \r is in the set for scripts with CRLF
        // line ends.
        if (line->find_first_not_of(" \t\r") == std::string::npos) return kExitDone;
        // nextSno_ is only offered here and moves on once the line has passed the checks below, so
        // a rejected line leaves no gap: after 1 and 2, a bad line and then a good one, the good
        // one is offered 3.
        const RequestLine request = expandRequest(*line, nextSno_);
        if (request.text.empty()) {
            error = request.error;
            return kExitBadInput;
        }
        const std::string name = requestName(request.text);
        // The library answers a request without a command of its table with
        // nothing at all.
        if (name.empty() || !codeOf(name)) {
            error = name.empty() ? "the request has no numeric \"cmd\": the library would drop it "
                                   "without a response"
                                 : "no command with " + name +
                                       " in the library's table: it would get no response";
            return kExitBadInput;
        }
        ++nextSno_;
        transcript_.request(name, request.text);
        // Registered before the library gets the text, because the receiver thread may see the
        // answer before IMRecvMsgImport returns.
        outstanding_.handedIn(snoOf(request.text).value_or(0));
        // The library gets a writable, zero-terminated copy; the length passed with it leaves out
        // the terminator.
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
        // Blocks this thread while the receiver fills the inbox. The text is used up by the wait,
        // so a second wait for the same name needs another text.
        const auto text = inbox_.take(directive.name,
                                      std::chrono::seconds(directive.timeoutSeconds), interrupted_);
        if (interrupted_.load(std::memory_order_acquire)) return kExitDone;
        if (!text) {
            transcript_.wait(directive.name, "timeout");
            error = "no " + directive.name + " within " + std::to_string(directive.timeoutSeconds) +
                    " s";
            return kExitWaitTimedOut;
        }
        if (const std::string mismatch = resultMismatch(directive, *text); !mismatch.empty()) {
            transcript_.wait(directive.name, mismatch);
            const auto reason = memberAt(*text, "reason");
            // Reads like "getuserinfo: unexpected result 1 (reason: ...), expected 0".
            // Dereferencing expectedResult relies on resultMismatch reporting a mismatch only when
            // a result was expected.
            error = directive.name + ": " + mismatch +
                    (reason ? " (reason: " + *reason + ")" : std::string()) + ", expected " +
                    std::to_string(*directive.expectedResult);
            return kExitWaitFailed;
        }
        transcript_.wait(directive.name, "ok");
        // Stored only after the result matched, so a failed wait leaves the variable as it was.
        if (!directive.variable.empty()) variables_.set(directive.variable, *text);
        return kExitDone;
    }

    int runWaitFor() {
        // Run in order, and the first wait that fails skips the rest.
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
        // A flag of its own, because after Ctrl-C interrupted_ is already set and would make take
        // give up at once.
        const std::atomic<bool> never{false};
        const bool confirmed = inbox_.take(kLogoutEvent, kLogoutPatience, never).has_value();
        // The result tells whether the logout notice came within kLogoutPatience, not what
        // ImLogout returned.
        transcript_.session("logout", confirmed ? 0 : 1);
    }

    const Options& options_;
    const LibraryApi& api_;
    LineSource& input_;
    Transcript& transcript_;
    const std::atomic<bool>& interrupted_;
    Inbox inbox_;
    Outstanding outstanding_;
    Variables variables_;
    std::uint32_t nextSno_ = 1;
    bool loggedIn_ = false;
    int badLines_ = 0;
};

}  // namespace

int runSession(const Options& options, const std::string& password, const LibraryApi& api,
               LineSource& input, Transcript& transcript, const std::atomic<bool>& interrupted) {
    Session session(options, api, input, transcript, interrupted);
    return session.run(password);
}

}  // namespace imjson
