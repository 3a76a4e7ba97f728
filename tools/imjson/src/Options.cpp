/*
 * Turns the command line into an Options value and builds the help and list texts. parseOptions
 * walks the arguments once from left to right, stops at the first error and, for a session, ends
 * by checking that an account and a well-formed server address were given, which Session relies
 * on. The command and event lists come from the catalogue's tables, while the flags and defaults
 * in the help texts are written out by hand, so a change to a flag has to be made there as well.
 */
#include "Options.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Catalogue.h"

namespace imjson {
namespace {

// The whole text has to be a number that fits an int: "35" and "-1" are read, while "", "10s",
// "+5" and "3000000000" give nothing.
std::optional<int> parseInt(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// On failure the result is empty and error says why. A flag that stores a single value keeps the
// last one given, while --wait-for adds to a list.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Takes the argument after the flag and moves i onto it, so the loop's own step then lands
        // on the next flag. It works on i by reference, and so does number, which calls it.
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                error = flag + " needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        // Goes through value first, so a missing and a malformed number get different messages:
        // "--end-wait needs a value" against "--end-wait: "10s" is not a number". On failure
        // target keeps what it had.
        auto number = [&](int& target) {
            std::string text;
            if (!value(text)) return false;
            const auto parsed = parseInt(text);
            if (!parsed) {
                error = flag + ": \"" + text + "\" is not a number";
                return false;
            }
            target = *parsed;
            return true;
        };
        // Branches that read a value report through ok to the common test below the chain; those
        // that set an error of their own return at once.
        bool ok = true;
        if (flag == "--help" || flag == "-h") {
            // Returns at once, as do the version and list flags below: later arguments are not
            // looked at, and neither --server nor --user is asked for. An error in an earlier flag
            // still comes first.
            options.action = Options::Action::Help;
            return options;
        } else if (flag == "--help-all") {
            options.action = Options::Action::HelpAll;
            return options;
        } else if (flag == "--version") {
            options.action = Options::Action::Version;
            return options;
        } else if (flag == "--list-commands") {
            options.action = Options::Action::ListCommands;
            return options;
        } else if (flag == "--list-events") {
            options.action = Options::Action::ListEvents;
            return options;
        } else if (flag == "--render") {
            options.action = Options::Action::Render;
            // The file is optional, so the next argument is taken only when it does not begin with
            // a dash: "--render log.txt --tag a" sets renderFile, "--render --tag a" leaves it as
            // it was. The loop goes on in both cases, so the flags after it are read too.
            if (i + 1 < argc && argv[i + 1][0] != '-') options.renderFile = argv[++i];
        } else if (flag == "--server") {
            ok = value(options.server);
        } else if (flag == "--user") {
            ok = value(options.user);
        } else if (flag == "--password-file") {
            ok = value(options.passwordFile);
        } else if (flag == "--password") {
            // Refused as soon as the flag is seen, since a process's arguments can be visible to
            // other users of the machine. The message is fixed text and does not repeat the value
            // that may follow.
            error =
                "passwords are not taken on the command line: use --password-file FILE "
                "or answer the prompt";
            return std::nullopt;
        } else if (flag == "--script") {
            ok = value(options.script);
        } else if (flag == "--wait-for") {
            std::string argument;
            ok = value(argument);
            if (ok) {
                // parseWaitFor fills in error itself. The directives keep the order of their
                // flags, which is the order in which Session::runWaitFor runs them.
                const auto directive = parseWaitFor(argument, error);
                if (!directive) return std::nullopt;
                options.waitFor.push_back(*directive);
            }
        } else if (flag == "--end-wait") {
            ok = number(options.endWaitSeconds);
            // number accepts a minus sign, so the lower bound is tested here. 0 is valid and makes
            // Session skip the wait for responses.
            if (ok && options.endWaitSeconds < 0) {
                error = "--end-wait takes 0 or more seconds";
                return std::nullopt;
            }
        } else if (flag == "--library") {
            ok = value(options.library);
        } else if (flag == "--tag") {
            ok = value(options.tag);
        } else if (flag == "--output") {
            std::string form;
            ok = value(form);
            // Each test includes ok, so a missing value keeps its own message instead of being
            // told to choose pretty or lines.
            if (ok && form == "pretty") {
                options.output = OutputForm::Pretty;
            } else if (ok && form == "lines") {
                options.output = OutputForm::Lines;
            } else if (ok) {
                error = "--output takes pretty or lines";
                return std::nullopt;
            }
        } else if (flag == "--color") {
            // The later of --color and --no-color holds; with neither, the initial value from
            // Options stays.
            options.colour = true;
        } else if (flag == "--no-color") {
            options.colour = false;
        } else if (flag == "--tls") {
            options.tls.enabled = true;
        } else if (flag == "--tls-root") {
            // Each flag that sets a TLS detail also turns TLS on, so a plain --tls beside it
            // changes nothing. A new flag of this group has to do the same, or its value would be
            // given without TLS being enabled.
            options.tls.enabled = true;
            ok = value(options.tls.rootCertPath);
        } else if (flag == "--tls-verify") {
            options.tls.enabled = true;
            ok = number(options.tls.verifyMode);
        } else if (flag == "--tls-version") {
            options.tls.enabled = true;
            ok = number(options.tls.version);
        } else if (flag == "--client-type") {
            ok = number(options.clientType);
        } else if (flag == "--login-wait") {
            ok = number(options.loginWaitSeconds);
        } else if (flag == "--reconnect") {
            options.reconnect = true;
        } else {
            // A stray word ends up here too, as the only argument taken without a flag's demand
            // for a value is the file after --render.
            error = "unknown flag " + flag + " (imjson --help-all lists them)";
            return std::nullopt;
        }
        // error has already been filled in by value or number.
        if (!ok) return std::nullopt;
    }
    // Tested after the loop so that the flags following --render still count. Rendering needs no
    // server or account, so the checks below are passed over.
    if (options.action == Options::Action::Render) return options;
    // Only a session gets this far, because the help, version and list actions returned inside the
    // loop.
    if (options.server.empty() || options.user.empty()) {
        error = "--server HOST:PORT and --user ACCOUNT are needed (imjson --help)";
        return std::nullopt;
    }
    // The parsed address is dropped, as the call is only a check. Session::connectAndLogin parses
    // the same text again and dereferences the result untested, so loosening this check would
    // break it.
    if (!parseServerAddress(options.server)) {
        error = "--server: \"" + options.server + "\" is not HOST:PORT";
        return std::nullopt;
    }
    return options;
}

// One row per catalogue entry with the code in hex and decimal, the two forms codeOf accepts as a
// number: 101 is shown as "0x65 101". helpAllText uses the same rows, so a command added to the
// table appears there without an edit to the text.
std::string commandList() {
    std::ostringstream out;
    for (const CommandEntry& entry : commands()) {
        char code[8];
        // The width of two is a minimum, not a limit. Codes up to 101 take five characters with
        // the terminator, and snprintf would cut a longer one at the end of the buffer.
        std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(entry.code));
        out << "  " << code << " " << (entry.code < 100 ? " " : "") << entry.code << "  "
            << entry.label << (entry.code == 98 ? "  (run at once, never queued)" : "") << "\n";
    }
    return out.str();
}

