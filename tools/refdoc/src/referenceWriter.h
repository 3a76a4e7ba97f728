// The host reference in Markdown: commands, events, direct interface,
// connection settings and the reference server.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace refdoc {

// (file name, contents) of every reference page. notesPath is the JSON file
// of per-command notes; error is set (and nothing returned) when it cannot
// be read or names a code the command table does not have.
std::vector<std::pair<std::string, std::string>> referenceFiles(const std::string& notesPath,
                                                                std::string& error);

}  // namespace refdoc
