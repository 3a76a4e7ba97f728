// Writers of the person records: each writes one record as a JSON object
// straight into the unit it is given (which becomes an object), member by
// member in the order the host reads them.
//
//   encodeUserInfo             36 members; "other_phone2" and "other_mobiles"
//                              only when not empty
//   encodeContactInfo          25 members; the id as decimal text, the
//                              company name under "crop_name"
//   encodeUserGroupInfo        5 members; the id as decimal text
//   encodeUserGroupMemberInfo  3 members; both ids as decimal text
//
// Booleans are written as the numbers 1 and 0, 64-bit staff ids and indexes
// as numbers, contact and user-group ids as decimal text ("%lld").
#pragma once

#include "ctk/json.h"

namespace immessage {
struct UserInfo;
struct ContactInfo;
struct UserGroupInfo;
struct UserGroupMemberInfo;
}  // namespace immessage

void encodeUserInfo(const immessage::UserInfo& user, ctk::json::JsonUnit& out);
void encodeContactInfo(const immessage::ContactInfo& contact, ctk::json::JsonUnit& out);
void encodeUserGroupInfo(const immessage::UserGroupInfo& group, ctk::json::JsonUnit& out);
void encodeUserGroupMemberInfo(const immessage::UserGroupMemberInfo& member,
                               ctk::json::JsonUnit& out);

// Writes one object per record of list into out, which becomes an array
// (empty for an empty list), in list order. Each element is written in place:
// no record object is built and copied.
//   encodeRecordList(ack.userList_, param["user_list"], encodeUserInfo);
template <class List, class Writer>
void encodeRecordList(const List& list, ctk::json::JsonUnit out, Writer&& write) {
    ctk::json::JsonArray array = out.arrayValue();
    array.reserve(array.size() + list.size());
    for (const auto& record : list) {
        ctk::json::JsonUnit element = array.addNew();
        write(record, element);
    }
}
