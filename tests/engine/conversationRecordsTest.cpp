// The conference and recent-conversation record writers: member names and
// order, attendees as user objects, the conversation's own codes ("code",
// "is_read", "top_state") and the chat and short message it carries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/conferenceRecords.h"
#include "ctk/json.h"
#include "engine/recordText.h"
#include "immessage/ChatRecords.h"

namespace {

using recordtext::written;

// A user object of an attendee that has only a staff id and an account.
std::string attendeeText(const std::string& staffId, const std::string& account) {
    // The staff id is spliced in without quotes, so it comes out as a number, while the account's
    // closing quote sits at the start of the next literal. Neither argument is escaped, so pass
    // only texts that JSON writes unchanged. The other members show their defaults; a test that
    // sets one of them on an attendee can't use this helper as it is.
    return R"({"staff_id":)" + staffId + R"(,"account":")" + account +
           R"(","staff_no":"","name":"","native_name":"","q_pin_yin":"","gender":0,)"
           R"("birthday":"","age":"","bind_no":"","mobile":"","home_phone":"","office_phone":"",)"
           R"("short_phone":"","other_phone":"","voip":"","ip_phone":"","fax":"","email":"",)"
           R"("website":"","signature":"","desc":"","address":"","image_id":"","postcode":"",)"
           R"("is_security":0,"title":"","dept_id":"","dept_name_en":"","dept_name_cn":"",)"
           R"("image_sync_time":"","old_account":"","state":"","modify_time":""})";
}

// Texts differ from member to member, so a writer that swaps two of them changes the result.
// Negative status and conference type show that the sign is kept, and the double space in the
// subject must come through unshortened.
immessage::ConferenceInfo filledConference() {
    immessage::ConferenceInfo c;
    c.id_ = "conf-1";
    c.status_ = -2;
    c.subject_ = "plan  review";
    c.duration_ = "60";
    c.startTime_ = "2026-12-22 10:00";
    c.holdTime_ = 3600;
    c.convenerAccount_ = "ann";
    c.convenerName_ = "Ann";
    c.isForward_ = 1;
    c.forwardAccount_ = "fwd";
    c.forwardName_ = "Fwd";
    c.attendees_.resize(2);
    // This is 2^32 + 1: cut to 32 bits it would be written as 1, so the row also proves that staff
    // ids keep their full width.
    c.attendees_[0].staffID_ = 4294967297;
    c.attendees_[0].account_ = "u1";
    c.attendees_[1].staffID_ = -3;
    c.attendees_[1].account_ = "u2";
    c.agenda_ = "agenda";
    c.accessNumber_ = "800";
    c.securityCode_ = "1234";
    c.convenerTimeZone_ = "UTC+8";
    c.confType_ = -1;
    c.chairman_ = "Chair";
    c.chairmanAccount_ = "chair";
    c.meetingRoom_ = "R1";
    c.translateAccessNumber_ = "801";
    c.mediaType_ = "video";
    return c;
}

