#include "referenceWriter.h"

namespace refdoc {

std::vector<std::pair<std::string, std::string>> referenceFiles(const std::string&,
                                                                std::string& error) {
    error = "not written yet";
    return {};
}

}  // namespace refdoc
