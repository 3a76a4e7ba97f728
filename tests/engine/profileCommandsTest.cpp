// Profile and user information commands (0x07, 0x08, 0x0A, 0x1C, 0x36-0x39)
// through the test backend: their checks, what they send, and the responses
// they build from scripted acknowledgements.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/groupRecords.h"
#include "codec/userRecords.h"
#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "engine/recordText.h"
#include "immessage/Users.h"

namespace {

using commandtexts::CheckedMember;
using commandtexts::CheckRow;
using commandtexts::memberObject;
using commandtexts::plainResponse;
using commandtexts::refusal;
using commandtexts::request;
using commandtexts::response;
using recordtext::written;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The members of setuserinfo in the order they are read, each with a valid
// value and the message of its check (none for the last two).
constexpr CheckedMember kUserMembers[] = {
    {"account", R"("ann")", "account_ is null"},
    {"staff_no", R"("s7")", "staffNO_ is null"},
    {"name", R"("Ann")", "name_ is null"},
    {"native_name", R"("nat")", "nativeName_ is null"},
    {"q_pin_yin", R"("an")", "qPinYin_ is null"},
    {"gender", "2", "gender_ is null"},
    {"birthday", R"("b")", "birthday_ is null"},
    {"age", R"("30")", "age_ is null"},
    {"bind_no", R"("bn")", "bindNO_ is null"},
    {"mobile", R"("m")", "mobile_ is null"},
    {"home_phone", R"("hp")", "homePhone_ is null"},
    {"office_phone", R"("op")", "officePhone_ is null"},
    {"short_phone", R"("sp")", "shortPhone_ is null"},
    {"other_phone", R"("otp")", "otherPhone_ is null"},
    {"voip", R"("vo")", "voip_ is null"},
    {"ip_phone", R"("ip")", "ipPhone_ is null"},
    {"fax", R"("fx")", "fax_ is null"},
    {"email", R"("e@x")", "email_ is null"},
    {"website", R"("w")", "webSite_ is null"},
    {"signature", R"("sig")", "signature_ is null"},
    {"desc", R"("de")", "desc_ is null"},
    {"address", R"("ad")", "address_ is null"},
    {"image_id", R"("im")", "imageID_ is null"},
    {"postcode", R"("pc")", "postalcode_ is null"},
    {"is_security", "true", "isSecrecy_ is null"},
    {"title", R"("ti")", "title_ is null"},
    {"dept_id", R"("di")", "deptID_ is null"},
    {"dept_name_en", R"("en")", "deptNameEn_ is null"},
    {"dept_name_cn", R"("cn")", "deptNameCn_ is null"},
    {"image_sync_time", R"("ist")", "imageSyncTime_ is null"},
    {"old_account", R"("oa")", "oldAccount_ is null"},
    {"state", R"("st")", "state_ is null"},
    {"modify_time", R"("mt")", "modifyTime_ is null"},
};
// Taken from the table, so a new row there extends both the loop over missing members and the
// complete request.
constexpr std::size_t kUserMemberCount = std::size(kUserMembers);

// "staff_id" and the first count checked members, then extra.
std::string userMembers(std::size_t count, const std::string& extra = "") {
    // staff_id leads the object and has no check of its own, so a count of 0 still gives a valid
    // object that fails at account. The extra text is raw JSON and has to bring its own leading
    // comma.
    return memberObject(kUserMembers, count, R"("staff_id":"-9")", extra);
}

// Every member, with the one named given value instead (null: left out).
std::string userParamWith(const char* name, const char* value) {
    std::string text = R"({"staff_id":"-9")";
    for (const CheckedMember& member : kUserMembers) {
        // Compared through std::string, because == on two character pointers would compare
        // addresses and not the text.
        const bool replaced = std::string(member.name) == name;
        // Has to come before the append below, which must not be given a null pointer.
        if (replaced && value == nullptr) continue;
        // The comma can be written each time because staff_id already stands in front.
        text += std::string(",\"") + member.name + "\":" + (replaced ? value : member.value);
    }
    return text + "}";
}

// Adds nothing to the fixture and gives the tests their suite name. The tests script an
// acknowledgement where a command waits for one, run the request, and compare both the response
// and the recorded message as text. Scripted answers outlast backend().clear(), which some tests
// rely on to reuse one answer for several requests.
class ProfileCommands : public EngineFixture {};

// Runs two sets of rows through one loop: handwritten ones for single faults, and generated ones
// that walk through the members of setuserinfo. Each must give exactly one refusal text and leave
// the backend without a message.
TEST_F(ProfileCommands, ChecksFailInOrderWithTheirMessages) {
    const std::string contactList = "qal_im_getcontactlist";
    const std::string profile = "qal_im_getserviceprofile";
    const std::string query = "qal_im_queryuserinfo";
    const std::string selfImage = "qal_im_setselfdefineimage";
    const std::string systemImage = "qal_im_setsystemimage";
    const std::string userInfo = "qal_im_setuserinfo";
    const std::string getImage = "qal_im_getuserdefineimage";
    // A vector, because the generated rows are added below. Flags may be numbers or booleans but
    // not texts: is_sync_all passes as 1 and as true, and fails as "1". Empty texts are not
    // treated alike: an empty key and an empty local_ip have messages of their own, while an empty
    // image id shares "id is null" with a missing one.
    std::vector<CheckRow> rows = {
        {"contact list without anything", 7, contactList, "{}", "is_sync_all is null"},
        {"contact list with a text flag", 7, contactList, R"({"is_sync_all":"1"})",
         "is_sync_all is null"},
        {"contact list without time stamp", 7, contactList, R"({"is_sync_all":1})",
         "time_stamp is null"},
        {"contact list with a numeric time stamp", 7, contactList,
         R"({"is_sync_all":true,"time_stamp":5})", "time_stamp is null"},
        {"profile without anything", 8, profile, R"({"need_icon":1})", "is_sync_all is null"},
        {"profile without need_icon", 8, profile, R"({"is_sync_all":0,"is_vpn_access":0})",
         "need_icon is null"},
        {"profile without vpn flag", 8, profile, R"({"is_sync_all":0,"need_icon":0})",
         "is_vpn_access is null"},
        {"profile without time stamp", 8, profile,
         R"({"is_sync_all":0,"need_icon":0,"is_vpn_access":0,"local_ip":"1.2.3.4"})",
         "time_stamp is null"},
        {"profile without local ip", 8, profile,
         R"({"is_sync_all":0,"need_icon":0,"is_vpn_access":0,"time_stamp":"t"})",
         "local_ip is null"},
        {"profile with empty local ip", 8, profile,
         R"({"is_sync_all":0,"need_icon":0,"is_vpn_access":0,"time_stamp":"t","local_ip":""})",
         "local_ip empty"},
        {"query with a text type", 28, query, R"({"type":"1","key":"k"})", "type is null"},
        {"query without key", 28, query, R"({"type":1})", "key is null"},
        {"query with empty key", 28, query, R"({"type":1,"key":""})", "key is empty"},
        {"self image without length", 54, selfImage, R"({"data":"abc"})", "length is null"},
        {"self image with a text length", 54, selfImage, R"({"length":"3","data":"abc"})",
         "length is null"},
        {"self image without data", 54, selfImage, R"({"length":3})", "data is null"},
        {"system image id as text", 55, systemImage, R"({"image_id":"12"})", "image id is null"},
        {"system image without id", 55, systemImage, "{}", "image id is null"},
        {"user info with empty account", 56, userInfo, userParamWith("account", R"("")"),
         "account is empty"},
        {"user info with a text gender", 56, userInfo, userParamWith("gender", R"("2")"),
         "gender_ is null"},
        {"user info with a text security flag", 56, userInfo,
         userParamWith("is_security", R"("true")"), "isSecrecy_ is null"},
        {"user info missing only the security flag", 56, userInfo,
         userParamWith("is_security", nullptr), "isSecrecy_ is null"},
        {"image without id", 57, getImage, R"({"time_stamp":"t"})", "id is null"},
        {"image with empty id", 57, getImage, R"({"id":""})", "id is null"},
    };
    // setuserinfo: with member i and every later one missing, member i's
    // message comes, so each message and the order of the checks show.
    for (std::size_t i = 0; i < kUserMemberCount; ++i) {
        // With i at 0 only staff_id is present and the account message is due. With i at 3 the
        // request holds account, staff_no and name, so the answer must be "nativeName_ is null". A
        // check moved ahead of its place would report a later member and fail the row.
        rows.push_back({std::string("user info up to ") + kUserMembers[i].name, 56, userInfo,
                        userMembers(i), kUserMembers[i].message});
    }
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(request(row.cmd, row.param)), refusal(row.label, row.cmd, row.reason));
        // Even a request that lacks only a late member, such as modify_time, must not have been
        // sent in part.
        EXPECT_THAT(sentNames(), IsEmpty());
        backend().clear();
    }
}

