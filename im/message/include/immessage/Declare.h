// Declaring a message or record once.
//
//   #define IM_MEMBERS_UserGroupInfo(M) M(std::int64_t, id_, "id") M(std::string, name_, "name")
//   IM_RECORD(UserGroupInfo, IM_MEMBERS_UserGroupInfo)
//
//   #define IM_MEMBERS_AddUserGroupArg(M) M(std::string, name_, "name")
//   IM_MESSAGE(AddUserGroupArg, ArgMessage, msgtype::AddUserGroupArg,
//              IM_MEMBERS_AddUserGroupArg)
//
// (Multi-line member lists continue each line with a backslash; see Session.h.)
//
// A class whose members are exactly another's names that list:
//
//   #define IM_MEMBERS_SetUserInfoArg(M) IM_MEMBERS_UserInfo(M)
//
// A run of members that several classes share is declared once as IM_RUN_<NAME>(M) and named
// where it stands in each list (capitals, so that the formatter keeps one member per line):
//
//   #define IM_RUN_CHAT_HEAD(M) M(std::uint32_t, chatType_, "chat_type") ...
//   #define IM_MEMBERS_ChatInfo(M) IM_RUN_CHAT_HEAD(M) M(std::string, name_, "name") ...
//
// M(type, member, "json_name") declares the member (value-initialised) and
// lists it for visit(). Types: std::string, bool, any integer or enum,
// std::vector of those or of records, records, Binary (bytes carried as Base64).
// A record also lists its members as a tuple of MemberRef, in order
// (members()), for writers that pick them by position at compile time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "immessage/BaseMessage.h"
#include "immessage/Fields.h"

namespace immessage {

// One member of a record: its JSON name and where it is.
template <class Record, class Type>
struct MemberRef {
    const char* json;
    Type Record::*pointer;
};

}  // namespace immessage

#define IM_DECLARE_MEMBER(type, member, json) type member{};
#define IM_VISIT_MEMBER(type, member, json) v(json, self.member);
#define IM_MEMBER_REF(type, member, json) \
    ::immessage::MemberRef<RecordType, type>{json, &RecordType::member},

#define IM_RECORD(Class, MEMBERS)                                                      \
    struct Class {                                                                     \
        MEMBERS(IM_DECLARE_MEMBER)                                                     \
        static constexpr const char* kTypeName = #Class;                               \
        using RecordType = Class;                                                      \
        template <class Self, class V>                                                 \
        static void visit(Self& self, V&& v) {                                         \
            (void)self;                                                                \
            (void)v;                                                                   \
            MEMBERS(IM_VISIT_MEMBER)                                                   \
        }                                                                              \
        static constexpr auto members() { return std::tuple{MEMBERS(IM_MEMBER_REF)}; } \
        bool operator==(const Class&) const = default;                                 \
    };

#define IM_MESSAGE_BODY(Class, Base, TypeId, MEMBERS)                                         \
  public:                                                                                     \
    static constexpr std::uint32_t kType = TypeId;                                            \
    static constexpr const char* kTypeName = #Class;                                          \
    MEMBERS(IM_DECLARE_MEMBER)                                                                \
    template <class Self, class V>                                                            \
    static void visit(Self& self, V&& v) {                                                    \
        (void)self;                                                                           \
        (void)v;                                                                              \
        Base::visitBase(self, v);                                                             \
        MEMBERS(IM_VISIT_MEMBER)                                                              \
    }                                                                                         \
    std::uint32_t type() const override {                                                     \
        return kType;                                                                         \
    }                                                                                         \
    const char* typeName() const override {                                                   \
        return kTypeName;                                                                     \
    }                                                                                         \
    /* Defined once for every class by IM_DEFINE_MESSAGE_METHODS. */                          \
    void writeJson(ctk::json::JsonUnit& out) const override;                                  \
    void readJson(const ctk::json::JsonUnit& in) override;                                    \
    ::immessage::fields::DecodeCost decodeCost(const ctk::json::JsonUnit& in) const override; \
    std::unique_ptr<::immessage::BaseMessage> clone() const override;                         \
    bool equals(const ::immessage::BaseMessage& other) const override;

#define IM_MESSAGE(Class, Base, TypeId, MEMBERS)      \
    class Class : public Base {                       \
        IM_MESSAGE_BODY(Class, Base, TypeId, MEMBERS) \
    };

// A message whose members carry secrets: the service never logs its body,
// and every copy overwrites its texts with zeros when it is destroyed.
#define IM_SECRET_MESSAGE(Class, Base, TypeId, MEMBERS)         \
    class Class : public Base {                                 \
        IM_MESSAGE_BODY(Class, Base, TypeId, MEMBERS)           \
        Class() = default;                                      \
        Class(const Class&) = default;                          \
        Class(Class&&) = default;                               \
        Class& operator=(const Class&) = default;               \
        Class& operator=(Class&&) = default;                    \
        ~Class() override { ::immessage::fields::wipe(*this); } \
        bool carriesSecrets() const override { return true; }   \
    };

#define IM_NO_MEMBERS(M)

// The methods a message class derives from its member list, defined for
// every class in one source file of the library (MessageMethods.cpp). Defined
// in the class, they would be instantiated for every class in each file
// that includes a message header: about 5 s more compile per file.
#define IM_DEFINE_MESSAGE_METHODS(Class)                                                     \
    void Class::writeJson(ctk::json::JsonUnit& out) const {                                  \
        ::immessage::fields::writeObject(*this, out);                                        \
    }                                                                                        \
    void Class::readJson(const ctk::json::JsonUnit& in) {                                    \
        ::immessage::fields::readObject(*this, in);                                          \
    }                                                                                        \
    ::immessage::fields::DecodeCost Class::decodeCost(const ctk::json::JsonUnit& in) const { \
        ::immessage::fields::DecodeCost cost;                                                \
        cost.memory = sizeof(Class);                                                         \
        ::immessage::fields::addDecodeCost<Class>(in, cost);                                 \
        return cost;                                                                         \
    }                                                                                        \
    std::unique_ptr<::immessage::BaseMessage> Class::clone() const {                         \
        return std::make_unique<Class>(*this);                                               \
    }                                                                                        \
    bool Class::equals(const ::immessage::BaseMessage& other) const {                        \
        return other.type() == kType &&                                                      \
               ::immessage::fields::equal(*this, static_cast<const Class&>(other));          \
    }
