// docs/protocol.md carries the catalogue of the classes as they are declared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "immessage/Catalogue.h"
#include "immessage/Registry.h"
#include "readFile.h"
#include "sourceRoot.h"

namespace {

std::string readProtocolDoc() {
    return testsupport::readFile(testsupport::kSourceRoot / "docs" / "protocol.md");
}

TEST(ProtocolDoc, ListsEveryClassWithItsIdAndIsCurrent) {
    const std::string doc = readProtocolDoc();
    // readFile gives an empty string when the file cannot be opened, so this stops the test before
    // the searches below fail one by one.
    ASSERT_FALSE(doc.empty()) << "docs/protocol.md is missing";
    for (const auto& message : immessage::allMessages()) {
        SCOPED_TRACE(message.className);
        // The bars on both sides make the match exact: "| 5 | LogoutNotify |" cannot match inside
        // a row for id 105.
        const std::string row =
            "| " + std::to_string(message.type) + " | " + message.className + " |";
        EXPECT_NE(doc.find(row), std::string::npos) << "no row " << row;
        // The line break ends the name, so a heading whose longer class name begins with this one
        // does not count.
        const std::string heading =
            "#### " + std::to_string(message.type) + " " + message.className + "\n";
        EXPECT_NE(doc.find(heading), std::string::npos) << "no members of " << message.className;
    }
    for (const auto& record : immessage::allRecords()) {
        SCOPED_TRACE(record.className);
        EXPECT_NE(doc.find(std::string("#### ") + record.className + "\n"), std::string::npos);
    }
    EXPECT_NE(doc.find(immessage::messageCatalogue()), std::string::npos)
        << "the catalogue is out of date: run protocol_doc --update docs/protocol.md";
}

TEST(ProtocolDoc, UpdateReplacesOnlyTheCatalogueSection) {
    struct Row {
        const char* name;
        const char* document;
        const char* expected;
    };
    // The section runs from its heading to the next "## " heading or the end, so "### sub" goes
    // with it. Without such a section the new text is appended after a blank line, and an
    // unfinished last line is ended first: "f" becomes "f\n\nNEW\n". An empty document gets no
    // blank line.
    const Row rows[] = {
        {"between sections", "# P\n\n## Message catalogue\nold\n### sub\n## Framing\nf\n",
         "# P\n\nNEW\n## Framing\nf\n"},
        {"last section", "# P\n## Message catalogue\nold\n", "# P\nNEW\n"},
        {"at the start", "## Message catalogue\nold\n## Framing\n", "NEW\n## Framing\n"},
        {"missing", "# P\n## Framing\nf", "# P\n## Framing\nf\n\nNEW\n"},
        {"empty file", "", "NEW\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(immessage::replaceCatalogue(row.document, "NEW\n"), row.expected);
    }
}

}  // namespace