// Fills every list of the acknowledgement and compares the whole response, so a missing, renamed
// or reordered list shows up as a difference in the text.
TEST_F(ProfileCommands, ContactListWritesEveryListInOrder) {
    immessage::GetUserProfileAck ack;
    ack.result_ = true;
    ack.isSyncAll_ = true;
    ack.timeStamp_ = "20240101";
    // Two users show both the separator and that the order is kept. The other record lists hold
    // one record each, with a marker of its own, so lists that change places are noticed.
    ack.userList_.resize(2);
    ack.userList_[0].account_ = "first";
    ack.userList_[1].account_ = "second";
    ack.contactList_.resize(1);
    ack.contactList_[0].id_ = 5;
    ack.userGroupList_.resize(1);
    ack.userGroupList_[0].id_ = 6;
    ack.userGroupMemberList_.resize(1);
    ack.userGroupMemberList_[0].contactID_ = 7;
    ack.imGroupList_.resize(1);
    ack.imGroupList_[0].id_ = "g";
    ack.imGroupUserInfoList_.resize(1);
    ack.imGroupUserInfoList_[0].groupID_ = "gm";
    ack.userInfoList_.resize(1);
    ack.userInfoList_[0].account_ = "info";
    // The largest 64-bit value and a negative one show that group ids are written in full and with
    // their sign. They come out as decimal text, each in an object of its own.
    ack.memUpdatedGroupIDList_ = {std::numeric_limits<std::int64_t>::max(), -1};
    backend().answer<immessage::GetUserProfileArg>(ack);

    // The records are written through the named encoders, so this text pins the names, order and
    // nesting of the lists but not the members inside a record. Those have to be checked elsewhere
    // if an encoder changes.
    const std::string expected =
        R"({"ack_result":1,"is_sync_all":1,"time_stamp":"20240101","user_list":[)" +
        written(ack.userList_[0], encodeUserInfo) + "," +
        written(ack.userList_[1], encodeUserInfo) + R"(],"contact_list":[)" +
        written(ack.contactList_[0], encodeContactInfo) + R"(],"user_group_list":[)" +
        written(ack.userGroupList_[0], encodeUserGroupInfo) + R"(],"user_group_member_list":[)" +
        written(ack.userGroupMemberList_[0], encodeUserGroupMemberInfo) + R"(],"im_group_list":[)" +
        written(ack.imGroupList_[0], encodeGroupInfo) + R"(],"im_group_user_info_list":[)" +
        written(ack.imGroupUserInfoList_[0], encodeGroupMemberInfo) + R"(],"user_info_list":[)" +
        written(ack.userInfoList_[0], encodeUserInfo) +
        R"(],"mem_updated_group_id_list":[{"group_id":"9223372036854775807"},)"
        R"({"group_id":"-1"}]})";
    // An empty time stamp is accepted here and goes out unchanged, unlike in the service profile
    // command, which puts a default in its place. The numeric flag 0 is sent as false.
    EXPECT_THAT(run(request(7, R"({"is_sync_all":0,"time_stamp":""})")),
                ElementsAre(response("qal_im_getcontactlist", 7, 0, expected)));
    ASSERT_EQ(backend().sent().size(), 1u);
    EXPECT_EQ(backend().sent()[0].json, R"({"is_sync_all":false,"time_stamp":""})");
}

