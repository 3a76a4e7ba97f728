#include "LineSource.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace imjson {

LineSource::LineSource(const std::string& path) : path_(path) {
    if (!path_.empty()) {
        file_.open(path_);
    } else {
        prompt_ = isatty(STDIN_FILENO) != 0;
    }
}

bool LineSource::next(std::string& line, const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_acquire)) return false;
    const bool got =
        path_.empty() ? nextFromStdin(line, stop) : static_cast<bool>(std::getline(file_, line));
    if (got) ++lineNumber_;
    return got;
}

bool LineSource::nextFromStdin(std::string& line, const std::atomic<bool>& stop) {
    if (prompt_) {
        std::fputs("imjson> ", stderr);
        std::fflush(stderr);
    }
    for (;;) {
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        if (ended_) {
            if (pending_.empty()) return false;
            line.swap(pending_);
            pending_.clear();
            return true;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 100);
        if (stop.load(std::memory_order_acquire)) return false;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t size = read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            ended_ = true;
        } else {
            pending_.append(buffer, static_cast<std::size_t>(size));
        }
    }
}

}  // namespace imjson
