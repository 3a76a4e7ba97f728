// Contact and user-group commands (0x0B-0x13, 0x61) through the test
// backend: their checks, what they send, and their responses.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "immessage/Users.h"

namespace {

using commandtexts::CheckedMember;
using commandtexts::CheckRow;
using commandtexts::memberObject;
using commandtexts::refusal;
using commandtexts::request;
using commandtexts::response;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The checked contact members of addcontact in the order they are read, each
// with a valid value and the message of its check.
constexpr CheckedMember kContactMembers[] = {
    {"name", R"("n")", "name is null"},
    {"nick_name", R"("nn")", "nick name is null"},
    {"foreign_name", R"("fn")", "foreign_name is null"},
    {"birthday", R"("bd")", "birthday is null"},
    {"gender", "1", "contact gender is null"},
    {"corp_name", R"("co")", "corpName_ is null"},
    {"dept_name", R"("dn")", "deptName_ is null"},
    {"title", R"("ti")", "title_ is null"},
    {"mobile", R"("mo")", "mobile_ is null"},
    {"office_phone", R"("op")", "officePhone_is null"},
    {"home_phone", R"("hp")", "homePhone_ is null"},
    {"other_phone", R"("ot")", "otherPhone_ is null"},
    {"fax", R"("fx")", "fax_ is null"},
    {"email", R"("em")", "email_ is null"},
    {"website", R"("ws")", "webSite_ is null"},
    {"im_no", R"("im")", "imNO_ is null"},
    {"address", R"("ad")", "address_ is null"},
    {"desc", R"("de")", "desc_ is null"},
    {"postcode", R"("pc")", "postalcode_ is null"},
};
// Passed as count it gives the complete member list; a smaller count i leaves out member i and all
// after it, which the loop over the checks uses.
constexpr std::size_t kContactMemberCount = std::size(kContactMembers);

// "id", "staff_id" and the first count checked members (no state), then extra.
std::string contactMembers(std::size_t count, const std::string& extra = "") {
    // The id is given as text and the staff id as a number, and sentContact expects both as
    // numbers. extra is appended as it stands, so it has to begin with its own comma.
    return memberObject(kContactMembers, count, R"("id":"12","staff_id":34)", extra);
}

// The contact as the service receives it, with the state text given.
std::string sentContact(const std::string& state, const std::string& extraPhones = "") {
    // Compared as text with the recorded JSON, so the order of the members matters. The state is
    // inserted without escaping and must be plain text. extraPhones replaces both optional phone
    // members at once; without it they are sent as empty strings, as staff_account is in either
    // case.
    return R"({"id":12,"staff_id":34,"name":"n","nick_name":"nn","foreign_name":"fn",)"
           R"("birthday":"bd","gender":1,"corp_name":"co","dept_name":"dn","title":"ti",)"
           R"("mobile":"mo","office_phone":"op","home_phone":"hp","other_phone":"ot","fax":"fx",)"
           R"("email":"em","website":"ws","im_no":"im","address":"ad","desc":"de",)"
           R"("postcode":"pc","state":")" +
           state + R"(",)" +
           (extraPhones.empty() ? R"("other_phone2":"","other_mobiles":"")" : extraPhones) +
           R"(,"staff_account":""})";
}

class ContactCommands : public EngineFixture {};

