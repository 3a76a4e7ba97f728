#include "codec/chatRecords.h"

#include <string>

#include "codec/fieldCodec.h"
#include "codec/hostRecord.h"
#include "codec/recordMembers.h"
#include "immessage/ChatRecords.h"

namespace {

// The history form leaves the mentioned accounts out and writes the server's
// id again as decimal text before the last member, "solid_m" (both below).
inline constexpr HostEdit kChatInfoEdits[] = {
    {"at_user_list", HostValue::Omitted},
    {"solid_m", HostValue::Omitted},
};
inline constexpr auto kChatInfoForm = hostForm<immessage::ChatInfo, kChatInfoEdits>();

inline constexpr auto kSmsInfoForm = hostForm<immessage::SmsInfo, kAsDeclared>();

}  // namespace

void encodeChatInfo(const immessage::ChatInfo& chat, ctk::json::JsonUnit& out) {
    RecordMembers field(out, kChatInfoForm.members.size() + 2);
    writeHostRecord<kChatInfoForm>(chat, field);
    field["server_chat_id_str"] << int64ToString(chat.serverChatID_);
    field["solid_m"] << chat.solidM_;
}

void encodeConversationChatInfo(const immessage::ChatInfo& chat, ctk::json::JsonUnit& out) {
    encodeChatInfo(chat, out);
    // Requested before the loop, so it does not depend on there being an account to list.
    ctk::json::JsonArray accounts = out["at_user_list"].arrayValue();
    for (const std::string& account : chat.atUserList_) {
        // Each account gets an object of its own, so "a" and "b" give
        // [{"account":"a"},{"account":"b"}].
        accounts.addNew()["account"] << account;
    }
}

void encodeConversationSmsInfo(const immessage::SmsInfo& sms, ctk::json::JsonUnit& out) {
    RecordMembers field(out, kSmsInfoForm.members.size());
    writeHostRecord<kSmsInfoForm>(sms, field);
}

void encodeSmsInfo(const immessage::SmsInfo& sms, ctk::json::JsonUnit& out) {
    encodeConversationSmsInfo(sms, out);
    out["server_msg_id_str"] << int64ToString(sms.serverMsgID_);
}
