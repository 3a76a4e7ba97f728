// Salted password hashes.
#include <gtest/gtest.h>

#include "imserver/PasswordHasher.h"

namespace imserver {
namespace {

// The stored form opens with the scheme name and the iteration count, so verifyPassword needs no
// separate count. The wrong passwords differ by one letter's case, or are empty.
TEST(PasswordHasher, StoredFormVerifiesTheRightPasswordOnly) {
    std::string stored = hashPassword("correct horse", 1000);
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("correct horse"), std::string::npos);
    EXPECT_TRUE(verifyPassword("correct horse", stored));
    EXPECT_FALSE(verifyPassword("correct horsE", stored));
    EXPECT_FALSE(verifyPassword("", stored));
    EXPECT_TRUE(looksLikePasswordHash(stored));
}

TEST(PasswordHasher, EveryHashHasItsOwnSalt) {
    EXPECT_NE(hashPassword("same", 1000), hashPassword("same", 1000));
}

TEST(PasswordHasher, MalformedStoredFormsNeverVerify) {
    std::string good = hashPassword("pw", 1000);
    struct Row {
        const char* name;
        std::string stored;
    };
    // The rows are cut from good, whose first $ sits at index 13. Searching from 15 skips it and
    // finds the $ after the count 1000, at index 18. "Odd hex" drops one digit and "short hash"
    // drops two, a whole byte.
    const Row rows[] = {
        {"empty", ""},
        {"other scheme", "md5$1000$00$" + std::string(64, '0')},
        {"no iterations", "pbkdf2-sha256$$" + good.substr(good.find('$', 15) + 1)},
        {"zero iterations", "pbkdf2-sha256$0" + good.substr(good.find('$', 15))},
        {"odd hex", good.substr(0, good.size() - 1)},
        {"short hash", good.substr(0, good.size() - 2)},
        {"not hex", good.substr(0, good.size() - 2) + "zz"},
        {"plain password", "pw"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(looksLikePasswordHash(row.stored));
        // "pw" is the right password for good, so a refusal here can come only from the damaged
        // form.
        EXPECT_FALSE(verifyPassword("pw", row.stored));
    }
}

}  // namespace
}  // namespace imserver