TEST_F(ContactCommands, ChecksFailInOrderWithTheirMessages) {
    const std::string addGroup = "qal_im_addusergroup";
    const std::string modGroup = "qal_im_modusergroup";
    const std::string delGroup = "qal_im_delusergroup";
    const std::string addFriend = "qal_im_addfriend";
    const std::string addContact = "qal_im_addcontact";
    const std::string modContact = "qal_im_modcontact";
    const std::string move = "qal_im_movecontactgroup";
    const std::string delFriend = "qal_im_delfriend";
    // Not const, because the addcontact rows are appended below. An empty account is refused with
    // the same message as a missing one, and a missing contact name with the same message as an
    // empty one. Names of 0 and 513 bytes fail here while
    // ModifyContactStateIsOneCharacterOfTheLowByte passes 1 and 512, which gives the range 1 to
    // 512. Group index and contact state must be JSON numbers: "1" as text is refused like a
    // missing member.
    std::vector<CheckRow> rows = {
        {"add group without name", 11, addGroup, R"({"index":1})", "name is null"},
        {"add group with a text index", 11, addGroup, R"({"name":"g","index":"1"})",
         "index is null"},
        {"modify group without name", 12, modGroup, R"({"id":1,"index":1})", "name is null"},
        {"modify group without index", 12, modGroup, R"({"id":1,"name":"g"})", "index is null"},
        {"delete group without id", 13, delGroup, "{}", "id is error"},
        {"delete group with a wordy id", 13, delGroup, R"({"id":"abc"})", "id is error"},
        {"add friend without account", 15, addFriend, R"({"display_name":"d"})", "account is null"},
        {"add friend without display name", 15, addFriend, R"({"account":"a"})",
         "display name is null"},
        {"add friend with empty account", 15, addFriend, R"({"account":"","display_name":"d"})",
         "account is null"},
        {"add contact with a text state", 17, addContact,
         contactMembers(kContactMemberCount, R"(,"state":"3")"), "state is null"},
        {"add contact without state", 17, addContact, contactMembers(kContactMemberCount),
         "state is null"},
        {"modify contact without state", 18, modContact, R"({"name":"n"})", "state is null"},
        {"modify contact with a text state", 18, modContact, R"({"name":"n","state":"1"})",
         "state is null"},
        {"modify contact with empty name", 18, modContact, R"({"name":"","state":1})",
         "contact name length error"},
        {"modify contact without name", 18, modContact, R"({"state":1})",
         "contact name length error"},
        {"modify contact with a 513-byte name", 18, modContact,
         R"({"name":")" + std::string(513, 'x') + R"(","state":1})", "contact name length error"},
        {"move without type", 19, move, R"({"contact_id":1,"uuid":"u"})", "type is null"},
        {"delete friend without group", 97, delFriend, R"({"self_uuid":"s","uuid":"u"})",
         "group id is null"},
        {"delete friend without self uuid", 97, delFriend, R"({"group_id":1,"uuid":"u"})",
         "self uuid is null"},
        {"delete friend without uuid", 97, delFriend, R"({"group_id":1,"self_uuid":"s"})",
         "uuid is null"},
    };
    // addcontact: with member i and every later one missing, member i's
    // message comes, so each message and the order of the checks show.
    for (std::size_t i = 0; i < kContactMemberCount; ++i) {
        // With i = 0 only the two ids are present and "name is null" is expected; with i = 4 the
        // four texts before gender are there and "contact gender is null" comes. The state is
        // missing in each of these rows too, so its check has to come after all the others.
        rows.push_back({std::string("add contact up to ") + kContactMembers[i].name, 17, addContact,
                        contactMembers(i), kContactMembers[i].message});
    }
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(request(row.cmd, row.param)), refusal(row.label, row.cmd, row.reason));
        // A refused command must be answered before any request leaves for the server.
        EXPECT_THAT(sentNames(), IsEmpty());
        // Keeps a request sent by mistake in one row from failing the rows after it.
        backend().clear();
    }
}

