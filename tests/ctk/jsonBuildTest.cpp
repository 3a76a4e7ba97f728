// Building documents: stored values, member order, sharing and copying,
// read-only units, arrays, and deep trees built through the API.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ctk/json.h"

namespace {

using ctk::json::Exception;
using ctk::json::JsonArray;
using ctk::json::JsonInputStream;
using ctk::json::JsonUnit;
using ctk::json::Type;

// Rows go through std::function so that callbacks storing different C++ types fit one table. The
// limits are chosen to catch a wrong sign or a narrowing step: 4294967295u passed through a signed
// int would be written as -1.
TEST(JsonBuild, StoredValuesAreWrittenAsNumbersStringsAndBooleans) {
    struct Row {
        const char* name;
        std::function<void(JsonUnit&)> store;
        const char* written;
    };
    const Row rows[] = {
        {"bool", [](JsonUnit& u) { u << true; }, "true"},
        {"char is its code", [](JsonUnit& u) { u << 'A'; }, "65"},
        {"signed char", [](JsonUnit& u) { u << static_cast<signed char>(-5); }, "-5"},
        {"unsigned char", [](JsonUnit& u) { u << static_cast<unsigned char>(200); }, "200"},
        {"short", [](JsonUnit& u) { u << static_cast<short>(SHRT_MIN); }, "-32768"},
        {"unsigned short", [](JsonUnit& u) { u << static_cast<unsigned short>(65535); }, "65535"},
        {"int", [](JsonUnit& u) { u << INT_MIN; }, "-2147483648"},
        {"unsigned", [](JsonUnit& u) { u << 4294967295u; }, "4294967295"},
        {"long long", [](JsonUnit& u) { u << LLONG_MIN; }, "-9223372036854775808"},
        {"unsigned long long", [](JsonUnit& u) { u << ULLONG_MAX; }, "18446744073709551615"},
        {"String", [](JsonUnit& u) { u << ctk::String("s"); }, R"("s")"},
        {"char pointer", [](JsonUnit& u) { u << "p"; }, R"("p")"},
        {"null char pointer", [](JsonUnit& u) { u << static_cast<const char*>(nullptr); }, R"("")"},
        {"std::string with zero byte", [](JsonUnit& u) { u << std::string("a\0b", 3); },
         R"("a\u0000b")"},
        {"number text", [](JsonUnit& u) { u.setNumberText("-12.50e+3"); }, "-12.50e+3"},
        {"replaced value",
         [](JsonUnit& u) {
             // Indexing turns the unit into an object with a member, so the text stored next has
             // to displace a whole object and not just an empty unit.
             u["a"] << 1;
             u << "now text";
         },
         R"("now text")"},
        {"set null",
         [](JsonUnit& u) {
             // The 5 gives setNull something to erase, since a unit in which nothing was stored is
             // written as null anyway.
             u << 5;
             u.setNull();
         },
         "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh unit for each row keeps the result of one store from hiding a failure of the
        // next.
        JsonUnit unit;
        row.store(unit);
        EXPECT_EQ(unit.toString(), row.written);
    }
}

// A refused text must leave the unit as it was. Each attempt therefore starts from a stored 7 and
// checks that the 7 is still written after the exception. The texts break the JSON number grammar
// in different ways, for example a leading zero in "01", no digit after the point in "1." and a
// trailing space in "1 ".
TEST(JsonBuild, RefusesInvalidNumberTexts) {
    for (const char* text : {"", "-", "01", "1.", ".5", "1e", "+1", "0x10", "1 ", "NaN"}) {
        SCOPED_TRACE(text);
        JsonUnit unit;
        unit << 7;
        EXPECT_THROW(unit.setNumberText(text), Exception);
        EXPECT_EQ(unit.toString(), "7");
    }
}

TEST(JsonBuild, MembersKeepInsertionOrder) {
    JsonUnit unit;
    unit["z"] << 1;
    unit["a"] << 2;
    unit["m"] << 3;
    // The second store to "a" must neither move the member behind "m" nor add a second one, so the
    // order stays z, a, m.
    unit["a"] << 4;  // existing member: replaced in place
    EXPECT_EQ(unit.toString(), R"({"z":1,"a":4,"m":3})");
    std::vector<std::string> names;
    unit.forEachMember([&](std::string_view name, const JsonUnit&) { names.emplace_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m"}));

    // Parsed members come in document order. The names are deliberately unsorted: a container
    // ordered by name would give a, b, c here.
    JsonInputStream in(R"({"b":1,"a":2,"c":3})");
    // The vector is reused, and without clearing it would still begin with z, a, m.
    names.clear();
    in.unit().forEachMember(
        [&](std::string_view name, const JsonUnit&) { names.emplace_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(JsonBuild, ConstIndexingNeverCreates) {
    JsonUnit unit;
    unit["a"] << 1;
    // The const reference selects the const operator[]. The same expression on the writable unit
    // itself would create the member.
    const JsonUnit& view = unit;
    EXPECT_TRUE(view["missing"].isNull());
    EXPECT_TRUE(unit.find("missing").isNull());
    // Writing the unit after both lookups shows that neither left a "missing":null member behind.
    EXPECT_EQ(unit.toString(), R"({"a":1})");
    EXPECT_TRUE(view["a"].isWritable());  // members of a writable unit stay writable
}

// Indexing turns an empty writable unit into an object, but a value already stored is not silently
// thrown away: a number and an array both raise an exception.
TEST(JsonBuild, IndexingAWritableNonObjectThrows) {
    JsonUnit unit;
    unit << 5;
    EXPECT_THROW(unit["a"], Exception);
    JsonUnit list;
    list.arrayValue();
    EXPECT_THROW(list["a"], Exception);
}

TEST(JsonBuild, CopyingSharesAndAssignmentCopies) {
    JsonUnit original;
    original["x"] << 1;

    // Copy construction gives a second handle on the same value, so the member added through it
    // appears in the original.
    JsonUnit shared(original);
    shared["y"] << 2;
    EXPECT_EQ(original.toString(), R"({"x":1,"y":2})");

    JsonUnit other;
    // share does for an existing unit what copy construction does for a new one: it drops what the
    // unit referred to and joins the other's value.
    other.share(original);
    other["w"] << 0;
    EXPECT_EQ(original.toString(), R"({"x":1,"y":2,"w":0})");

    JsonUnit copied;
    // Assignment takes a snapshot instead. Both sides are changed afterwards, so a link in either
    // direction would show: z stays out of the original, and the copy keeps x at 1 when the
    // original becomes 9.
    copied = original;
    copied["z"] << 3;
    original["x"] << 9;
    EXPECT_EQ(original.toString(), R"({"x":9,"y":2,"w":0})");
    EXPECT_EQ(copied.toString(), R"({"x":1,"y":2,"w":0,"z":3})");
}

TEST(JsonBuild, AssigningAUnitIntoItsOwnMember) {
    JsonUnit unit;
    unit["x"] << 1;
    // The member is created before the assignment runs, so the copied source already contains
    // "self" with a null value. That is why the inner object ends in "self":null, and why the copy
    // does not go on forever.
    unit["self"] = unit;
    EXPECT_EQ(unit.toString(), R"({"x":1,"self":{"x":1,"self":null}})");
    // The source lies inside the value being replaced, so its content must survive until it has
    // been taken over. The outer level disappears and the inner object becomes the whole unit.
    unit = unit["self"];
    EXPECT_EQ(unit.toString(), R"({"x":1,"self":null})");
}

TEST(JsonBuild, CopiesOfParsedValuesOutliveTheirDocument) {
    JsonUnit out;
    {
        JsonInputStream in(R"({"param":{"name":"abc","ids":[1,2.50],"k\"ey":true}})");
        // The stream and its input are gone after this block, so the assignment has to bring over
        // names, strings and number texts completely. The number 2.50 and the escaped quote in a
        // member name show that the text is kept exactly.
        out["p"] = in["param"];
        // Assigning the result of a failed lookup still creates the member, with null as its
        // value.
        out["missing"] = in["none"];
    }
    EXPECT_EQ(out.toString(), R"({"p":{"name":"abc","ids":[1,2.50],"k\"ey":true},"missing":null})");
    // The copy is writable although its source was read-only, because it belongs to the document
    // of the unit assigned to.
    out["p"]["name"] << "changed";
    EXPECT_EQ(out["p"]["name"].stringValue().getValue(), "changed");
}

// Every kind of write is tried on an array, on a string and on a missing member. A missing member
// of a parsed document is read-only too, so a write to it is reported and not lost in a temporary
// null unit.
TEST(JsonBuild, ReadOnlyUnitsRefuseEveryWrite) {
    struct Row {
        const char* name;
        std::function<void(JsonUnit&)> write;
    };
    const Row rows[] = {
        {"insert", [](JsonUnit& u) { u << 1; }},
        {"insert text", [](JsonUnit& u) { u << "t"; }},
        {"assign", [](JsonUnit& u) { u = JsonUnit(); }},
        {"number text", [](JsonUnit& u) { u.setNumberText("1"); }},
        {"set null", [](JsonUnit& u) { u.setNull(); }},
        {"add to array", [](JsonUnit& u) { u.arrayValue().add(JsonUnit()); }},
        {"add new to array", [](JsonUnit& u) { u.arrayValue().addNew(); }},
    };
    JsonInputStream in(R"({"a":[1],"s":"x"})");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* member : {"a", "s", "missing"}) {
            SCOPED_TRACE(member);
            // Initialising takes a handle on the parsed value and keeps it read-only. Declaring
            // the unit first and assigning afterwards would give a writable copy, and the writes
            // would succeed.
            JsonUnit unit = in[member];
            EXPECT_FALSE(unit.isWritable());
            EXPECT_THROW(row.write(unit), Exception);
        }
    }
    // After 7 writes on 3 members, 21 refusals in all, the document must still be written as it
    // was parsed.
    EXPECT_EQ(in.unit().toString(), R"({"a":[1],"s":"x"})");
    // Indexing a read-only unit only looks up.
    JsonUnit root = in.unit();
    // The same expression on a writable object would add "new"; the size of 2 confirms that
    // nothing was added here.
    EXPECT_TRUE(root["new"].isNull());
    EXPECT_EQ(root.size(), 2u);
}

TEST(JsonBuild, Arrays) {
    JsonUnit unit;
    // arrayValue makes the empty unit an array, and list stays a handle on that unit: elements
    // added through list are counted by unit.size() as well.
    JsonArray list = unit.arrayValue();
    JsonUnit first = list.addNew();
    JsonUnit element;
    element["k"] << "v";
    list.add(element);
    // add stores a copy, so this change must not reach the array. Index 1 is expected to read "v"
    // further down.
    element["k"] << "changed after add";
    for (int i = 0; i < 100; ++i) list.addNew() << i;  // grows the array many times
    first << "first";  // a handle taken before the growth still writes its element
    // The count is 1 for first, 1 for element and 100 from the loop. The loop value i therefore
    // sits at index i + 2, which puts 99 at index 101.
    EXPECT_EQ(list.size(), 102u);
    EXPECT_EQ(unit.size(), 102u);
    EXPECT_EQ(list.at(0).stringValue().getValue(), "first");
    EXPECT_EQ(list.at(1)["k"].stringValue().getValue(), "v");
    EXPECT_EQ(list.at(101).numberValue().text(), "99");
    // The first index past the end gives a null unit, not an exception.
    EXPECT_TRUE(list.at(102).isNull());

    JsonUnit param;
    // Assigning the array copies it, so the element added through param makes 103 there and leaves
    // list at 102.
    param["list"] = list;
    param["list"].arrayValue().addNew() << true;
    EXPECT_EQ(list.size(), 102u);
    EXPECT_EQ(param["list"].size(), 103u);

    list.add(unit);  // an array appended to itself is copied first
    EXPECT_EQ(list.size(), 103u);
    // The appended element is the array as it was before the call, with 102 elements, while the
    // array itself now has 103.
    EXPECT_EQ(list.at(102).size(), 102u);
}

TEST(JsonBuild, ArrayValueOnAWritableUnitReplacesIt) {
    JsonUnit unit;
    unit["a"] << 1;
    // On a writable unit arrayValue can be a write: an object is dropped for an empty array. Code
    // that only wants to read must check the type first or use a const handle.
    EXPECT_EQ(unit.arrayValue().size(), 0u);
    EXPECT_EQ(unit.toString(), "[]");
}

TEST(JsonBuild, AnArrayHandleSeesItsUnitChangeType) {
    JsonUnit unit;
    JsonArray list = unit.arrayValue();
    list.addNew() << 1;
    // The array handle keeps no elements of its own but looks at its unit at each call. Once the
    // unit holds text, reads through the handle find nothing and addNew throws, so the text is not
    // overwritten.
    unit << "text";
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.at(0).isNull());
    EXPECT_THROW(list.addNew(), Exception);
}