TEST_F(ProfileCommands, ContactListWithoutRecordsOrAnswer) {
    // Lists without records are written as [] and not left out, so a reader can count on each name
    // being there. The text ends with the closing brace, which is why the row texts before it end
    // with a comma.
    const std::string emptyLists =
        R"("user_list":[],"contact_list":[],"user_group_list":[],"user_group_member_list":[],)"
        R"("im_group_list":[],"im_group_user_info_list":[],"user_info_list":[],)"
        R"("mem_updated_group_id_list":[]})";
    struct Row {
        const char* name;
        bool answered;
        bool accepted;
        std::string expected;
    };
    // ack_result and the response's result run opposite ways: an accepted answer gives 1 and 0, a
    // refused one 0 and 1. A refused answer still passes on its time stamp "ts", while without any
    // answer the time stamp stays empty.
    const Row rows[] = {
        {"accepted, nothing in it", true, true,
         response("qal_im_getcontactlist", 7, 0,
                  R"({"ack_result":1,"is_sync_all":0,"time_stamp":"ts",)" + emptyLists)},
        {"refused by the server", true, false,
         response("qal_im_getcontactlist", 7, 1,
                  R"({"ack_result":0,"is_sync_all":0,"time_stamp":"ts",)" + emptyLists)},
        {"no answer", false, false,
         response("qal_im_getcontactlist", 7, 1,
                  R"({"ack_result":0,"is_sync_all":0,"time_stamp":"",)" + emptyLists)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.answered) {
            // A local copy lets the script capture just the flag by value, with no tie to the
            // loop's row.
            const bool accepted = row.accepted;
            backend().answer<immessage::GetUserProfileArg>(
                [accepted](immessage::GetUserProfileAck& ack) {
                    ack.result_ = accepted;
                    ack.timeStamp_ = "ts";
                });
        } else {
            backend().leaveUnanswered<immessage::GetUserProfileArg>();
        }
        // Only the response is compared, so the messages recorded by earlier rows can stay in the
        // backend.
        EXPECT_THAT(run(request(7, R"({"is_sync_all":1,"time_stamp":"x"})")),
                    ElementsAre(row.expected));
    }
}

