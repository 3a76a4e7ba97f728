// Writers of the person records: each writes one record as a JSON object
// straight into the unit it is given (which becomes an object), its members
// in declaration order, in the host form (hostRecord.h) noted here:
//
//   encodeUserInfo             "other_phone2" and "other_mobiles" only when
//                              not empty
//   encodeContactInfo          the id as decimal text, the company name
//                              under "crop_name", "staffAccount"; the two
//                              texts above only when not empty
//   encodeUserGroupInfo        the id as decimal text, "isDefault"
//   encodeUserGroupMemberInfo  both ids as decimal text
//
// Booleans are written as the numbers 1 and 0, 64-bit staff ids and indexes
// as numbers, contact and user-group ids as decimal text ("%lld").
#pragma once

#include "ctk/json.h"
#include "ctk/jsonRecordStream.h"

namespace immessage {
struct UserInfo;
struct ContactInfo;
struct UserGroupInfo;
struct UserGroupMemberInfo;
}  // namespace immessage

// Each writer is called as writer(record, out), writing into a unit; and as
// writer.stream(record, stream), writing the same members as text into a
// list that encodeRecordList streams.
struct UserInfoWriter {
    void operator()(const immessage::UserInfo& user, ctk::json::JsonUnit& out) const;
    void stream(const immessage::UserInfo& user, ctk::json::JsonRecordStream& out) const;
};
struct ContactInfoWriter {
    void operator()(const immessage::ContactInfo& contact, ctk::json::JsonUnit& out) const;
    void stream(const immessage::ContactInfo& contact, ctk::json::JsonRecordStream& out) const;
};
struct UserGroupInfoWriter {
    void operator()(const immessage::UserGroupInfo& group, ctk::json::JsonUnit& out) const;
    void stream(const immessage::UserGroupInfo& group, ctk::json::JsonRecordStream& out) const;
};
struct UserGroupMemberInfoWriter {
    void operator()(const immessage::UserGroupMemberInfo& member, ctk::json::JsonUnit& out) const;
    void stream(const immessage::UserGroupMemberInfo& member,
                ctk::json::JsonRecordStream& out) const;
};

inline constexpr UserInfoWriter encodeUserInfo{};
inline constexpr ContactInfoWriter encodeContactInfo{};
inline constexpr UserGroupInfoWriter encodeUserGroupInfo{};
inline constexpr UserGroupMemberInfoWriter encodeUserGroupMemberInfo{};

// Writes one object per record of list into out, which becomes an array
// (empty for an empty list), in list order. Each element is written in place:
// no record object is built and copied. With a writer that streams (above),
// a list going into an empty array is written straight as the array's text,
// which is what the elements built one by one would serialise to; a list
// added to an array that holds elements already is built element by element.
//   encodeRecordList(ack.userList_, param["user_list"], encodeUserInfo);
template <class List, class Writer>
void encodeRecordList(const List& list, ctk::json::JsonUnit out, Writer&& write) {
    ctk::json::JsonArray array = out.arrayValue();
    if constexpr (requires(ctk::json::JsonRecordStream & stream) {
                      write.stream(*list.begin(), stream);
                  }) {
        if (array.size() == 0 && !list.empty()) {
            ctk::json::JsonRecordStream stream(out);
            for (const auto& record : list) {
                stream.beginRecord();
                write.stream(record, stream);
                stream.endRecord();
            }
            stream.finish();
            return;
        }
    }
    array.reserve(array.size() + list.size());
    for (const auto& record : list) {
        ctk::json::JsonUnit element = array.addNew();
        write(record, element);
    }
}
