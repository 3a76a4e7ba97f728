// Records about people: staff users, contacts, user groups and their members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "immessage/Declare.h"

namespace immessage {

// A user account of the service (a staff member of the enterprise).
#define IM_MEMBERS_UserInfo(M)                        \
    M(std::int64_t, staffID_, "staff_id")             \
    M(std::string, account_, "account")               \
    M(std::string, staffNO_, "staff_no")              \
    M(std::string, name_, "name")                     \
    M(std::string, nativeName_, "native_name")        \
    M(std::string, qPinYin_, "q_pin_yin")             \
    M(std::uint32_t, gender_, "gender")               \
    M(std::string, birthday_, "birthday")             \
    M(std::string, age_, "age")                       \
    M(std::string, bindNO_, "bind_no")                \
    M(std::string, mobile_, "mobile")                 \
    M(std::string, homePhone_, "home_phone")          \
    M(std::string, officePhone_, "office_phone")      \
    M(std::string, shortPhone_, "short_phone")        \
    M(std::string, otherPhone_, "other_phone")        \
    M(std::string, voip_, "voip")                     \
    M(std::string, ipPhone_, "ip_phone")              \
    M(std::string, fax_, "fax")                       \
    M(std::string, email_, "email")                   \
    M(std::string, webSite_, "website")               \
    M(std::string, signature_, "signature")           \
    M(std::string, desc_, "desc")                     \
    M(std::string, address_, "address")               \
    M(std::string, imageID_, "image_id")              \
    M(std::string, postalcode_, "postcode")           \
    M(bool, isSecrecy_, "is_security")                \
    M(std::string, title_, "title")                   \
    M(std::string, deptID_, "dept_id")                \
    M(std::string, deptNameEn_, "dept_name_en")       \
    M(std::string, deptNameCn_, "dept_name_cn")       \
    M(std::string, imageSyncTime_, "image_sync_time") \
    M(std::string, oldAccount_, "old_account")        \
    M(std::string, state_, "state")                   \
    M(std::string, modifyTime_, "modify_time")        \
    M(std::string, otherPhone2_, "other_phone2")      \
    M(std::string, otherMobiles_, "other_mobiles")
IM_RECORD(UserInfo, IM_MEMBERS_UserInfo)

// An entry of the user's own contact list.
#define IM_MEMBERS_ContactInfo(M)                  \
    M(std::int64_t, id_, "id")                     \
    M(std::int64_t, staffID_, "staff_id")          \
    M(std::string, name_, "name")                  \
    M(std::string, nickName_, "nick_name")         \
    M(std::string, foreignName_, "foreign_name")   \
    M(std::string, birthday_, "birthday")          \
    M(std::uint32_t, gender_, "gender")            \
    M(std::string, corpName_, "corp_name")         \
    M(std::string, deptName_, "dept_name")         \
    M(std::string, title_, "title")                \
    M(std::string, mobile_, "mobile")              \
    M(std::string, officePhone_, "office_phone")   \
    M(std::string, homePhone_, "home_phone")       \
    M(std::string, otherPhone_, "other_phone")     \
    M(std::string, fax_, "fax")                    \
    M(std::string, email_, "email")                \
    M(std::string, webSite_, "website")            \
    M(std::string, imNO_, "im_no")                 \
    M(std::string, address_, "address")            \
    M(std::string, desc_, "desc")                  \
    M(std::string, postalcode_, "postcode")        \
    M(std::string, state_, "state")                \
    M(std::string, otherPhone2_, "other_phone2")   \
    M(std::string, otherMobiles_, "other_mobiles") \
    M(std::string, staffAccount_, "staff_account") /* filled by the service only */
IM_RECORD(ContactInfo, IM_MEMBERS_ContactInfo)

// One of the user's contact folders.
#define IM_MEMBERS_UserGroupInfo(M)  \
    M(std::int64_t, id_, "id")       \
    M(std::string, name_, "name")    \
    M(std::int64_t, index_, "index") \
    M(std::string, state_, "state")  \
    M(std::int32_t, isDefault_, "is_default")
IM_RECORD(UserGroupInfo, IM_MEMBERS_UserGroupInfo)

// The placing of one contact into one user group.
#define IM_MEMBERS_UserGroupMemberInfo(M)     \
    M(std::int64_t, groupID_, "group_id")     \
    M(std::int64_t, contactID_, "contact_id") \
    M(std::string, state_, "state")
IM_RECORD(UserGroupMemberInfo, IM_MEMBERS_UserGroupMemberInfo)

}  // namespace immessage
