// The exact JSON form of representative messages: names, member order and
// value forms, including the members the engine's callbacks rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "immessage/Groups.h"
#include "immessage/Messaging.h"
#include "immessage/Notifications.h"
#include "immessage/Registry.h"
#include "immessage/Session.h"
#include "immessage/Settings.h"
#include "immessage/Users.h"

namespace {

using namespace immessage;

TEST(MessageJsonForm, ErrorNotify) {
    ErrorNotify report;
    report.source_ = "qal_im_login";
    report.message_ = "version length invalidate";
    report.flag_ = true;
    // detail_ is not set, yet the text must hold "detail":"": an unset string member is written
    // empty, not left out.
    EXPECT_EQ(
        report.toJson().toString(),
        R"({"source":"qal_im_login","detail":"","message":"version length invalidate","flag":true})");
    EXPECT_EQ(ErrorNotify::kType, msgtype::ErrorNotify);
}

TEST(MessageJsonForm, RepresentativeClassesInDeclarationOrder) {
    GetCurrentUtcTimeAck utc;
    utc.result_ = true;
    utc.errorCode_ = -3;
    utc.utcTime_ = 1766400000123;

    DispatchMessageNotify dispatch;
    dispatch.isDispatch_ = true;

    TopRecentConversationArg top;
    top.conversationList_ = {{"c1", 2}, {"c2", 0}};
    top.operateType_ = 1;
    top.operateTime_ = -5;

    GetImageAck image;
    image.result_ = true;
    image.length_ = 2;
    image.data_.bytes = std::string("\0\xFF", 2);
    image.id_ = "i";

    UpdateUserGroupListArg order;
    order.userGroupIDList_ = {9223372036854775807, -1};

    ChangeFixedGroupManagerArg managers;
    managers.groupID_ = "g";
    managers.subOpt_ = -2;
    managers.managerList_ = "a;b";

    RegisterPushAck push;
    push.retCode_ = -32768;

    struct Row {
        const char* name;
        const BaseMessage& message;
        const char* json;
    };
    const Row rows[] = {
        {"ack base members first", utc,
         R"({"result":true,"error_code":-3,"retry_after":0,"utc_time":1766400000123})"},
        {"bool member", dispatch, R"({"is_dispatch":true})"},
        {"list of records", top,
         R"({"conversation_list":[{"conversation_id":"c1","type":2},{"conversation_id":"c2","type":0}],"operate_type":1,"operate_time":-5})"},
        {"binary as base64", image,
         R"({"result":true,"error_code":0,"retry_after":0,"length":2,"data":"AP8=","id":"i","time_stamp":""})"},
        {"list of 64-bit ids", order, R"({"user_group_id_list":[9223372036854775807,-1]})"},
        {"int16 member", managers, R"({"group_id":"g","sub_opt":-2,"manager_list":"a;b"})"},
        {"int16 minimum", push,
         R"({"result":false,"error_code":0,"retry_after":0,"ret_code":-32768})"},
        {"no members", Heartbeat{}, "{}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.message.toJson().toString(), row.json);
    }
}

TEST(MessageJsonForm, NestedRecordsAndHostSideNames) {
    GroupMemberInfo member;
    member.groupID_ = "g1";
    // This is -(2^53 + 1), which a double cannot hold: it would round to -9007199254740992.
    member.staffID_ = -9007199254740993;
    member.userInfo_.account_ = "u";
    member.userInfo_.isSecrecy_ = true;
    member.nickName_ = "nick";
    const std::string text = [&] {
        ctk::json::JsonUnit out;
        fields::writeObject(member, out);
        return out.toString();
    }();
    // 72 is the length of the expected prefix, 17 + 29 + 13 + 13 characters up to the comma after
    // the inner staff_id, so the two change together.
    EXPECT_EQ(text.substr(0, 72),
              R"({"group_id":"g1","staff_id":-9007199254740993,"user_info":{"staff_id":0,)");
    EXPECT_NE(text.find(R"("website":"","signature":"")"), std::string::npos);
    // The member isSecrecy_ goes out under the name is_security.
    EXPECT_NE(text.find(R"("postcode":"","is_security":true,"title":"")"), std::string::npos);
    // The brace after other_mobiles closes user_info, so the empty account here belongs to the
    // outer record and is not the "u" set inside user_info.
    EXPECT_NE(
        text.find(
            R"("other_phone2":"","other_mobiles":""},"state":"","account":"","type":"","group_member_nick_name":"nick","member_type":"","tenant_id":""})"),
        std::string::npos);
}

// The host callbacks take members by position; these layouts must not move.
TEST(MessageJsonForm, CallbackNotificationLayouts) {
    struct Row {
        const char* className;
        std::vector<std::string> types;
    };
    const Row rows[] = {
        {"MultiDeviceNotify", {"string", "int32", "uint32", "int32", "int32", "int32", "string"}},
        {"GeneralNotify", {"string", "int32", "string"}},
        {"TlsStateNotify", {"int16", "int32", "string"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.className);
        std::vector<std::string> types;
        // A class name absent from the registry leaves types empty, so the comparison after the
        // loop fails for it too.
        for (const auto& description : allMessages()) {
            if (std::string(description.className) != row.className) continue;
            for (const auto& field : description.fields) types.push_back(field.typeName);
        }
        EXPECT_EQ(types, row.types);
    }

    // The types alone cannot show a swap of op_type, status and code, which are all int32; the
    // distinct values 1 to 5 under their names do.
    MultiDeviceNotify device;
    device.account_ = "a";
    device.deviceType_ = 1;
    device.reserved_ = 2;
    device.opType_ = 3;
    device.status_ = 4;
    device.code_ = 5;
    device.desc_ = "d";
    EXPECT_EQ(
        device.toJson().toString(),
        R"({"account":"a","device_type":1,"reserved":2,"op_type":3,"status":4,"code":5,"desc":"d"})");

    FixedGroupChangeNotify fixed;
    fixed.opType_ = 16;
    DiscussionGroupChangeNotify discussion;
    discussion.opType_ = 7;
    EXPECT_EQ(fixed.toJson().toString().substr(0, 13), R"({"op_type":16)");
    EXPECT_EQ(discussion.toJson().toString().substr(0, 12), R"({"op_type":7)");
}

}  // namespace