// Every command of the family, sent as read and answered by an accepting
// server, then by a refusing one.
TEST_F(ContactCommands, SendWhatTheyReadAndAnswerInBothSenses) {
    // requestType selects the request that the backend answers or refuses. sent is the exact JSON
    // expected for it. idMember is pasted behind the result member and so starts with a comma; it
    // is empty for commands that create nothing.
    struct Row {
        std::string name;
        int cmd;
        std::string label;
        std::uint32_t requestType;
        std::string param;
        std::string sent;
        std::string idMember;  // the new entry's id member, if any
    };
    // Ids are read from a number or from decimal text over the full 64-bit range. A missing one is
    // sent as 0, except for commands that check it. Name and index of a group need only be
    // present, so "" and -2 pass. In the reorder row the object without user_group and the bare 5
    // are dropped, and 3 and "1" become [3,1] in their given order. addcontact sends its state as
    // decimal text, 10 as "10", while modcontact sends 49 as the character "1" and does not pass
    // on the group_id.
    const Row rows[] = {
        {"add group with empty name", 11, "qal_im_addusergroup", immessage::AddUserGroupArg::kType,
         R"({"name":"","index":-2})", R"({"name":"","index":-2})", R"(,"id":"0")"},
        {"modify group, id as decimal text", 12, "qal_im_modusergroup",
         immessage::ModifyUserGroupArg::kType,
         R"({"id":"9223372036854775807","name":"g","index":3})",
         R"({"id":9223372036854775807,"name":"g","index":3})", ""},
        {"modify group without id", 12, "qal_im_modusergroup", immessage::ModifyUserGroupArg::kType,
         R"({"name":"g","index":3})", R"({"id":0,"name":"g","index":3})", ""},
        {"delete group, id as decimal text", 13, "qal_im_delusergroup",
         immessage::DeleteUserGroupArg::kType, R"({"id":"-9223372036854775808"})",
         R"({"id":-9223372036854775808})", ""},
        {"reorder groups, a member without id skipped", 14, "qal_im_update_usergroup",
         immessage::UpdateUserGroupListArg::kType,
         R"({"user_group_list":[{"user_group":3},{"other":1},{"user_group":"1"},5]})",
         R"({"user_group_id_list":[3,1]})", ""},
        {"reorder groups without a list", 14, "qal_im_update_usergroup",
         immessage::UpdateUserGroupListArg::kType, "{}", R"({"user_group_id_list":[]})", ""},
        {"add friend", 15, "qal_im_addfriend", immessage::AddFriendArg::kType,
         R"({"account":"bob","group_id":"77","display_name":"Bob"})",
         R"({"account":"bob","group_id":77,"display_name":"Bob"})", R"(,"contact_id":"0")"},
        {"delete contact without members", 16, "qal_im_delfriendorcontact",
         immessage::DeleteContactArg::kType, "{}", R"({"contact_id":0,"group_id":0})", ""},
        {"delete contact", 16, "qal_im_delfriendorcontact", immessage::DeleteContactArg::kType,
         R"({"contact_id":"5","group_id":6})", R"({"contact_id":5,"group_id":6})", ""},
        {"add contact, state as its number text", 17, "qal_im_addcontact",
         immessage::AddContactArg::kType,
         contactMembers(kContactMemberCount, R"(,"state":3,"group_id":"8")"),
         R"({"contact_info":)" + sentContact("3") + R"(,"group_id":8})", R"(,"contact_id":"0")"},
        {"add contact with both optional phones and a two-digit state", 17, "qal_im_addcontact",
         immessage::AddContactArg::kType,
         contactMembers(kContactMemberCount,
                        R"(,"other_phone2":"p2","other_mobiles":"om","state":10)"),
         R"({"contact_info":)" + sentContact("10", R"("other_phone2":"p2","other_mobiles":"om")") +
             R"(,"group_id":0})",
         R"(,"contact_id":"0")"},
        {"modify contact", 18, "qal_im_modcontact", immessage::ModifyContactArg::kType,
         contactMembers(kContactMemberCount, R"(,"state":49,"group_id":8)"),
         R"({"contact_info":)" + sentContact("1") + "}", ""},
        {"move without uuid", 19, "qal_im_movecontactgroup", immessage::MoveUserGroupArg::kType,
         R"({"contact_id":1,"old_group_id":"2","new_group_id":3,"type":4})",
         R"({"contact_id":1,"old_group_id":2,"new_group_id":3,"type":4,"uuid":""})", ""},
        {"delete friend", 97, "qal_im_delfriend", immessage::DeleteFriendArg::kType,
         R"({"group_id":"9","self_uuid":"me","uuid":"you"})",
         R"({"uuid":"you","self_uuid":"me","group_id":9})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Answers by type number, because the rows use different message types. Only the common
        // result_ is set, so the id of a new entry keeps its initial value and is answered as "0".
        backend().answer(row.requestType,
                         [](const immessage::BaseMessage&, immessage::AckMessage& ack) {
                             ack.result_ = true;
                             return true;
                         });
        // The status of the response and its result member run in opposite senses: an accepted
        // command gives status 0 with result 1, a refused one status 1 with result 0.
        EXPECT_THAT(
            run(request(row.cmd, row.param)),
            ElementsAre(response(row.label, row.cmd, 0, R"({"result":1)" + row.idMember + "}")));
        // Checked before the second run adds another request, and with ASSERT, since the next line
        // reads the first element.
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].json, row.sent);

        // The refusal takes the place of the accepting answer for the same type. Commands that
        // create an entry still answer with their id member, here again "0".
        backend().refuse(row.requestType);
        EXPECT_THAT(
            run(request(row.cmd, row.param)),
            ElementsAre(response(row.label, row.cmd, 1, R"({"result":0)" + row.idMember + "}")));
        // Both runs recorded a request; without clearing, the next row would not find exactly one.
        backend().clear();
    }
}