// Checks both directions of the service profile command: how the request's flags and time stamp
// are normalised on the way out, and how each member of a filled acknowledgement appears in the
// response.
TEST_F(ProfileCommands, ServiceProfileSendsDefaultTimeStampAndReducesStates) {
    backend().answer<immessage::GetServiceProfileArg>([](immessage::GetServiceProfileAck& ack) {
        ack.result_ = true;
        ack.synType_ = true;
        ack.isJointUser_ = true;
        // A negative value, to show that the sign survives into the response.
        ack.sipExpires_ = -3;
        ack.timeStamp_ = "t1";
        ack.ipPhone_ = "ip";
        ack.tavrinexAddr_ = "ta";
        ack.sipAccount_ = "sa";
        ack.sipPassword_ = "sp";
        ack.sipServer_ = "ss";
        ack.sipIcscfDomainName_ = "sd";
        ack.sipCountryCode_ = "sc";
        ack.sipOutgoingAccCode_ = "so";
        ack.sipInfoAccCode_ = "si";
        ack.sipUcPassword_ = "su";
        ack.sipNetType_ = "sn";
        // A single text beside the list of similar name filled further down. The response has
        // both, as data_conf_addrs and data_conf_addr_list, so they must not be mixed up.
        ack.dataConfAddrs_ = "dca";
        ack.audioGatewayType_ = 2;
        // Unlike the group ids of the contact list, these ids are written as bare JSON numbers,
        // also at the 64-bit maximum.
        ack.funcIDList_ = {std::numeric_limits<std::int64_t>::max(), 4};
        ack.configList_ = {{"k", "v"}};
        // The state text is reduced to 0 or 1 by its wording and not by its numeric value. Only
        // "0" gives 0, while the empty text and "00" both give 1.
        ack.panelList_ = {{1, 10, "zero", "0"}, {2, 20, "empty", ""}, {3, 30, "other", "00"}};
        ack.serverList_ = {{9, "srv", "host:1"}};
        // The four numbers of a component all differ, so exchanged ids would show. Its state
        // follows the same rule as a panel's: "0" becomes 0 and "on" becomes 1.
        ack.componentList_ = {{1, 2, 3, 4, "prog", "n", "t", "p", "proto", "0"},
                              {5, 6, 7, 8, "", "", "", "", "", "on"}};
        ack.dataConfAddrList_ = {"d1", "d2"};
        ack.umServerHttpList_ = {"h1"};
        ack.umServerHttpsList_ = {"s1"};
    });
    // Flags appear as 0 or 1, and the two the script leaves alone, is_set_ip_phone and
    // bind_change, appear as 0. The last two members stand after all the lists, and this position
    // is part of the compared text.
    const std::string expected =
        R"({"syn_type":1,"is_set_ip_phone":0,"is_joint_user":1,"bind_change":0,"sip_expires":-3,)"
        R"("time_stamp":"t1","ip_phone":"ip","tavrinex_addr":"ta","sip_account":"sa",)"
        R"("sip_password":"sp","sip_server":"ss","sip_icscf_domain_name":"sd",)"
        R"("sip_country_code":"sc","sip_outgoing_acc_code":"so","sip_info_acc_code":"si",)"
        R"("sip_uc_password":"su","sip_net_type":"sn",)"
        R"("func_id_list":[{"func_id":9223372036854775807},{"func_id":4}],)"
        R"("config_list":[{"name":"k","value":"v"}],)"
        R"("panel_list":[{"id":1,"index_no":10,"name":"zero","state":0},)"
        R"({"id":2,"index_no":20,"name":"empty","state":1},)"
        R"({"id":3,"index_no":30,"name":"other","state":1}],)"
        R"("server_list":[{"id":9,"name":"srv","address":"host:1"}],)"
        R"("component_list":[{"id":1,"panel_id":2,"index_no":3,"server_id":4,"prog_id":"prog",)"
        R"("name":"n","type":"t","path":"p","protocol":"proto","state":0},)"
        R"({"id":5,"panel_id":6,"index_no":7,"server_id":8,"prog_id":"","name":"","type":"",)"
        R"("path":"","protocol":"","state":1}],)"
        R"("data_conf_addr_list":[{"data_conf_addr":"d1"},{"data_conf_addr":"d2"}],)"
        R"("um_server_http_list":[{"um_server_addr":"h1"}],)"
        R"("um_server_https_list":[{"um_server_addr":"s1"}],)"
        R"("data_conf_addrs":"dca","audio_gateway_type":2})";
    // The three flags arrive as true, 0 and 2 and must leave as true, false and true, so any
    // non-zero number counts as set. The empty time stamp passes its check and is replaced by
    // 19000000000000.
    EXPECT_THAT(run(request(8, R"({"is_sync_all":true,"need_icon":0,"is_vpn_access":2,)"
                               R"("time_stamp":"","local_ip":"10.0.0.1"})")),
                ElementsAre(response("qal_im_getserviceprofile", 8, 0, expected)));
    ASSERT_EQ(backend().sent().size(), 1u);
    EXPECT_EQ(backend().sent()[0].json,
              R"({"is_sync_all":true,"need_icon":false,"is_vpn_access":true,)"
              R"("time_stamp":"19000000000000","local_ip":"10.0.0.1"})");
}