TEST(JsonBuild, DeepTreesBuiltThroughTheApiAreRefusedNotRecursed) {
    auto build = [](JsonUnit& root, int depth) {
        JsonUnit cursor(root);
        for (int i = 0; i < depth; ++i) {
            JsonUnit next = cursor["a"];
            // share moves the cursor one level down. An assignment here would copy the null member
            // over the current object and destroy the level just built.
            cursor.share(next);
        }
        cursor << 1;
    };
    JsonUnit fits;
    // The writer and the parser must agree on the limit: a tree of exactly kMaxDepth objects is
    // written, and the text can be parsed again.
    build(fits, ctk::json::kMaxDepth);
    const std::string text = fits.toString();
    EXPECT_EQ(JsonInputStream(text.c_str()).unit().toString(), text);

    JsonUnit deep;
    // Building is a loop and has no limit, so the depth must be refused later by whatever walks
    // the tree. The release of this tree at the end of the test has to cope with 100000 levels as
    // well.
    build(deep, 100000);
    EXPECT_THROW(deep.toString(), Exception);
    // A failed appendTo must not leave half a document in the caller's string, so the string
    // starts with text that has to come back unchanged.
    std::string out = "kept";
    EXPECT_THROW(deep.appendTo(out), Exception);
    EXPECT_EQ(out, "kept");
    JsonUnit target;
    target["t"] << 1;
    // Copying is bound by the same limit, and the target keeps its old value when the copy is
    // refused.
    EXPECT_THROW(target = deep, Exception);
    EXPECT_EQ(target.toString(), R"({"t":1})");
    std::string viaExtraction;
    EXPECT_THROW(deep >> viaExtraction, Exception);
}

}  // namespace
