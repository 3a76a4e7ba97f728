// The exported functions as the direct-interface reference lists them: what
// each is for and from which threads a host may call it.
#pragma once

#include <span>
#include <vector>

namespace refdoc {

struct ExportRow {
    std::vector<const char*> names;  // the export and its aliases
    const char* call;                // how it is called, e.g. "ImLogin(param, ack)"
    const char* use;
    const char* threads;
};

std::span<const ExportRow> exportRows();

}  // namespace refdoc
