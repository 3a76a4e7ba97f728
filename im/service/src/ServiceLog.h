// The message service's own log: the toolkit's logger "qal_im_service",
// writing to a rotating file set up by SetLogParams. Until it is configured
// (and after a configuration that cannot be applied) lines reach only the
// host's log sink, when one is set (ctk::setHostLogSink). Callers never pass
// passwords, tokens, key passwords or the body of a message whose
// carriesSecrets() is true: the file and the host's sink get the same lines.
#pragma once

#include <string>
#include <string_view>

#include "immessage/BaseMessage.h"

namespace imservice::servicelog {

// Replaces the log. An empty path or level Off turns it off; a size of 0 or
// less means 10240 kilobytes, a file count below 1 means 1 (the current file
// only). Returns false when the file could not be opened (the log is then off).
bool configure(const std::string& path, immessage::LogLevel level, int maxSizeKb, int fileCount);
// True when a line of this level would be written.
bool enabled(immessage::LogLevel level);
void write(immessage::LogLevel level, std::string_view line);

// The body of message for the log: its JSON text, or a placeholder for a
// message that carries secrets.
std::string bodyForLog(const immessage::BaseMessage& message);

}  // namespace imservice::servicelog
