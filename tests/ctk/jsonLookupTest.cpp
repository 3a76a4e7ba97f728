// Lookups: missing members, non-object roots and typed accessors.
#include <gtest/gtest.h>

#include "ctk/json.h"

namespace {

using ctk::json::JsonInputStream;
using ctk::json::JsonUnit;

TEST(JsonLookup, MissingMembersAndNonObjectsGiveNullUnits) {
    struct Row {
        const char* name;
        const char* text;
    };
    // The rows contain near misses: the array holds an object with "a", and the string root equals
    // the name. Neither may count as a member of the root.
    const Row rows[] = {
        {"object without the member", R"({"b":1})"},
        {"array root", R"([{"a":1}])"},
        {"number root", "5"},
        {"string root", R"("a")"},
        {"null root", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JsonInputStream in(row.text);
        EXPECT_TRUE(in["a"].isNull());
        // A lookup on a null unit gives another null unit, so a path can be followed without a
        // check at each step.
        EXPECT_TRUE(in["a"]["b"]["c"].isNull());
        EXPECT_FALSE(in["a"].numberValue());
        EXPECT_FALSE(in["a"].stringValue());
        EXPECT_FALSE(in["a"].booleanValue());
        EXPECT_FALSE(in["a"].arrayValue());
        EXPECT_EQ(in["a"].size(), 0u);
    }
}

// The members n and s both hold a 5, so an accessor that converted between text and number would
// be caught.
TEST(JsonLookup, TypedAccessorsMatchOnlyTheirType) {
    JsonInputStream in(R"({"n":5,"s":"5","b":false,"a":[5],"o":{"x":5}})");
    EXPECT_EQ(in["n"].numberValue().text(), "5");
    EXPECT_FALSE(in["n"].stringValue());
    EXPECT_EQ(in["s"].stringValue().getValue(), "5");
    EXPECT_FALSE(in["s"].numberValue());
    // The accessor's own truth value says that a boolean is present, while getValue gives the
    // stored false. ASSERT stops the test before getValue is called on an absent value.
    ASSERT_TRUE(in["b"].booleanValue());
    EXPECT_FALSE(in["b"].booleanValue().getValue());
    EXPECT_FALSE(in["n"].booleanValue());
    EXPECT_EQ(in["a"].arrayValue().size(), 1u);
    EXPECT_TRUE(in["a"].arrayValue().at(1).isNull());
    EXPECT_FALSE(in["o"].arrayValue());
    EXPECT_TRUE(in["o"].isObject());
    EXPECT_EQ(in["o"].size(), 1u);
    EXPECT_EQ(in["o"]["x"].numberValue().text(), "5");
    const JsonUnit absent = in["none"];
    // A failed lookup can still be written, and it gives the text null.
    EXPECT_EQ(absent.toString(), "null");
}

}  // namespace
