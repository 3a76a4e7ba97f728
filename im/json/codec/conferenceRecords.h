// Writers of the conference and recent-conversation records, each written as
// a JSON object straight into the unit it is given (which becomes an object),
// its members in the host form (hostRecord.h) noted here.
//
//   encodeConferenceInfo          22 members; "attendees" an array of user
//                                 objects (encodeUserInfo), empty when the
//                                 conference has none
//   encodeRecentConversationInfo  13 members; "is_read" as 1 or 0, "code"
//                                 through the character insertion,
//                                 "top_state" sign-extended and written
//                                 unsigned (-1 gives 4294967295), then the
//                                 conversation's last chat message
//                                 ("chat_info", with "at_user_list") and
//                                 short message ("sms_info")
#pragma once

#include "ctk/json.h"

namespace immessage {
struct ConferenceInfo;
struct RecentConversationInfo;
}  // namespace immessage

void encodeConferenceInfo(const immessage::ConferenceInfo& conference, ctk::json::JsonUnit& out);
void encodeRecentConversationInfo(const immessage::RecentConversationInfo& conversation,
                                  ctk::json::JsonUnit& out);
