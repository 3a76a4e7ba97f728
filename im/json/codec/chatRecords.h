// Writers of the message records: a chat message (ChatInfo) and a short
// message (SmsInfo), each written as a JSON object straight into the unit it
// is given (which becomes an object), member by member in declaration order.
//
// Two forms of each, because the history and the recent-conversation list
// carry them differently:
//
//   encodeChatInfo              18 members, the history form: the server's
//                               id as a number under "server_chat_id" and
//                               again as decimal text under
//                               "server_chat_id_str"; no mentioned accounts
//   encodeConversationChatInfo  the history form, then "at_user_list", an
//                               array of {"account": text}
//   encodeSmsInfo               8 members, the history form: the server's id
//                               as a number under "server_msg_id" and again
//                               as decimal text under "server_msg_id_str"
//   encodeConversationSmsInfo   the first seven of them, without the text id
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
