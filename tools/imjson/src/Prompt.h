// The terminal prompt ("imjson> ") and the texts printed while it is shown:
// a text arriving while the user is at the prompt first clears the prompt's
// line, is printed on its own lines, and the prompt is shown again below it,
// so a response never lands on the prompt line.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace imjson {

class Prompt {
  public:
    // The prompt goes to terminal; printed blocks go to their own stream.
    Prompt(std::FILE* terminal, std::string text) : terminal_(terminal), text_(std::move(text)) {}

    // Shows the prompt and waits for a line (until answered).
    void show();
    // The line was read: the cursor is on a fresh line again.
    void answered();
    // Writes block to out, moving the prompt out of its way while shown.
    void print(std::FILE* out, std::string_view block);

  private:
    std::FILE* terminal_;
    std::string text_;
    std::mutex lock_;
    bool shown_ = false;
};

}  // namespace imjson
