// refdoc: writes the host reference or imjson's catalogue (see CMakeLists.txt).
#include <fstream>
#include <iostream>
#include <string>

#include "catalogueWriter.h"
#include "referenceWriter.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        std::cerr << "refdoc: cannot write " << path << "\n";
        return false;
    }
    return true;
}

int usage() {
    std::cerr << "usage: refdoc --catalogue FILE\n"
                 "       refdoc --reference DIR [--notes FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--catalogue") {
        return writeFile(argv[2], refdoc::catalogueSource()) ? 0 : 1;
    }
    if ((argc == 3 || argc == 5) && std::string(argv[1]) == "--reference") {
        std::string notes = REFDOC_DEFAULT_NOTES;
        if (argc == 5) {
            if (std::string(argv[3]) != "--notes") return usage();
            notes = argv[4];
        }
        std::string error;
        const auto files = refdoc::referenceFiles(notes, error);
        if (!error.empty()) {
            std::cerr << "refdoc: " << error << "\n";
            return 1;
        }
        for (const auto& [name, text] : files) {
            if (!writeFile(std::string(argv[2]) + "/" + name, text)) return 1;
        }
        return 0;
    }
    return usage();
}
