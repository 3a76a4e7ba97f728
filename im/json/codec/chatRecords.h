// Writers of the message records: a chat message (ChatInfo) and a short
// message (SmsInfo), each written as a JSON object straight into the unit it
// is given (which becomes an object), its members in declaration order (the
// host form, hostRecord.h). Two forms of each, because the history and the
// recent-conversation list carry them differently:
//
//   encodeChatInfo              the history form: the server's id as a
//                               number under "server_chat_id" and again as
//                               decimal text under "server_chat_id_str"
//                               (before "solid_m"); no mentioned accounts
//   encodeConversationChatInfo  the history form, then "at_user_list", an
//                               array of {"account": text}
//   encodeSmsInfo               the history form: the server's id as a number
//                               under "server_msg_id" and again as decimal
//                               text under "server_msg_id_str", last
//   encodeConversationSmsInfo   every member, without the text id
//
// Enumerations are written with the unsigned insertion, 64-bit ids and times
// as numbers.
#pragma once

#include "ctk/json.h"

namespace immessage {
struct ChatInfo;
struct SmsInfo;
}  // namespace immessage

void encodeChatInfo(const immessage::ChatInfo& chat, ctk::json::JsonUnit& out);
void encodeConversationChatInfo(const immessage::ChatInfo& chat, ctk::json::JsonUnit& out);
void encodeSmsInfo(const immessage::SmsInfo& sms, ctk::json::JsonUnit& out);
void encodeConversationSmsInfo(const immessage::SmsInfo& sms, ctk::json::JsonUnit& out);
