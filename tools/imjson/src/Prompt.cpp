#include "Prompt.h"

namespace imjson {
namespace {

// Back to the line's start and erase it (ANSI "erase in line").
constexpr std::string_view kClearLine = "\r\x1b[K";

void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void Prompt::show() {
    std::lock_guard<std::mutex> guard(lock_);
    put(terminal_, text_);
    shown_ = true;
}

void Prompt::answered() {
    std::lock_guard<std::mutex> guard(lock_);
    shown_ = false;
}

void Prompt::print(std::FILE* out, std::string_view block) {
    std::lock_guard<std::mutex> guard(lock_);
    if (shown_) put(terminal_, kClearLine);
    put(out, block);
    if (shown_) put(terminal_, text_);
}

}  // namespace imjson