std::string eventList() {
    std::ostringstream out;
    const auto names = eventNames();
    // The position in the table is the event kind, so the order of the names carries meaning: a
    // name moved to another place would be listed with another event's number.
    for (std::size_t kind = 0; kind < names.size(); ++kind) {
        // The low 15 bits of 0x28000 are zero, so joining a kind from 0 to 53 with | is the same
        // as adding it: kind 10 gives 163840 + 10 = 163850, printed in decimal.
        out << "  " << (kind < 10 ? " " : "") << kind << "  " << (0x28000 | kind) << "  "
            << names[kind] << "\n";
    }
    return out.str();
}

// The exit statuses, in both help texts.
constexpr const char* kExitStatusText =
    R"(Exit status: 0 done, 1 load, connect or login failed (a failed connect
names the address, the step and the system error), 2 bad flags, an
unreadable script, or a bad line (not valid JSON, an unknown command, a bad
directive: reported on standard error, skipped, the other lines still run),
3 a wait timed out or responses stayed outstanding, 4 a wait got an
unexpected result, 130 interrupted.
)";

std::string helpText() {
    // Wrapped in std::string because a literal and the const char* at the end cannot be added to
    // each other. Spaces and line breaks in the literal are printed as they stand, and a closing
    // parenthesis directly followed by a double quote would end it early.
    return std::string(R"(imjson: a host of the qal_im_json library for trying its JSON commands.

  imjson --server HOST:PORT --user ACCOUNT [--password-file FILE] [options]
  imjson --render [FILE] | --list-commands | --list-events | --version
  imjson --help-all        every option, the request shorthand, the script
                           directives, the output records, commands, events

  --password-file FILE     the password is the file's first line (mode 0600);
                           without it imjson asks on the terminal
  --script FILE            read the requests from FILE instead of the terminal
  --tls, --tls-root FILE   connect with TLS, verifying with FILE
  --output pretty|lines    pretty on a terminal, else one JSON record per line
  --tag NAME               name this host in every heading and record

A request line is a JSON request, or a command label or code and the members
of its "param":  getuserinfo account=bob   ("imjson --list-commands").

)") + kExitStatusText;
}

