// The web console's files, built into the server (ConsoleFiles.cpp is made
// from im/server/console/ by console/embed.cmake): nothing is fetched from
// elsewhere, and the page is always the one of this server's version.
#pragma once

#include <string_view>

namespace imserver {

struct ConsoleFile {
    const char* type;  // its Content-Type
    std::string_view body;
};

// The file served at path ("/" is the page itself); null for any other path.
const ConsoleFile* consoleFile(std::string_view path);

}  // namespace imserver
