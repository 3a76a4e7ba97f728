// protocol_doc: prints the message catalogue of docs/protocol.md, or with
// --update FILE rewrites that section of FILE in place.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "immessage/Catalogue.h"

// Exit status is 0 on success, 1 when the file cannot be written and 2 for wrong arguments.
int main(int argc, char** argv) {
    const std::string catalogue = immessage::messageCatalogue();
    if (argc == 1) {
        std::cout << catalogue;
        return 0;
    }
    if (argc != 3 || std::string(argv[1]) != "--update") {
        std::cerr << "usage: protocol_doc [--update FILE]\n";
        return 2;
    }
    std::string document;
    // A file that does not exist leaves document empty, so the update creates it with the
    // catalogue alone. Reading must finish before the truncating open below.
    if (std::ifstream in(argv[2], std::ios::binary); in) {
        std::ostringstream text;
        text << in.rdbuf();
        document = text.str();
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << immessage::replaceCatalogue(document, catalogue);
    // Flushing here brings buffered write errors to light while they can still change the exit
    // status.
    if (!out.flush()) {
        std::cerr << "protocol_doc: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