// The request has no required members, and the response's param is the user record itself, without
// a wrapping member around it.
TEST_F(ProfileCommands, UserInfoIsSentWithoutChecksAndAnsweredAsTheUserItself) {
    struct Row {
        const char* name;
        std::string param;
        std::string sent;
    };
    // Missing members are sent as an empty account and a staff id of 0. The id may come as decimal
    // text or as a number, and either way it leaves as a number, with all 19 digits of the 64-bit
    // maximum intact.
    const Row rows[] = {
        {"empty param", "{}", R"({"account":"","staff_id":0})"},
        {"64-bit staff id as decimal text", R"({"account":"a","staff_id":"9223372036854775807"})",
         R"({"account":"a","staff_id":9223372036854775807})"},
        {"negative staff id as a number", R"({"staff_id":-12})",
         R"({"account":"","staff_id":-12})"},
    };
    immessage::GetUserInfoAck ack;
    ack.result_ = true;
    ack.userInfo_.staffID_ = 77;
    ack.userInfo_.account_ = "who";
    ack.userInfo_.otherPhone2_ = "2";
    // Set once for all rows, since the clear() at the end of each pass removes the recorded
    // messages but leaves this answer in place.
    backend().answer<immessage::GetUserInfoArg>(ack);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(run(request(10, row.param)),
                    ElementsAre(response("qal_im_getuserinfo", 10, 0,
                                         written(ack.userInfo_, encodeUserInfo))));
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].json, row.sent);
        // Without this the next row would find two recorded messages and fail the size check.
        backend().clear();
    }
    // Takes the place of the answer above. On refusal the response still carries a complete
    // record, that of a default user, together with result 1, so param keeps its shape.
    backend().refuse<immessage::GetUserInfoArg>();
    EXPECT_THAT(run(request(10, "{}")),
                ElementsAre(response("qal_im_getuserinfo", 10, 1,
                                     written(immessage::UserInfo{}, encodeUserInfo))));
}