// Joins the hand-written text with the shared exit statuses and the two lists, which are built
// anew on each call. The defaults it quotes, such as 35 s for --end-wait and 10 s for
// --login-wait, are plain text and not read from Options, so they have to be kept in step by hand.
std::string helpAllText() {
    // The parts are joined from left to right, so each + needs a std::string on one side; turning
    // kExitStatusText into one gives the first + its string, and the result carries the rest of
    // the chain.
    return R"(imjson: a host of the qal_im_json library for trying its JSON commands.

  imjson --server HOST:PORT --user ACCOUNT [--password-file FILE] [options]
  imjson --render [FILE]
  imjson --list-commands | --list-events | --help | --help-all | --version

It loads the library (dlopen, every function by its exported name), connects
and logs in with ImConnectToServer and ImLogin, then reads requests one per
line from the terminal or from --script FILE, hands each to IMRecvMsgImport
and prints every response and notification as IMWaitMsgExport hands it out.
At the end of the input it waits for the responses still to come (see
--end-wait), then logs out (ImLogout) and shuts the library down (ImUnInit);
Ctrl-C logs out at once. A script is read whole before connecting.

Session:
  --server HOST:PORT       the server (a host name or a dotted quad)
  --user ACCOUNT           the account to log in with
  --password-file FILE     the password is the file's first line (keep the
                           file mode 0600); without it imjson asks on the
                           terminal without echo. There is no password flag.
  --client-type N          the login's client type (loginValueA), default 0;
                           one session per account and client type
  --login-wait SECONDS     how long to wait for the login answer, default 10
  --reconnect              a connection lost while logged in is made again
                           (ImSetReconnect): delays doubling up to 30 s, a
                           login with the session's token. The connection's
                           states are printed as they happen either way
  --tls                    connect with TLS (network access mode 1)
  --tls-root FILE          root certificate (PEM) to verify the server with
  --tls-verify N           certificate verification mode; 2 turns it off
  --tls-version N          0 or 3: TLS 1.2 or newer, 4: TLS 1.3 only
  --library FILE           the library to load; default: the build's own
                           im/json/libqal_im_json.so, else libqal_im_json.so.1
                           beside an installed imjson or on the loader's path

Input:
  --script FILE            read the requests from FILE instead of the terminal
  --end-wait SECONDS       at the end of the input, wait for the responses to
                           the requests handed in until none has come for
                           SECONDS (default 35, above the library's 30 s wait
                           for the server); 0 logs out at once. Exit status 3
                           when some stay unanswered
  --wait-for NAME[:SEC[:RESULT]]
                           after the input, wait up to SEC seconds (default
                           10) for a text named NAME, as #wait NAME SEC
                           expect RESULT; repeatable

Output:
  --output pretty|lines    pretty: a heading and the indented text; lines: one
                           JSON record per line. Default: pretty on a terminal,
                           lines otherwise.
  --color, --no-color      colours in the pretty form (default: on a terminal)
  --tag NAME               name this host in every heading and record
  --render [FILE]          print records written with --output lines (from
                           FILE or standard input) in the pretty form

Request lines:
  {"cmd":10,"sno":1,"param":{"account":"bob"}}
                           a request text, handed in as it stands
  getuserinfo account=bob  shorthand: a command label (with or without
                           "qal_im_", any case) or code, then the members of
                           "param": key=value is a number when the value is
                           one as typed, otherwise a string ("quoted" values
                           are always strings); key:=JSON is any JSON value:
                             sendim target=bob content="hi there" chat_type=0
                             update_usergroup user_group_list:='[{"user_group":"7"}]'
                           "cmd" and "sno" (counting from 1) are filled in.

Script directives:
  # text                   a comment
  #wait NAME [SEC] [expect R] [as V]
                           wait up to SEC seconds (default 10) for a text named
                           NAME: an event name (IM_E_EVENT_...) or a command
                           label for its response. Texts that arrived before
                           the wait count, each wait takes one. A text whose
                           "result" is not R (default 0; "expect 1" for a
                           failure the script expects, "expect any" for
                           either) fails the wait. "as V" keeps the text:
                           ${V.param.member} in later lines is replaced by
                           that member (array elements by index). A wait that
                           times out (status 3) or fails (status 4) ends the
                           script.
  #note TEXT               write TEXT into the transcript
  #logout                  log out now (ImLogout)

)" + std::string(kExitStatusText) +
           R"(
Output records (--output lines), members in this order:
  {"at":MICROSECONDS,"host":TAG,"kind":KIND,"name":NAME,"result":R,"text":TEXT}
  kind "request" (what was handed in), "response" (name: the command label
  from the low 16 bits of "rsp"), "notify" (name: the event name), "text",
  "session" (connect, login, logout, uninit; result 0 or 1), "wait" (result
  "ok", "timeout" or "unexpected result N"), "connection" (name connected,
  lost, reconnecting or restored, as the library reports them, and "detail"
  in place of "result": the cause), "note". "host" appears with --tag,
  "result" and "text" where they apply.

Commands (code, label):
)" + commandList() +
           "\nEvents (kind, notify number, name):\n" + eventList();
}

}  // namespace imjson
