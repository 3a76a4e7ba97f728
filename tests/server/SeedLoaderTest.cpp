// Loading seed files.
#include <gtest/gtest.h>

#include <fstream>

#include "ServerFixture.h"
#include "imserver/PasswordHasher.h"
#include "imserver/SeedLoader.h"
#include "sourceRoot.h"

namespace imserver {
namespace {

// The plain password from the seed must survive only as a hash that verifies. The user's record is
// JSON text kept apart from that hash, so it is searched for both the password and the key name.
TEST(SeedLoader, PlainPasswordsAreHashedAndNeverStored) {
    auto store = test::openTestStore();
    SeedSummary summary = loadSeedText(*store, test::kSeed, test::kTestIterations);
    EXPECT_EQ(summary.departments, 3);
    EXPECT_EQ(summary.users, 4);
    EXPECT_EQ(summary.conferences, 2);
    std::string stored = store->passwordHash("alice");
    EXPECT_TRUE(looksLikePasswordHash(stored));
    EXPECT_TRUE(verifyPassword("alice-pw", stored));
    auto alice = store->userByAccount("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->record.find("alice-pw"), std::string::npos);
    EXPECT_EQ(alice->record.find("password"), std::string::npos);
    EXPECT_EQ(alice->deptId, 10);
    // The record carries the department's name besides its id, so a reader of the record gets it
    // without looking the department up.
    EXPECT_NE(alice->record.find("\"dept_name_en\":\"Engineering\""), std::string::npos);
    EXPECT_EQ(store->conferenceAttendees("conf-2"), (std::vector<std::string>{"alice", "carol"}));
}

TEST(SeedLoader, LoadingAgainKeepsWhatUsersChanged) {
    auto store = test::openTestStore();
    loadSeedText(*store, test::kSeed, test::kTestIterations);
    store->updateUserRecord("alice", "Alice Renamed", "{\"name\":\"Alice Renamed\"}", 99);
    // Writes bob back unchanged except for a new hash, as if he had changed his password. The
    // account must already exist, since the result of the look-up is dereferenced unchecked.
    store->putUser(*store->userByAccount("bob"), hashPassword("new-bob-pw", test::kTestIterations));
    SeedSummary again = loadSeedText(*store, test::kSeed, test::kTestIterations);
    // Accounts already in the store are counted as kept and are not written again. A second load
    // that overwrote them would bring back alice's old name and bob's old password.
    EXPECT_EQ(again.users, 0);
    EXPECT_EQ(again.usersKept, 4);
    EXPECT_EQ(store->userByAccount("alice")->name, "Alice Renamed");
    EXPECT_TRUE(verifyPassword("new-bob-pw", store->passwordHash("bob")));
}

TEST(SeedLoader, BadSeedsAreRefusedAndLeaveNothing) {
    struct Row {
        const char* name;
        const char* text;
        const char* error;
    };
    // In the third row user a is valid and only b lacks a password, so the load must be all or
    // nothing: a may not stay behind. Errors name a user by account where there is one, otherwise
    // by position counted from 0.
    const Row rows[] = {
        {"not JSON", "{", "seed is not valid JSON"},
        {"not an object", "[]", "the seed must be a JSON object"},
        {"user without password",
         R"({"users":[{"staff_id":1,"account":"a","password":"x"},{"staff_id":2,"account":"b"}]})",
         "user b needs password_hash or password"},
        {"malformed hash", R"({"users":[{"staff_id":1,"account":"a","password_hash":"x"}]})",
         "user a has a malformed password_hash"},
        {"user without account", R"({"users":[{"staff_id":1,"password":"x"}]})",
         "user 0 needs staff_id and account"},
        {"department without name", R"({"departments":[{"dept_id":3}]})",
         "department 0 needs dept_id and dept_name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh store for each row keeps users left by one bad seed from being blamed on the
        // next.
        auto store = test::openTestStore();
        try {
            loadSeedText(*store, row.text, test::kTestIterations);
            // Reached only when the load did not throw. ADD_FAILURE records the failure and lets
            // the remaining rows run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(row.error), std::string::npos) << error.what();
        }
        EXPECT_TRUE(store->allUsers().empty());
    }
}

TEST(SeedLoader, ShippedSeedLoadsWithHashedPasswordsOnly) {
    const std::filesystem::path seed = testsupport::kSourceRoot / "data" / "seed.json";
    std::ifstream file(seed);
    ASSERT_TRUE(file) << "data/seed.json missing";
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Both quotes belong to the search, so the key "password_hash" does not match and only a plain
    // password entry fails.
    EXPECT_EQ(text.find("\"password\""), std::string::npos);
    auto store = test::openTestStore();
    SeedSummary summary = loadSeedText(*store, text, test::kTestIterations);
    // A lower bound, so users can be added to the shipped seed without breaking the test, while
    // the department count below is exact.
    EXPECT_GE(summary.users, 4);
    EXPECT_EQ(store->childDepartments(1).size(), 2u);
    // The check works whatever iteration count the shipped hash was made with, because the stored
    // form carries its own.
    EXPECT_TRUE(verifyPassword("alice-pass-2026", store->passwordHash("alice")));
}

}  // namespace
}  // namespace imserver
