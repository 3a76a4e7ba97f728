// Request lines from a script file or from standard input; reading standard
// input wakes up regularly so Ctrl-C is noticed while it waits.
#pragma once

#include <atomic>
#include <fstream>
#include <string>

namespace imjson {

class LineSource {
  public:
    // path "" reads standard input, prompting on a terminal.
    explicit LineSource(const std::string& path);
    bool good() const { return path_.empty() || file_.is_open(); }
    // The next line; false at the end of the input or once stop is set.
    bool next(std::string& line, const std::atomic<bool>& stop);
    int lineNumber() const { return lineNumber_; }

  private:
    bool nextFromStdin(std::string& line, const std::atomic<bool>& stop);
    std::string path_;
    std::ifstream file_;
    std::string pending_;
    bool ended_ = false;
    bool prompt_ = false;
    int lineNumber_ = 0;
};

}  // namespace imjson
