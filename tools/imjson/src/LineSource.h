// Request lines from a script or from standard input. A script is read whole
// when it is opened, so an unreadable one is refused before anything else
// happens; reading standard input wakes up regularly so Ctrl-C is noticed
// while it waits.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "Prompt.h"

namespace imjson {

class LineSource {
  public:
    // Standard input; prompt (when given) is shown before each line.
    explicit LineSource(Prompt* prompt);
    // The lines of the script at path; nothing with error set when it cannot
    // be read.
    static std::optional<LineSource> fromScript(const std::string& path, std::string& error);

    // The next line; false at the end of the input or once stop is set.
    bool next(std::string& line, const std::atomic<bool>& stop);
    int lineNumber() const { return lineNumber_; }
    bool fromScript() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

  private:
    LineSource(std::string path, std::vector<std::string> lines);
    bool nextFromStdin(std::string& line, const std::atomic<bool>& stop);
    std::string path_;
    std::vector<std::string> lines_;  // the script's
    std::string pending_;
    bool ended_ = false;
    Prompt* prompt_ = nullptr;
    int lineNumber_ = 0;
};

}  // namespace imjson