TEST(ConferenceInfoWriter, WritesEveryMemberInOrderWithAttendeesAsUsers) {
    struct Row {
        const char* name;
        immessage::ConferenceInfo conference;
        std::string expected;
    };
    // Adjacent raw literals join at compile time into one text; the plus signs are needed only
    // around the attendee texts, which are built at run time. The second row fixes that an empty
    // attendee list is still written, as [], rather than left out.
    const Row rows[] = {
        {"filled, two attendees in order", filledConference(),
         R"({"id":"conf-1","status":-2,"subject":"plan  review","duration":"60",)"
         R"("start_time":"2026-12-22 10:00","hold_time":3600,"convener_account":"ann",)"
         R"("convener_name":"Ann","is_forward":1,"forward_account":"fwd","forward_name":"Fwd",)"
         R"("attendees":[)" +
             attendeeText("4294967297", "u1") + "," + attendeeText("-3", "u2") +
             R"(],"agenda":"agenda","access_number":"800","security_code":"1234",)"
             R"("convener_time_zone":"UTC+8","conf_type":-1,"chairman":"Chair",)"
             R"("chairman_account":"chair","meeting_room":"R1","translate_access_number":"801",)"
             R"("media_type":"video"})"},
        {"empty, no attendees", immessage::ConferenceInfo{},
         R"({"id":"","status":0,"subject":"","duration":"","start_time":"","hold_time":0,)"
         R"("convener_account":"","convener_name":"","is_forward":0,"forward_account":"",)"
         R"("forward_name":"","attendees":[],"agenda":"","access_number":"",)"
         R"("security_code":"","convener_time_zone":"","conf_type":0,"chairman":"",)"
         R"("chairman_account":"","meeting_room":"","translate_access_number":"",)"
         R"("media_type":""})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The comparison is of the whole text, so member order, number form and spacing all count,
        // not just the parsed values.
        EXPECT_EQ(written(row.conference, encodeConferenceInfo), row.expected);
    }
}

// One default isn't empty: server_chat_id_str repeats the numeric server_chat_id as decimal text,
// so an untouched chat gives "0" there.
const std::string kEmptyChatText =
    R"({"chat_type":0,"source_flag":0,"content_type":0,"utc_stamp":0,"origin":"",)"
    R"("target":"","group_id":"","content":"","name":"","region_id":0,"client_chat_id":0,)"
    R"("server_chat_id":0,"group_name":"","media_type":0,"deliver_time":0,"sub_msg_type":0,)"
    R"("server_chat_id_str":"0","solid_m":"","at_user_list":[]})";
const std::string kEmptySmsText =
    R"({"origin":"","target":"","server_msg_id":0,"client_msg_id":"","content":"",)"
    R"("send_time":"","sms_type":0})";

// A conversation that is empty apart from its codes.
immessage::RecentConversationInfo codes(std::int8_t code, bool isRead, std::int8_t topState) {
    // The parameter types match the narrow range of the codes, so the rows can reach both ends of
    // it, -128 and 127.
    immessage::RecentConversationInfo c;
    c.code_ = code;
    c.isRead_ = isRead;
    c.topState_ = topState;
    return c;
}

// The codes come in as finished text and are placed unquoted. That lets a row spell out a written
// form that differs from the stored value, as a negative top state needs.
std::string codesText(const std::string& code, const std::string& isRead,
                      const std::string& topState) {
    return R"({"type":0,"id":"","account":"","name":"","native_name":"","image_id":0,)"
           R"("utc_time":0,"code":)" +
           code + R"(,"is_read":)" + isRead + R"(,"top_time":0,"top_state":)" + topState +
           R"(,"chat_info":)" + kEmptyChatText + R"(,"sms_info":)" + kEmptySmsText + "}";
}

TEST(RecentConversationWriter, WritesEveryMemberInOrderWithItsMessages) {
    immessage::RecentConversationInfo filled;
    filled.type_ = 2;
    filled.id_ = "conv-1";
    filled.account_ = "bob";
    filled.name_ = "Bob";
    filled.nativeName_ = "Bobby";
    // This is 2^32, whose low 32 bits are zero; a narrowed image id would show as 0.
    filled.imageID_ = 4294967296;
    filled.utcTime_ = -1;
    filled.code_ = 7;
    filled.isRead_ = true;
    filled.chatInfo_.content_ = "last";
    // This is 2^40. It must appear twice in the expected text, as a number in server_chat_id and
    // as a quoted text in server_chat_id_str.
    filled.chatInfo_.serverChatID_ = 1099511627776;
    // Plain account names here, but each is written as an object with an "account" member, in the
    // order given.
    filled.chatInfo_.atUserList_ = {"x", "y"};
    filled.smsInfo_.content_ = "sms";
    filled.smsInfo_.serverMsgID_ = -9;
    filled.topTime_ = 1703250000999;
    filled.topState_ = 1;

    struct Row {
        const char* name;
        immessage::RecentConversationInfo conversation;
        std::string expected;
    };
    // The two codes widen differently. The conversation's code keeps its sign, so -3 stays -3,
    // while a negative top state is written as an unsigned 32-bit number: -1 becomes 2^32 - 1 =
    // 4294967295 and -128 becomes 2^32 - 128 = 4294967168. From 0 to 127 both forms agree. The
    // read flag is written as 0 or 1, not as a JSON boolean.
    const Row rows[] = {
        {"filled", filled,
         R"({"type":2,"id":"conv-1","account":"bob","name":"Bob","native_name":"Bobby",)"
         R"("image_id":4294967296,"utc_time":-1,"code":7,"is_read":1,"top_time":1703250000999,)"
         R"("top_state":1,"chat_info":{"chat_type":0,"source_flag":0,"content_type":0,)"
         R"("utc_stamp":0,"origin":"","target":"","group_id":"","content":"last","name":"",)"
         R"("region_id":0,"client_chat_id":0,"server_chat_id":1099511627776,"group_name":"",)"
         R"("media_type":0,"deliver_time":0,"sub_msg_type":0,)"
         R"("server_chat_id_str":"1099511627776","solid_m":"",)"
         R"("at_user_list":[{"account":"x"},{"account":"y"}]},)"
         R"("sms_info":{"origin":"","target":"","server_msg_id":-9,"client_msg_id":"",)"
         R"("content":"sms","send_time":"","sms_type":0}})"},
        {"empty", immessage::RecentConversationInfo{}, codesText("0", "0", "0")},
        {"negative top state written unsigned", codes(-3, false, -1),
         codesText("-3", "0", "4294967295")},
        {"extreme codes", codes(-128, true, -128), codesText("-128", "1", "4294967168")},
        {"largest top state", codes(127, false, 127), codesText("127", "0", "127")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Chat and short message are compared as part of this one text, so a change to either
        // nested writer shows up here too.
        EXPECT_EQ(written(row.conversation, encodeRecentConversationInfo), row.expected);
    }
}

}  // namespace
