// Building objects and arrays whose members and sizes the writer knows:
// appending members under literal names, and reserving room up front.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ctk/json.h"

namespace {

using ctk::json::Exception;
using ctk::json::JsonArray;
using ctk::json::JsonInputStream;
using ctk::json::JsonUnit;
using ctk::json::StaticKey;

// Each row builds on a fresh null unit and is compared as exact text, so the order of members
// matters as much as their values.
TEST(JsonAppend, AppendedMembersAreWrittenInOrderAndReadLikeOthers) {
    struct Row {
        const char* name;
        std::function<void(JsonUnit&)> build;
        const char* written;
    };
    const Row rows[] = {
        {"fresh unit becomes an object",
         [](JsonUnit& u) {
             // The first append turns the null unit into an object and returns the new member to
             // write to. "b" stays ahead of "a": members keep the order of writing and are not
             // sorted.
             u.appendMember("b") << 1;
             u.appendMember("a") << "x";
         },
         R"({"b":1,"a":"x"})"},
        {"after members added by name",
         [](JsonUnit& u) {
             u["first"] << true;
             u.appendMember("second") << 2;
             u["third"] << 3;
         },
         R"({"first":true,"second":2,"third":3})"},
        {"indexing by name finds an appended member and replaces its value",
         [](JsonUnit& u) {
             u.appendMember("k") << 1;
             u.appendMember("other") << 2;
             u["k"] << "replaced";
         },
         R"({"k":"replaced","other":2})"},
        {"nested objects and arrays",
         [](JsonUnit& u) {
             // A returned unit is a handle into the same document, so what is written through
             // inner shows up in u.
             JsonUnit inner = u.appendMember("inner");
             inner.appendMember("n") << 5;
             u.appendMember("list").arrayValue().addNew().appendMember("e") << 6;
         },
         R"({"inner":{"n":5},"list":[{"e":6}]})"},
        {"names are escaped like any other",
         [](JsonUnit& u) { u.appendMember("say \"hi\"\n") << 0; }, R"({"say \"hi\"\n":0})"},
        {"a name ends at its first zero byte",
         [](JsonUnit& u) {
             // The array holds "ab" and six zero bytes. Taking the length from the array's size
             // would put zero bytes into the name.
             static constexpr char kPadded[8] = "ab";
             u.appendMember(kPadded) << 1;
         },
         R"({"ab":1})"},
        {"many members grow the object",
         [](JsonUnit& u) {
             // Appended without a value and written only after ten more members have been added,
             // so the handle must still lead to the first member once the storage has grown.
             JsonUnit first = u.appendMember("m0");
             u.appendMember("m1") << 1;
             for (int i = 2; i < 10; ++i) u["m" + std::to_string(i)] << i;
             u.appendMember("last") << 10;
             first << "kept";  // a handle taken before the growth
         },
         R"({"m0":"kept","m1":1,"m2":2,"m3":3,"m4":4,"m5":5,"m6":6,"m7":7,"m8":8,"m9":9,"last":10})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JsonUnit unit;
        row.build(unit);
        EXPECT_EQ(unit.toString(), row.written);
        // The text reads back to the same members, so lookups agree with it.
        JsonInputStream parsed(unit.toString());
        // Counts the members after parsing, so the written text and the unit must agree on how
        // many there are.
        EXPECT_EQ(parsed.unit().size(), unit.size());
    }
}

TEST(JsonAppend, AppendedMembersAreFoundByName) {
    JsonUnit unit;
    unit.appendMember("id") << 7;
    unit.appendMember("name") << "n";
    EXPECT_EQ(unit.find("id").numberValue().text(), "7");
    EXPECT_EQ(unit.find("name").stringValue().view(), "n");
    // "nam" is only the start of "name": a lookup compares whole names, and a miss gives a null
    // unit without throwing.
    EXPECT_TRUE(unit.find("nam").isNull());
    EXPECT_EQ(unit.size(), 2u);
}

// Source is destroyed at the end of the inner block, so both copies must hold all they need by
// themselves. Adding "d" to one afterwards must not show in the other.
TEST(JsonAppend, CopiesOfLiteralNamedMembersOutliveTheirDocument) {
    JsonUnit copy;
    JsonUnit inDocument;
    {
        JsonUnit source;
        source.appendMember("a") << "text";
        source.appendMember("b").appendMember("c") << 1;
        copy = source;
        inDocument["copied"] = source;  // the same names, copied into another document
    }
    copy.appendMember("d") << 2;
    EXPECT_EQ(copy.toString(), R"({"a":"text","b":{"c":1},"d":2})");
    EXPECT_EQ(inDocument.toString(), R"({"copied":{"a":"text","b":{"c":1}}})");
}

// Every row must throw Exception. The cases are of two kinds: the document is read-only because it
// came from a parser, or the unit already holds a value of another type.
TEST(JsonAppend, RefusedWrites) {
    struct Row {
        const char* name;
        std::function<void()> write;
    };
    const Row rows[] = {
        {"append to a read-only unit",
         [] {
             // An empty object is enough: it would have room for a member, so the refusal comes
             // from its being read-only.
             JsonInputStream parsed("{}");
             JsonUnit unit = parsed.unit();
             unit.appendMember("a");
         }},
        {"append to a string",
         [] {
             JsonUnit unit;
             unit << "text";
             unit.appendMember("a");
         }},
        {"append to an array",
         [] {
             JsonUnit unit;
             unit.arrayValue();
             unit.appendMember("a");
         }},
        {"reserve members of a number",
         [] {
             JsonUnit unit;
             unit << 1;
             unit.reserveMembers(4);
         }},
        {"reserve members of a read-only unit",
         [] {
             JsonInputStream parsed("{}");
             JsonUnit unit = parsed.unit();
             unit.reserveMembers(4);
         }},
        {"reserve an array whose unit became a string",
         [] {
             JsonUnit unit;
             // The handle is taken while the unit is an array and used after the unit has become a
             // string, so reserve has to check the present type and not the one at the time of the
             // handle.
             JsonArray list = unit.arrayValue();
             unit << "text";
             list.reserve(4);
         }},
        {"reserve a read-only array",
         [] {
             JsonInputStream parsed("[1]");
             parsed.unit().arrayValue().reserve(4);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(row.write(), Exception);
    }
}

// Reserving makes room without adding anything: sizes and contents stay as they are, and handles
// taken earlier still reach their elements.
TEST(JsonAppend, ReservingKeepsContentsAndHandles) {
    JsonUnit object;
    JsonUnit first = object.appendMember("first");
    object.reserveMembers(40);  // grows past the first array
    object.reserveMembers(1);   // less than held: nothing changes
    // Written through the handle from before the reservation, and the value must land in the first
    // member.
    first << 1;
    for (const char* name : {"n1", "n2", "n3", "n4", "n5"}) object[name] << name;
    EXPECT_EQ(object.toString(),
              R"({"first":1,"n1":"n1","n2":"n2","n3":"n3","n4":"n4","n5":"n5"})");

    JsonUnit fresh;
    fresh.reserveMembers(3);  // a null unit becomes an empty object
    EXPECT_EQ(fresh.toString(), "{}");

    JsonUnit unit;
    JsonArray list = unit.arrayValue();
    JsonUnit head = list.addNew();
    // Room for three, of which head already takes one. The loop brings the list to ten elements,
    // so it has to grow beyond the reservation.
    list.reserve(3);
    for (int i = 1; i < 10; ++i) list.addNew() << i;  // past the reserved room
    // Fewer than the ten held, so nothing may be cut off.
    list.reserve(2);
    // The first element was left unwritten until now; the leading 0 in the text shows that head
    // survived the growth.
    head << 0;
    EXPECT_EQ(unit.toString(), "[0,1,2,3,4,5,6,7,8,9]");
}

TEST(JsonAppend, RecordsWrittenIntoAReservedListMatchTheNamedForm) {
    // The same list built by name lookups and by appends gives the same text.
    auto build = [](bool append) {
        JsonUnit param;
        JsonArray list = param["list"].arrayValue();
        if (append) list.reserve(50);
        for (int i = 0; i < 50; ++i) {
            JsonUnit record = list.addNew();
            if (append) {
                record.reserveMembers(3);
                record.appendMember("id") << i;
                record.appendMember("name") << "n" + std::to_string(i);
                record.appendMember("flag") << (i % 2 == 0);
            } else {
                record["id"] << i;
                record["name"] << "n" + std::to_string(i);
                record["flag"] << (i % 2 == 0);
            }
        }
        return param.toString();
    };
    const std::string appended = build(true);
    EXPECT_EQ(appended, build(false));
    // Equal texts could still be wrong in the same way, so the beginning is also checked against a
    // literal: records 0 and 1 show both values of the flag.
    const std::string head = R"({"list":[{"id":0,"name":"n0","flag":true},)"
                             R"({"id":1,"name":"n1","flag":false},{"id":2,)";
    EXPECT_EQ(appended.substr(0, head.size()), head);
}

#ifndef NDEBUG
// Keeping appended names distinct is the caller's duty; a build without NDEBUG ends the process on
// a repeat, so the test exists only there.
TEST(JsonAppendDeathTest, AppendingANameTwiceIsCaughtInDebugBuilds) {
    JsonUnit unit;
    unit.appendMember("a") << 1;
    // The statement runs in a child process, whose error output has to contain this text.
    EXPECT_DEATH(unit.appendMember("a"), "appended twice");
}
#endif

}  // namespace
