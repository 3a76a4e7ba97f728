// Lists of records written as text by JsonRecordStream: the same text as the
// list built element by element, and an array that reads and changes like
// any other afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "ctk/json.h"
#include "ctk/jsonRecordStream.h"

namespace {

using ctk::json::Exception;
using ctk::json::JsonArray;
using ctk::json::JsonInputStream;
using ctk::json::JsonRecordStream;
using ctk::json::JsonUnit;
using ctk::json::StaticKey;

using Value =
    std::variant<bool, char, signed char, unsigned char, short, unsigned short, int, unsigned, long,
                 unsigned long, long long, unsigned long long, std::string, const char*>;
struct Field {
    StaticKey name;
    // The variant keeps the exact type of each value, so std::visit reaches the << overload for
    // that type. A bare string literal selects const char*, which is why rows that mean
    // std::string say so.
    Value value;
};
using Record = std::vector<Field>;

// The list as built element by element, member by member.
std::string built(const std::vector<Record>& records) {
    JsonUnit param;
    // arrayValue is called even when there are no records, so an empty input gives an empty array
    // and not null.
    JsonArray list = param["list"].arrayValue();
    for (const Record& record : records) {
        JsonUnit element = list.addNew();
        element.reserveMembers(0);  // an empty record is an empty object
        for (const Field& field : record) {
            std::visit([&](const auto& v) { element.appendMember(field.name) << v; }, field.value);
        }
    }
    return param.toString();
}

// The unit is taken by value, but copying shares, so the list appears in the caller's document.
// The order of calls is fixed: beginRecord, then the fields, then endRecord for each record, and
// finish once at the end.
void stream(JsonUnit out, const std::vector<Record>& records) {
    JsonRecordStream list(out);
    for (const Record& record : records) {
        list.beginRecord();
        for (const Field& field : record) {
            std::visit([&](const auto& v) { list[field.name] << v; }, field.value);
        }
        list.endRecord();
    }
    // Without finish the records do not appear in the document and the list remains an empty
    // array.
    list.finish();
}

std::string streamed(const std::vector<Record>& records) {
    JsonUnit param;
    stream(param["list"], records);
    return param.toString();
}

// Records long enough together to fill several chunks of text.
std::vector<Record> manyRecords(int count) {
    std::vector<Record> records;
    // Each name holds a quote, a line feed, a control character and a three-byte UTF-8 character,
    // so escaping happens throughout the text. The cast must come before the multiplication: 3 *
    // 1000000007 already exceeds a 32-bit int, and the last of 3000 records reaches 2999000020993.
    for (int i = 0; i < count; ++i) {
        records.push_back({{"id", i},
                           {"name", "name \"" + std::to_string(i) + "\"\n\x01\xE4\xB8\xAD"},
                           {"big", static_cast<long long>(i) * 1000000007LL}});
    }
    return records;
}

TEST(JsonRecordStream, WritesTheTextOfTheListBuiltElementByElement) {
    const std::string longText = std::string(30000, 'x') + "\"" + std::string(70000, '\x1f');
    struct Row {
        const char* name;
        std::vector<Record> records;
    };
    const Row rows[] = {
        {"strings with escapes",
         {{{"plain", std::string("abc")},
           {"quote and backslash", std::string("a\"b\\c")},
           {"controls", std::string("\b\f\n\r\t\x01\x1f")},
           {"non-ASCII bytes pass", std::string("\xC3\xA9\xFF\x7F")},
           {"zero byte", std::string("a\0b", 3)},
           {"empty", std::string()},
           {"null pointer", static_cast<const char*>(nullptr)},
           {"pointer", "text"}}}},
        {"integers at their limits",
         {{{"bool", true},
           {"false", false},
           {"char is its code", 'A'},
           {"signed char", static_cast<signed char>(-128)},
           {"unsigned char", static_cast<unsigned char>(255)},
           {"short", static_cast<short>(SHRT_MIN)},
           {"unsigned short", static_cast<unsigned short>(USHRT_MAX)},
           {"int", INT_MIN},
           {"unsigned", UINT_MAX},
           {"long", LONG_MIN},
           {"unsigned long", ULONG_MAX},
           {"long long", LLONG_MIN},
           {"unsigned long long", ULLONG_MAX}}}},
        {"escaped member names", {{{"say \"hi\"\n", 1}}}},
        {"empty records", {{}, {{"a", 1}}, {}}},
        {"one string longer than a chunk", {{{"long", longText}}}},
        {"records filling several chunks", manyRecords(3000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The expected text is not spelled out but produced by the other way of building the list,
        // so the two must agree byte by byte on escapes, integer formats and commas, including
        // those around empty records.
        EXPECT_EQ(streamed(row.records), built(row.records));
    }
}

TEST(JsonRecordStream, AnEmptyOrUnfinishedListIsAnEmptyArray) {
    JsonUnit param;
    stream(param["none"], {});
    {
        // The stream is destroyed in the middle of a record, without endRecord or finish. Nothing
        // of the started record may show; the member is an empty array, and the document can still
        // be written.
        JsonRecordStream unfinished(param["unfinished"]);
        unfinished.beginRecord();
        unfinished["a"] << 1;
    }
    JsonUnit replaced = param["replaced"];
    // The unit already holds an object. Streaming an empty list into it must remove the old member
    // and leave an array, not merely add nothing.
    replaced["old"] << 1;
    stream(replaced, {});
    EXPECT_EQ(param.toString(), R"({"none":[],"unfinished":[],"replaced":[]})");

    JsonInputStream parsed("{}");
    // A read-only unit is refused when the stream is constructed, before a record could be begun.
    EXPECT_THROW(JsonRecordStream{parsed.unit()}, Exception);
}

// Each row gets a new document with a streamed list followed by another member, and uses it
// through the ordinary API. The member "after" shows that changes to the list leave its neighbour
// alone.
TEST(JsonRecordStream, TheStreamedArrayReadsAndChangesLikeAnyArray) {
    const std::vector<Record> records = {{{"id", 1}, {"name", std::string("a")}},
                                         {{"id", 2}, {"name", std::string("b\n")}}};
    struct Row {
        const char* name;
        std::function<std::string(JsonUnit& param)> use;
        std::string expected;
    };
    const Row rows[] = {
        {"size of the unit", [](JsonUnit& p) { return std::to_string(p["list"].size()); }, "2"},
        {"size of the array",
         [](JsonUnit& p) { return std::to_string(p["list"].arrayValue().size()); }, "2"},
        {"an element's member",
         [](JsonUnit& p) {
             return p["list"].arrayValue().at(1).find("name").stringValue().getValue();
         },
         "b\n"},
        {"a const handle reads it too",
         [](JsonUnit& p) {
             // find and the const handle take the read-only path, where arrayValue must reach the
             // streamed elements without being allowed to replace anything.
             const JsonUnit list = p.find("list");
             return std::string(list.arrayValue().at(0).find("id").numberValue().text());
         },
         "1"},
        {"an element added after the list",
         [](JsonUnit& p) {
             // arrayValue on this writable unit must recognise the streamed list as an array and
             // keep its two records. If it treated the unit as another type, only the new element
             // would be left.
             p["list"].arrayValue().addNew()["id"] << 3;
             return p.toString();
         },
         R"({"list":[{"id":1,"name":"a"},{"id":2,"name":"b\n"},{"id":3}],"after":0})"},
        {"an element changed through its handle",
         [](JsonUnit& p) {
             // Changing one member of one element must leave the rest of that element and the
             // following record as they were streamed.
             p["list"].arrayValue().at(0)["id"] << "one";
             return p.toString();
         },
         R"({"list":[{"id":"one","name":"a"},{"id":2,"name":"b\n"}],"after":0})"},
        {"reserving room",
         [](JsonUnit& p) {
             // Reserving concerns room only: no elements may appear and the two records must
             // remain.
             p["list"].arrayValue().reserve(10);
             return p.toString();
         },
         R"({"list":[{"id":1,"name":"a"},{"id":2,"name":"b\n"}],"after":0})"},
        {"a value stored over it",
         [](JsonUnit& p) {
             p["list"] << 5;
             return p.toString();
         },
         R"({"list":5,"after":0})"},
        {"an array appended to itself",
         [](JsonUnit& p) {
             JsonArray list = p["list"].arrayValue();
             // Source and destination are the same list. The appended element is a copy of the two
             // records from before the call, so it does not contain itself.
             list.add(p["list"]);
             return p.toString();
         },
         R"({"list":[{"id":1,"name":"a"},{"id":2,"name":"b\n"},)"
         R"([{"id":1,"name":"a"},{"id":2,"name":"b\n"}]],"after":0})"},
        {"copied within its document",
         [](JsonUnit& p) {
             p["copy"] = p["list"];
             // The original grows after the copy was made. The copy still has two elements, so the
             // two members do not share their content.
             p["list"].arrayValue().addNew() << 0;
             return p.toString();
         },
         R"({"list":[{"id":1,"name":"a"},{"id":2,"name":"b\n"},0],"after":0,)"
         R"("copy":[{"id":1,"name":"a"},{"id":2,"name":"b\n"}]})"},
        {"copied into a document that outlives it",
         [](JsonUnit& p) {
             JsonUnit copy;
             {
                 // source is a second handle on the same document, not a copy of it. It ends with
                 // this block, leaving p as the handle that keeps the document alive.
                 JsonUnit source = p;
                 copy = source["list"];
             }
             // Sharing an empty unit lets go of that last handle, so copy has to own its content
             // to be written afterwards.
             p.share(JsonUnit());  // the streamed list's document is released
             return copy.toString();
         },
         R"([{"id":1,"name":"a"},{"id":2,"name":"b\n"}])"},
        {"extracted as text",
         [](JsonUnit& p) {
             std::string text;
             p["list"] >> text;
             return text;
         },
         R"([{"id":1,"name":"a"},{"id":2,"name":"b\n"}])"},
        {"type and lookups leave the text alone",
         [](JsonUnit& p) {
             const bool array = p["list"].type() == ctk::json::Type::Array;
             // An array has no members, so the lookup gives a null unit even though its elements
             // contain "id".
             const bool noMember = p["list"].find("id").isNull();
             return std::string(array && noMember ? "yes" : "no") + " " + p.toString();
         },
         R"(yes {"list":[{"id":1,"name":"a"},{"id":2,"name":"b\n"}],"after":0})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JsonUnit param;
        stream(param["list"], records);
        param["after"] << 0;
        EXPECT_EQ(row.use(param), row.expected);
    }
}

TEST(JsonRecordStream, ThePrettyFormIsThatOfTheListBuiltElementByElement) {
    const std::vector<Record> records = {{{"id", 1}, {"name", std::string("a")}}, {}};
    JsonUnit streamedList;
    stream(streamedList["list"], records);
    // The reference list is written and parsed again, so its elements come from the parser, while
    // the other document got its list from the stream. Both must give the same indented text.
    JsonInputStream builtList(built(records));
    JsonUnit copy;
    copy = builtList.unit();
    EXPECT_EQ(streamedList.toString(true, true, 1), copy.toString(true, true, 1));
    // The full text is spelled out once, so an error common to both documents cannot go unnoticed.
    // The empty record stays on one line as {}.
    EXPECT_EQ(streamedList.toString(true, true, 0),
              "{\n  \"list\": [\n    {\n      \"id\": 1,\n      \"name\": \"a\"\n    },\n"
              "    {}\n  ]\n}");
}

TEST(JsonRecordStream, AStreamedListInsideAnotherList) {
    JsonUnit param;
    JsonArray outer = param["outer"].arrayValue();
    JsonUnit element = outer.addNew();
    element["name"] << "first";
    // The target is a member of an element that itself sits in a list. The streamed records must
    // land there, behind "name", and must still be in place after outer grows by another element.
    stream(element["inner"], {{{"n", 1}}, {{"n", 2}}});
    outer.addNew() << "second";
    EXPECT_EQ(param.toString(),
              R"({"outer":[{"name":"first","inner":[{"n":1},{"n":2}]},"second"]})");
}

}  // namespace