TEST_F(ProfileCommands, QueryUserInfoListsTheFoundUsersInOrder) {
    immessage::QueryUserInfoAck ack;
    ack.result_ = true;
    ack.userList_.resize(2);
    // The names are deliberately not in alphabetical order, so a response that sorted the users
    // would fail.
    ack.userList_[0].name_ = "b";
    ack.userList_[1].name_ = "a";
    backend().answer<immessage::QueryUserInfoArg>(ack);
    EXPECT_THAT(
        run(request(28, R"({"type":-1,"key":"an"})")),
        ElementsAre(response("qal_im_queryuserinfo", 28, 0,
                             R"({"user_list":[)" + written(ack.userList_[0], encodeUserInfo) + "," +
                                 written(ack.userList_[1], encodeUserInfo) + "]}")));
    ASSERT_EQ(backend().sent().size(), 1u);
    // The type of -1 is sent as its unsigned 32-bit value, 4294967295, and key stands before type
    // although the request has them the other way round.
    EXPECT_EQ(backend().sent()[0].json, R"({"key":"an","type":4294967295})");
}

// The length sent is the smaller of the requested length and the size of the text. The server is
// thus not told of bytes that the message doesn't hold.
TEST_F(ProfileCommands, SelfDefinedImageNeverClaimsMoreBytesThanItsText) {
    struct Row {
        const char* name;
        std::string param;
        bool accepted;
        std::string sent;
        int result;
    };
    // A length of 100 for "abcd" goes out as 4, and a length of 7 for an empty text as 0. A
    // shorter length is kept but does not cut the text: 2 is sent along with all of "abcd". The
    // last row shows that the server's refusal turns the result into 1.
    const Row rows[] = {
        {"length within the text", R"({"length":2,"data":"abcd"})", true,
         R"({"length":2,"data":"abcd"})", 0},
        {"length equal to the text", R"({"length":4,"data":"abcd"})", true,
         R"({"length":4,"data":"abcd"})", 0},
        {"length beyond the text is capped", R"({"length":100,"data":"abcd"})", true,
         R"({"length":4,"data":"abcd"})", 0},
        {"empty text", R"({"length":7,"data":""})", true, R"({"length":0,"data":""})", 0},
        {"refused by the server", R"({"length":1,"data":"x"})", false, R"({"length":1,"data":"x"})",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool accepted = row.accepted;
        // Replaces the script of the row before, so each row gets its own verdict.
        backend().answer<immessage::SetImageArg>(
            [accepted](immessage::SetImageAck& ack) { ack.result_ = accepted; });
        EXPECT_THAT(run(request(54, row.param)),
                    ElementsAre(plainResponse("qal_im_setselfdefineimage", 54, row.result)));
        ASSERT_EQ(backend().sent().size(), 1u);
        EXPECT_EQ(backend().sent()[0].json, row.sent);
        backend().clear();
    }
}

// The image id must be a JSON number in the request but is sent as text, and the outcome of
// sending has no influence on the response.
TEST_F(ProfileCommands, SystemImageSendsTheNumberTextAndAlwaysAnswersZero) {
    struct Row {
        const char* name;
        // Pasted into the request without quotes, so it arrives as a number. Given as quoted text,
        // the id would be refused with "image id is null".
        const char* imageId;
        bool sendAccepted;
        std::string sent;
    };
    const Row rows[] = {
        {"plain number", "12", true, R"({"image_id":"12"})"},
        {"number text kept as written", "12.50", true, R"({"image_id":"12.50"})"},
        {"send refused still answers 0", "7", false, R"({"image_id":"7"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().setSendResult(row.sendAccepted);
        // The expected result is 0 in each row, also in the one where the backend refuses the
        // message.
        EXPECT_THAT(run(request(55, std::string(R"({"image_id":)") + row.imageId + "}")),
                    ElementsAre(plainResponse("qal_im_setsystemimage", 55, 0)));
        EXPECT_THAT(sentNames(), ElementsAre("Send SetSystemImageArg"));
        EXPECT_EQ(backend().sent()[0].json, row.sent);
        backend().clear();
    }
}

// Covers the accepted path of setuserinfo: each member reaches the message under the same name and
// in table order, and this time a failed send does show in the response.
TEST_F(ProfileCommands, SetUserInfoSendsEveryMemberAndAnswersTheSendResult) {
    // The expected message, left without its closing brace so that each row can add the two
    // optional members. staff_id changes from the text "-9" in the request to the number -9 here,
    // while the table's values are already JSON and can be copied as they are.
    std::string sentMembers = R"({"staff_id":-9)";
    for (const CheckedMember& member : kUserMembers)
        sentMembers += std::string(",\"") + member.name + "\":" + member.value;
    struct Row {
        const char* name;
        std::string param;
        bool sendAccepted;
        std::string sent;
        int result;
    };
    std::string noModifyTime = sentMembers;
    // 18 is the length of the replaced text: 13 for the quoted name, 1 for the colon and 4 for the
    // quoted "mt". If the table's value for modify_time changes, the search text and this count
    // have to change with it; a search without a match makes replace() throw.
    noModifyTime.replace(noModifyTime.find(R"("modify_time":"mt")"), 18,
                         R"("modify_time":"19000000000000")");
    // An empty modify_time differs from a missing one: missing is refused by its check, while
    // empty is accepted and gets the default.
    const std::string emptyModifyTime = userParamWith("modify_time", R"("")");
    // The optional members are sent as empty texts when the request lacks them, so the message has
    // the same members in each row. The last row differs from the first only in the send result,
    // which moves the response from 0 to 1.
    const Row rows[] = {
        {"every member, optional ones empty", userMembers(kUserMemberCount), true,
         sentMembers + R"(,"other_phone2":"","other_mobiles":""})", 0},
        {"optional members set",
         userMembers(kUserMemberCount, R"(,"other_phone2":"p2",)"
                                       R"("other_mobiles":"om")"),
         true, sentMembers + R"(,"other_phone2":"p2","other_mobiles":"om"})", 0},
        {"empty modification time gets the default", emptyModifyTime, true,
         noModifyTime + R"(,"other_phone2":"","other_mobiles":""})", 0},
        {"send refused", userMembers(kUserMemberCount), false,
         sentMembers + R"(,"other_phone2":"","other_mobiles":""})", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().setSendResult(row.sendAccepted);
        EXPECT_THAT(run(request(56, row.param)),
                    ElementsAre(plainResponse("qal_im_setuserinfo", 56, row.result)));
        EXPECT_THAT(sentNames(), ElementsAre("Send SetUserInfoArg"));
        EXPECT_EQ(backend().sent()[0].json, row.sent);
        backend().clear();
    }
}

// The response carries the image as base64 text, and its length counts the characters of that
// text, not the bytes of the image.
TEST_F(ProfileCommands, UserDefinedImageAnswersBase64OfTheImage) {
    struct Row {
        const char* name;
        bool accepted;
        std::string bytes;
        // The count stated by the acknowledgement, set apart from the bytes so that the two can
        // disagree.
        std::uint32_t length;
        int result;
        std::string param;
    };
    // The single byte "A" becomes "QQ==", so the reported length is 4. The smaller of count and
    // data size is encoded: a count of 1000 with two bytes gives "QUI=", and a count of 0 gives
    // nothing. An empty outcome has result 1 even when the server accepted, while a refused answer
    // keeps its data beside result 1. The string with a zero byte needs its explicit size of 3, or
    // it would end after "a".
    const Row rows[] = {
        {"one byte", true, "A", 1, 0, R"({"length":4,"data":"QQ==","id":"i","time_stamp":"t"})"},
        {"bytes with a zero", true, std::string("a\0b", 3), 3, 0,
         R"({"length":4,"data":"YQBi","id":"i","time_stamp":"t"})"},
        {"count beyond the data encodes only the data", true, "AB", 1000, 0,
         R"({"length":4,"data":"QUI=","id":"i","time_stamp":"t"})"},
        {"no image", true, "", 0, 1, R"({"length":0,"data":"","id":"i","time_stamp":"t"})"},
        {"zero count", true, "AB", 0, 0, R"({"length":0,"data":"","id":"i","time_stamp":"t"})"},
        {"refused with data", false, "A", 1, 1,
         R"({"length":4,"data":"QQ==","id":"i","time_stamp":"t"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        immessage::GetImageAck ack;
        ack.result_ = row.accepted;
        ack.data_.bytes = row.bytes;
        ack.length_ = row.length;
        ack.id_ = "i";
        ack.timeStamp_ = "t";
        backend().answer<immessage::GetImageArg>(ack);
        EXPECT_THAT(run(request(57, R"({"id":"img"})")),
                    ElementsAre(response("qal_im_getuserdefineimage", 57, row.result, row.param)));
        ASSERT_EQ(backend().sent().size(), 1u);
        // A missing time stamp is allowed and goes out as the default 19000000000000.
        EXPECT_EQ(backend().sent()[0].json, R"({"id":"img","time_stamp":"19000000000000"})");
        backend().clear();
    }
    // Replaces the last scripted answer. The id and time stamp of the response come from the
    // acknowledgement and not from the request, so without an answer both are empty although the
    // request named "img".
    backend().leaveUnanswered<immessage::GetImageArg>();
    EXPECT_THAT(run(request(57, R"({"id":"img","time_stamp":"20200101"})")),
                ElementsAre(response("qal_im_getuserdefineimage", 57, 1,
                                     R"({"length":0,"data":"","id":"","time_stamp":""})")));
    // A time stamp that the request does give is sent unchanged. Index 0 is this request's message
    // because the loop ends with clear().
    EXPECT_EQ(backend().sent()[0].json, R"({"id":"img","time_stamp":"20200101"})");
}

}  // namespace
