// imjson: a host of the qal_im_json library for people and scripts
// (imjson --help).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "HostSession.h"
#include "Library.h"
#include "LineSource.h"
#include "Login.h"
#include "Options.h"
#include "Transcript.h"
#include "qal_im_json.h"

namespace {

// Set by the first Ctrl-C; the session then logs out and shuts down. A
// second Ctrl-C ends the program at once.
std::atomic<bool> interrupted{false};
// A signal handler may only touch atomics that are lock-free; one using a lock could deadlock
// against the code it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Does only what is allowed inside a signal handler: it sets the flag and restores the default
// action of SIGINT, which is what lets a second Ctrl-C end the program. SIGTERM shares this
// handler but keeps it installed.
void onInterrupt(int) {
    interrupted.store(true, std::memory_order_release);
    signal(SIGINT, SIG_DFL);
}

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocking read returns and sees the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int render(const imjson::Options& options) {
    std::FILE* in = stdin;
    if (!options.renderFile.empty()) {
        in = std::fopen(options.renderFile.c_str(), "r");
        if (in == nullptr) {
            std::cerr << "imjson: cannot read " << options.renderFile << "\n";
            return imjson::kExitBadInput;
        }
    }
    // An explicit colour option wins; otherwise colour is used only when stdout is a terminal.
    imjson::renderLines(in, stdout, options.colour.value_or(isatty(STDOUT_FILENO) != 0));
    if (in != stdin) std::fclose(in);
    return imjson::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = imjson::parseOptions(argc, argv, error);
    if (!options) {
        std::cerr << "imjson: " << error << "\n";
        return imjson::kExitBadInput;
    }
    switch (options->action) {
        case imjson::Options::Action::Help:
            std::cout << imjson::helpText();
            return imjson::kExitDone;
        case imjson::Options::Action::HelpAll:
            std::cout << imjson::helpAllText();
            return imjson::kExitDone;
        case imjson::Options::Action::Version:
            // The version of the library's header imjson was built with.
            std::cout << "imjson " << QAL_IM_JSON_VERSION << "\n";
            return imjson::kExitDone;
        case imjson::Options::Action::ListCommands:
            std::cout << imjson::commandList();
            return imjson::kExitDone;
        case imjson::Options::Action::ListEvents:
            std::cout << imjson::eventList();
            return imjson::kExitDone;
        case imjson::Options::Action::Render:
            return render(*options);
        case imjson::Options::Action::Session:
            break;
    }

    // The script first: an unreadable one is refused before any prompt or
    // connect.
    std::optional<imjson::LineSource> input;
    std::optional<imjson::Prompt> prompt;
    if (!options->script.empty()) {
        input = imjson::LineSource::fromScript(options->script, error);
        if (!input) {
            std::cerr << "imjson: " << error << "\n";
            return imjson::kExitBadInput;
        }
    } else {
        if (isatty(STDIN_FILENO) != 0) prompt.emplace(stderr, "imjson> ");
        input.emplace(prompt ? &*prompt : nullptr);
    }

    std::string password;
    if (!options->passwordFile.empty()) {
        std::string warning;
        auto read = imjson::readPasswordFile(options->passwordFile, error, warning);
        if (!warning.empty()) std::cerr << "imjson: warning: " << warning << "\n";
        if (!read) {
            std::cerr << "imjson: " << error << "\n";
            return imjson::kExitFailed;
        }
        password.swap(*read);
    } else {
        auto asked = imjson::promptPassword(options->user, error);
        if (!asked) {
            std::cerr << "imjson: " << error << "\n";
            return imjson::kExitFailed;
        }
        password.swap(*asked);
    }

    std::error_code ignored;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
    const std::string path = options->library.empty()
                                 ? imjson::defaultLibraryPath(self.empty() ? argv[0] : self)
                                 : options->library;
    auto library = imjson::Library::load(path, error);
    if (!library) {
        imjson::wipe(password);
        std::cerr << "imjson: " << error << "\n";
        return imjson::kExitFailed;
    }

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const imjson::OutputForm form =
        options->output.value_or(terminal ? imjson::OutputForm::Pretty : imjson::OutputForm::Lines);
    const bool colour = options->colour.value_or(terminal) && form == imjson::OutputForm::Pretty;
    imjson::Transcript transcript(stdout, form, colour, options->tag);
    // Texts arriving while the prompt waits must not land on its line.
    if (prompt && terminal) transcript.setPrompt(&*prompt);

    catchInterrupts();
    const int status =
        imjson::runSession(*options, password, library->api(), *input, transcript, interrupted);
    imjson::wipe(password);
    return status;
}
