/*
 * Turns chat and short-message records into JSON by inserting each field under a fixed key. The
 * two forms of a record share one body: the longer function calls the shorter one on the same
 * unit, then appends its extra member. A member added to a shorter form therefore appears in both.
 */
#include "codec/chatRecords.h"

#include "codec/fieldCodec.h"
#include "immessage/ChatRecords.h"

void encodeChatInfo(const immessage::ChatInfo& chat, ctk::json::JsonUnit& out) {
    out["chat_type"] << chat.chatType_;
    out["source_flag"] << chat.sourceFlag_;
    out["content_type"] << chat.contentType_;
    out["utc_stamp"] << chat.utcStamp_;
    out["origin"] << chat.origin_;
    out["target"] << chat.target_;
    out["group_id"] << chat.groupID_;
    out["content"] << chat.content_;
    out["name"] << chat.name_;
    out["region_id"] << chat.regionID_;
    out["client_chat_id"] << chat.clientChatID_;
    out["server_chat_id"] << chat.serverChatID_;
    out["group_name"] << chat.groupName_;
    out["media_type"] << chat.mediaType_;
    out["deliver_time"] << chat.deliverTime_;
    out["sub_msg_type"] << chat.subMsgType_;
    // Repeats the id as text because a reader that holds JSON numbers as doubles loses exactness
    // above 2^53: 9007199254740993 would become 9007199254740992.
    out["server_chat_id_str"] << int64ToString(chat.serverChatID_);
    out["solid_m"] << chat.solidM_;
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
    out["origin"] << sms.origin_;
    out["target"] << sms.target_;
    out["server_msg_id"] << sms.serverMsgID_;
    out["client_msg_id"] << sms.clientMsgID_;
    out["content"] << sms.content_;
    out["send_time"] << sms.sendTime_;
    out["sms_type"] << sms.smsType_;
}

void encodeSmsInfo(const immessage::SmsInfo& sms, ctk::json::JsonUnit& out) {
    encodeConversationSmsInfo(sms, out);
    out["server_msg_id_str"] << int64ToString(sms.serverMsgID_);
}
