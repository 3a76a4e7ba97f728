#include "catalogueWriter.h"

#include <cstdint>
#include <sstream>

#include "imService/commandTable.h"
#include "notify/eventTable.h"

namespace refdoc {

std::string catalogueSource() {
    std::ostringstream out;
    out << "// Written by refdoc from the library's command and event tables.\n"
           "constexpr CommandEntry kCommands[] = {\n";
    for (std::uint32_t code = 1; code < kCommandTableSize; ++code) {
        if (const char* label = commandLabel(code)) {
            out << "    {" << code << ", \"" << label << "\"},\n";
        }
    }
    out << "};\n\nconstexpr const char* kEventNames[] = {\n";
    for (int kind = 0; kind < kEventKindCount; ++kind) {
        out << "    \"" << eventName(kind) << "\",\n";
    }
    out << "};\n";
    return out.str();
}

}  // namespace refdoc
