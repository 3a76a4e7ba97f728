// A user's own contact list: user groups (folders), contacts, and the
// placing of contacts into user groups. Rows are never dropped while they
// matter for incremental sync: a removed contact, group or placing keeps its
// row with state "1" and a new change stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imserver {

inline constexpr const char* kStateActive = "0";
inline constexpr const char* kStateRemoved = "1";

struct UserGroupRow {
    std::int64_t id = 0;
    std::string owner;
    std::string name;
    std::int64_t position = 0;
    int isDefault = 0;
    std::string state = kStateActive;
    std::int64_t modified = 0;
};

struct ContactRow {
    std::int64_t id = 0;
    std::string owner;
    std::string staffAccount;  // the staff user a friend entry refers to, else empty
    std::string record;        // JSON of the ContactInfo
    std::string state = kStateActive;
    std::int64_t modified = 0;
};

struct PlacementRow {
    std::int64_t groupId = 0;
    std::int64_t contactId = 0;
    std::string state = kStateActive;
    std::int64_t modified = 0;
};

class ContactStore {
  public:
    virtual ~ContactStore() = default;

    virtual std::int64_t addUserGroup(const UserGroupRow& group) = 0;
    // Only the owner's own, active groups are changed; false otherwise.
    virtual bool updateUserGroup(const std::string& owner, std::int64_t id, const std::string& name,
                                 std::int64_t position, std::int64_t modified) = 0;
    // Marks the group and its placings removed.
    virtual bool removeUserGroup(const std::string& owner, std::int64_t id,
                                 std::int64_t modified) = 0;
    virtual std::optional<UserGroupRow> userGroup(const std::string& owner, std::int64_t id) = 0;
    // Every group of the owner (removed ones too) changed at or after since.
    virtual std::vector<UserGroupRow> userGroups(const std::string& owner, std::int64_t since) = 0;

    virtual std::int64_t addContact(const ContactRow& contact) = 0;
    virtual bool updateContact(const std::string& owner, std::int64_t id, const std::string& record,
                               std::int64_t modified) = 0;
    virtual bool removeContact(const std::string& owner, std::int64_t id,
                               std::int64_t modified) = 0;
    virtual std::optional<ContactRow> contact(const std::string& owner, std::int64_t id) = 0;
    virtual std::optional<ContactRow> friendEntry(const std::string& owner,
                                                  const std::string& staffAccount) = 0;
    virtual std::vector<ContactRow> contacts(const std::string& owner, std::int64_t since) = 0;
    // Owners that hold an active friend entry for account.
    virtual std::vector<std::string> ownersOfFriend(const std::string& account) = 0;

    // Places (or re-activates) a contact in a group.
    virtual void place(std::int64_t groupId, std::int64_t contactId, std::int64_t modified) = 0;
    virtual bool unplace(std::int64_t groupId, std::int64_t contactId, std::int64_t modified) = 0;
    // Active placings of one contact.
    virtual std::vector<PlacementRow> placementsOf(std::int64_t contactId) = 0;
    // Placings in the owner's groups changed at or after since.
    virtual std::vector<PlacementRow> placements(const std::string& owner, std::int64_t since) = 0;
};

}  // namespace imserver
