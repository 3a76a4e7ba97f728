// What imjson prints: the requests it hands in, every text the library hands
// out, and the session's own steps.
//
// Two forms. Pretty (a terminal): a heading per text, e.g.
//   [alice] <- response qal_im_sendim
// followed by the text indented, in colour when asked. Lines (anything else):
// one JSON object per line, members in this order:
//   {"at":microseconds since 1970,"host":tag (only with a tag),"kind":k,"name":n,...}
// where kind is "request", "response", "notify" or "text" (followed by
// "text": the JSON text itself, unchanged), "session" ("result": the step's
// result), "wait" ("result": "ok", "timeout" or "unexpected result N"),
// "connection" (name "connected", "lost", "reconnecting" or "restored",
// "detail": its cause) or "note" (name only).
// Lines from several hosts sort by time with `sort`, and renderLines turns
// them back into the pretty form.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "Prompt.h"

namespace imjson {

enum class OutputForm { Pretty, Lines };

class Transcript {
  public:
    Transcript(std::FILE* out, OutputForm form, bool colour, std::string tag);
    // Texts printed while prompt is shown move it out of their way.
    void setPrompt(Prompt* prompt) { prompt_ = prompt; }

    void request(std::string_view name, std::string_view text);
    // A text from the library; returns its name (the event name of a
    // notification, the command label of a response) for waits.
    std::string received(std::string_view text);
    void session(std::string_view step, int result);
    // outcome: "ok", "timeout" or "unexpected result N".
    void wait(std::string_view name, std::string_view outcome);
    // A change of the connection's state (QAL_IM_CONNECTION_*), as it happens.
    void connection(int state, std::string_view detail);
    void note(std::string_view text);

  private:
    // tail goes in as the member tailKey ("result" unless said otherwise).
    void emit(std::string_view kind, std::string_view name, std::string_view tail,
              std::string_view jsonText, std::string_view tailKey = "result");
    std::FILE* out_;
    OutputForm form_;
    bool colour_;
    std::string tag_;
    Prompt* prompt_ = nullptr;
    std::mutex lock_;
};

// The name imjson shows for a text: a notification's "description" (its event
// name), a response's command label from the low 16 bits of "rsp", or "".
struct TextName {
    std::string kind;  // "notify", "response" or "text"
    std::string name;
};
TextName nameOf(std::string_view text);

// Prints line-form records (one per line, as Transcript writes them) in the
// pretty form; lines that are not records are copied as they are.
void renderLines(std::FILE* in, std::FILE* out, bool colour);

}  // namespace imjson
