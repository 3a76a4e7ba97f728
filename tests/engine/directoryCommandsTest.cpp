// Directory commands (0x1A getdepts, 0x1B queryentaddressbook) through the
// test backend: their checks, what they send, and their responses.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/userRecords.h"
#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "engine/recordText.h"
#include "immessage/Users.h"

namespace {

using commandtexts::refusal;
using commandtexts::request;
using commandtexts::response;
using recordtext::written;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DirectoryCommands : public EngineFixture {};

TEST_F(DirectoryCommands, ChecksFailInOrderWithTheirMessages) {
    struct Row {
        const char* name;
        int cmd;
        std::string param;
        std::string reason;
    };
    // Address book members are checked in the order is_need_amount, order_type, order_model,
    // off_set, count, query_key, and the first failing one names the reason. The row lacking both
    // order type and count shows it: order_type is reported. A member of the wrong type counts as
    // null, so off_set given as "0" fails, and so does a dept_id text that isn't a number, though
    // decimal text is accepted there.
    const Row rows[] = {
        {"departments without id", 26, "{}", "dept id is null"},
        {"departments with a wordy id", 26, R"({"dept_id":"sales"})", "dept id is null"},
        {"address book without anything", 27, R"({"order_type":1})", "is_need_amount is null"},
        {"address book lacking order type and count", 27,
         R"({"is_need_amount":1,"order_model":1,"off_set":0,"query_key":""})",
         "order_type is null"},
        {"address book without order model", 27, R"({"is_need_amount":1,"order_type":1})",
         "order_model is null"},
        {"address book with a text offset", 27,
         R"({"is_need_amount":1,"order_type":1,"order_model":1,"off_set":"0"})", "off_set is null"},
        {"address book without count", 27,
         R"({"is_need_amount":1,"order_type":1,"order_model":1,"off_set":0})", "count is null"},
        {"address book without query key", 27,
         R"({"is_need_amount":1,"order_type":1,"order_model":1,"off_set":0,"count":5})",
         "query_key is null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows use only codes 26 and 27, so anything but 26 means the address book; a third
        // command would need its own label here.
        const std::string label = row.cmd == 26 ? "qal_im_getdepts" : "qal_im_queryentaddressbook";
        EXPECT_EQ(run(request(row.cmd, row.param)), refusal(label, row.cmd, row.reason));
        // A refused request must stop before the backend, so no call may have been recorded.
        EXPECT_THAT(sentNames(), IsEmpty());
        backend().clear();
    }
}

TEST_F(DirectoryCommands, DepartmentsAreListedWithNumericIds) {
    struct Row {
        const char* name;
        std::string param;
        std::vector<immessage::DeptInfo> depts;
        bool accepted;
        std::string sent;
        int result;
        std::string expected;
    };
    // The largest 64-bit value is used as id, as parent and in the request. A path through a
    // double, which holds 53 bits of precision, would change its digits.
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // Each department lists id, parent id, level, name and full name in that order. The id is sent
    // as a number even when the request gave it as text.
    const Row rows[] = {
        {"two departments, id as decimal text",
         R"({"dept_id":"9223372036854775807"})",
         {{largest, -1, 2, "Sales", "Corp/Sales"}, {5, largest, 3, "", ""}},
         true,
         R"({"dept_id":9223372036854775807})",
         0,
         R"({"dept_list":[{"dept_id":9223372036854775807,"parent_dept_id":-1,"dept_level":2,)"
         R"("dept_name":"Sales","full_dept_name":"Corp/Sales"},{"dept_id":5,)"
         R"("parent_dept_id":9223372036854775807,"dept_level":3,"dept_name":"",)"
         R"("full_dept_name":""}]})"},
        {"no children", R"({"dept_id":4})", {}, true, R"({"dept_id":4})", 0, R"({"dept_list":[]})"},
        {"refused still lists what came",
         R"({"dept_id":4})",
         {{1, 0, 0, "d", "f"}},
         false,
         R"({"dept_id":4})",
         1,
         R"({"dept_list":[{"dept_id":1,"parent_dept_id":0,"dept_level":0,"dept_name":"d",)"
         R"("full_dept_name":"f"}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::GetDeptsAck ack;
        // Acceptance sets only the response code, 0 for true and 1 for false. The list is written
        // either way, as the refused row with one department shows.
        ack.result_ = row.accepted;
        ack.deptList_ = row.depts;
        backend().answer<immessage::GetDeptsArg>(ack);
        EXPECT_THAT(run(request(26, row.param)),
                    ElementsAre(response("qal_im_getdepts", 26, row.result, row.expected)));
        // Must be an ASSERT: with nothing recorded, the index on the next line would read past the
        // end.
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].json, row.sent);
        backend().clear();
    }
}

TEST_F(DirectoryCommands, AddressBookAnswersAmountUsersAndResultInOrder) {
    // Scripted once for both rows, so the test relies on clear() at the end of a row dropping the
    // recorded calls but keeping this answer.
    immessage::QueryAddressbookAck ack;
    ack.result_ = true;
    ack.recordAmount_ = 42;
    ack.userList_.resize(2);
    // The accounts are in reverse alphabetical order, so sorting the users on the way out would be
    // noticed.
    ack.userList_[0].account_ = "z";
    ack.userList_[1].account_ = "a";
    backend().answer<immessage::QueryAddressbookArg>(ack);
    struct Row {
        const char* name;
        std::string param;
        std::string sent;
    };
    // What is sent has its own member order and types: is_need_amount turns into a boolean from
    // either true or 0, a missing dept_id goes out as 0, and the text "-77" as the number -77. A
    // negative offset and an empty query key pass the checks and are forwarded unchanged.
    const Row rows[] = {
        {"without department, empty key, negative offset",
         R"({"is_need_amount":true,"order_type":2,"order_model":3,"off_set":-1,"count":10,)"
         R"("query_key":""})",
         R"({"is_need_amount":true,"off_set":-1,"count":10,"dept_id":0,"query_key":"",)"
         R"("order_type":2,"order_model":3})"},
        {"department as decimal text",
         R"({"is_need_amount":0,"order_type":0,"order_model":0,"off_set":0,"count":1,)"
         R"("dept_id":"-77","query_key":"ann"})",
         R"({"is_need_amount":false,"off_set":0,"count":1,"dept_id":-77,"query_key":"ann",)"
         R"("order_type":0,"order_model":0})"},
    };
    // The expected users come from the same record writer, so this test fixes their place and
    // order in the response, not the members of a user.
    const std::string users = "[" + written(ack.userList_[0], encodeUserInfo) + "," +
                              written(ack.userList_[1], encodeUserInfo) + "]";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two results with opposite senses appear here: the response code is 0 on success, while
        // "result" in the body is 1.
        EXPECT_THAT(run(request(27, row.param)),
                    ElementsAre(response(
                        "qal_im_queryentaddressbook", 27, 0,
                        R"({"record_amount":42,"user_list":)" + users + R"(,"result":1})")));
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].json, row.sent);
        backend().clear();
    }
    // Takes the place of the answer scripted above. The response must then show amount 0 and an
    // empty list, with none of the 42 records or two users left over.
    backend().refuse<immessage::QueryAddressbookArg>();
    EXPECT_THAT(run(request(27, rows[0].param)),
                ElementsAre(response("qal_im_queryentaddressbook", 27, 1,
                                     R"({"record_amount":0,"user_list":[],"result":0})")));
}

}  // namespace
