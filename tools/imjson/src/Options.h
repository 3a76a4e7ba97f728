// imjson's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Login.h"
#include "Script.h"
#include "Transcript.h"

namespace imjson {

struct Options {
    enum class Action { Session, Help, HelpAll, Version, ListCommands, ListEvents, Render };
    Action action = Action::Session;
    std::string server;
    std::string user;
    std::string passwordFile;
    std::string script;  // "" reads standard input
    std::vector<Directive> waitFor;
    std::string library;
    std::string tag;
    std::optional<OutputForm> output;  // default: pretty on a terminal
    std::optional<bool> colour;        // default: with pretty output on a terminal
    TlsOptions tls;
    int clientType = 0;
    int loginWaitSeconds = 10;
    // A connection lost while logged in is made again (ImSetReconnect).
    bool reconnect = false;
    // At the end of the input: how long to wait for outstanding responses
    // after the last text (0: log out at once). Above the library's 30 s
    // wait for a server answer.
    int endWaitSeconds = 35;
    std::string renderFile;  // "" reads standard input
};

// Nothing with error set for an unknown flag, a missing value or a session
// without --server or --user.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

// The --help text: one screen, the usual options and the exit status.
std::string helpText();
// The --help-all text: every option, the request and script forms, the
// output records, the commands and the events.
std::string helpAllText();
std::string commandList();
std::string eventList();

}  // namespace imjson