// The ids must come back digit for digit. The largest value, 2^63 - 1, is not representable as a
// double and would round to 2^63, so a conversion on that path would show as a changed last digit.
TEST_F(ContactCommands, NewIdsAreAnsweredAsDecimalText) {
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    // Each answer is bound to its own request type, so all three can be installed before the first
    // command runs. The limits are captured by value.
    backend().answer<immessage::AddUserGroupArg>([largest](immessage::AddUserGroupAck& ack) {
        ack.result_ = true;
        ack.id_ = largest;
    });
    backend().answer<immessage::AddFriendArg>([](immessage::AddFriendAck& ack) {
        ack.result_ = false;  // refused: the id is still what the acknowledgement holds
        ack.contactID_ = -5;
    });
    backend().answer<immessage::AddContactArg>([smallest](immessage::AddContactAck& ack) {
        ack.result_ = true;
        ack.contactID_ = smallest;
    });
    EXPECT_THAT(run(request(11, R"({"name":"g","index":1})")),
                ElementsAre(response("qal_im_addusergroup", 11, 0,
                                     R"({"result":1,"id":"9223372036854775807"})")));
    // Status and result report the refusal, yet the -5 set above is still passed on, so a caller
    // cannot take the presence of an id as success.
    EXPECT_THAT(
        run(request(15, R"({"account":"a","display_name":"d"})")),
        ElementsAre(response("qal_im_addfriend", 15, 1, R"({"result":0,"contact_id":"-5"})")));
    EXPECT_THAT(run(request(17, contactMembers(kContactMemberCount, R"(,"state":1)"))),
                ElementsAre(response("qal_im_addcontact", 17, 0,
                                     R"({"result":1,"contact_id":"-9223372036854775808"})")));
}

// modcontact cuts the state number to its low byte and sends that byte as a text of length one.
// 300 is 256 + 44, and 44 is the comma. In addcontact the same member becomes decimal text, so a
// state of 3 is sent there as "3" and here as the byte 0x03.
TEST_F(ContactCommands, ModifyContactStateIsOneCharacterOfTheLowByte) {
    // The expected state is a std::string because a text of one zero byte has length 1; as a C
    // string it would compare as empty.
    struct Row {
        const char* name;
        std::string param;
        std::string state;
        std::size_t nameBytes;
    };
    const std::string longest(512, 'x');
    // The last row combines the longest accepted name with a control character as state, and
    // nameBytes shows that the name arrives uncut.
    const Row rows[] = {
        {"49 is the character 1", R"({"name":"n","state":49})", "1", 1},
        {"300 keeps its low byte", R"({"name":"n","state":300})", ",", 1},
        {"0 is a text of one zero character", R"({"name":"n","state":0})", std::string(1, '\0'), 1},
        {"-1 is the byte 0xFF", R"({"name":"n","state":-1})", "\xFF", 1},
        {"a 512-byte name passes", R"({"name":")" + longest + R"(","state":2})", "\x02", 512},
    };
    // Installed once for all rows, so it has to survive the clear() at the end of each.
    backend().answer<immessage::ModifyContactArg>(
        [](immessage::ModifyContactAck& ack) { ack.result_ = true; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(run(request(18, row.param)),
                    ElementsAre(response("qal_im_modcontact", 18, 0, R"({"result":1})")));
        ASSERT_EQ(backend().sent().size(), 1u);
        // Reads the message itself and not its JSON, since the single byte 0xFF is not valid UTF-8
        // and a zero byte is easily lost in text. The cast gives null for another request type, so
        // it is asserted before use.
        const auto* sent = backend().sent()[0].as<immessage::ModifyContactArg>();
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->contactInfo_.state_, row.state);
        EXPECT_EQ(sent->contactInfo_.name_.size(), row.nameBytes);
        // Makes the next row's request the first and only one recorded, as the size check and the
        // index 0 above require.
        backend().clear();
    }
}

}  // namespace
