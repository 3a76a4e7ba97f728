// Writers of the group records: each writes one record as a JSON object
// straight into the unit it is given (which becomes an object), in the host
// form (hostRecord.h) noted here:
//
//   encodeGroupInfo        every member, in the order the host reads them
//                          (not the record's declaration order); the
//                          capacity text as a number, "is_init_group_name" 1
//                          only for the text "1"
//   encodeGroupMemberInfo  every member, the member's user record last under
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

// A record writer like those of userRecords.h: into a unit, or streamed.
struct GroupInfoWriter {
    void operator()(const immessage::GroupInfo& group, ctk::json::JsonUnit& out) const;
    void stream(const immessage::GroupInfo& group, ctk::json::JsonRecordStream& out) const;
};
inline constexpr GroupInfoWriter encodeGroupInfo{};

void encodeGroupMemberInfo(const immessage::GroupMemberInfo& member, ctk::json::JsonUnit& out);
