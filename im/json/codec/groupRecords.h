// Writers of the group records: each writes one record as a JSON object
// straight into the unit it is given (which becomes an object).
//
//   encodeGroupInfo        17 members, in the order the host reads them
//                          (not the record's declaration order)
//   encodeGroupMemberInfo  9 members, the member's user record last under
//                          "user_info"
//
// Lists of records are written with encodeRecordList (userRecords.h).
#pragma once

#include "codec/userRecords.h"
#include "ctk/json.h"

namespace immessage {
struct GroupInfo;
struct GroupMemberInfo;
}  // namespace immessage

void encodeGroupInfo(const immessage::GroupInfo& group, ctk::json::JsonUnit& out);
void encodeGroupMemberInfo(const immessage::GroupMemberInfo& member, ctk::json::JsonUnit& out);
