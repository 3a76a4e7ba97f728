/*
 * Hands out input lines one at a time, from a script read whole beforehand or from standard input
 * read in chunks. Bytes read past the end of a line stay in pending_ for the next call. Both kinds
 * end when the stop flag is set, and both count their lines.
 */
#include "LineSource.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace imjson {

LineSource::LineSource(Prompt* prompt) : prompt_(prompt) {}

LineSource::LineSource(std::string path, std::vector<std::string> lines)
    : path_(std::move(path)), lines_(std::move(lines)) {}

std::optional<LineSource> LineSource::fromScript(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the script " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Read in full first, so a read error shows before any line has run.
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (in.bad()) {
        error = "cannot read the script " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return LineSource(path, std::move(lines));
}

bool LineSource::next(std::string& line, const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_acquire)) return false;
    bool got = false;
    if (fromScript()) {
        // lineNumber_ counts the lines handed out, so before the call it is the index of the next
        // line and afterwards the 1-based number of the current one.
        got = static_cast<std::size_t>(lineNumber_) < lines_.size();
        if (got) line = lines_[static_cast<std::size_t>(lineNumber_)];
    } else {
        got = nextFromStdin(line, stop);
    }
    if (got) ++lineNumber_;
    return got;
}

bool LineSource::nextFromStdin(std::string& line, const std::atomic<bool>& stop) {
    // No prompt while a full line is pending, as when several were pasted at once.
    if (prompt_ != nullptr && pending_.find('\n') == std::string::npos && !ended_) prompt_->show();
    for (;;) {
        // One read can bring several lines: "a\nb\nc" gives "a" and "b" without another read,
        // while "c" stays until its line break or the end of input.
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (prompt_ != nullptr) prompt_->answered();
            return true;
        }
        if (ended_) {
            if (prompt_ != nullptr) prompt_->answered();
            if (pending_.empty()) return false;
            // A last line without a line break still counts; the next call finds pending_ empty
            // and returns false.
            line.swap(pending_);
            pending_.clear();
            return true;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Waits at most 100 ms, so a stop is noticed without any input.
        const int ready = poll(&input, 1, 100);
        if (stop.load(std::memory_order_acquire)) {
            if (prompt_ != nullptr) prompt_->answered();
            return false;
        }
        // A timeout or a poll cut short by a signal just goes round again.
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t size = read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            // A read error is treated like the end of input, and the next round hands out what is
            // left.
            ended_ = true;
        } else {
            pending_.append(buffer, static_cast<std::size_t>(size));
        }
    }
}

}  // namespace imjson
