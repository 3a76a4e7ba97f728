// Users, their password hashes, avatar images and the department tree.
//
// A user's full record is kept as the JSON text of its UserInfo; the store
// indexes the members it searches on and leaves the rest to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imserver {

struct UserRow {
    std::int64_t staffId = 0;
    std::string account;
    std::string name;
    std::int64_t deptId = 0;
    std::string record;  // JSON of the UserInfo
    std::int64_t modified = 0;
    // A disabled account cannot log in; putUser() leaves the flag of a
    // stored user as it is (setUserDisabled() changes it).
    bool disabled = false;
};

struct DepartmentRow {
    std::int64_t id = 0;
    std::int64_t parentId = 0;
    std::int64_t level = 0;
    std::string name;
    std::string fullName;
};

struct ImageRow {
    std::string imageId;
    std::string timeStamp;
    std::string data;  // raw bytes
};

class AccountStore {
  public:
    virtual ~AccountStore() = default;

    // Inserts or replaces the user with this staff id; an empty passwordHash
    // keeps the stored one.
    virtual void putUser(const UserRow& user, const std::string& passwordHash) = 0;
    virtual std::optional<UserRow> userByAccount(const std::string& account) = 0;
    virtual std::optional<UserRow> userByStaffId(std::int64_t staffId) = 0;
    // The stored hash, or empty when the account is unknown.
    virtual std::string passwordHash(const std::string& account) = 0;
    // Replaces the record (and its indexed members); false for an unknown account.
    virtual bool updateUserRecord(const std::string& account, const std::string& name,
                                  const std::string& record, std::int64_t modified) = 0;
    // Users whose account, name or record text contains key (case-insensitive
    // for ASCII), in staff-id order, at most limit.
    virtual std::vector<UserRow> searchUsers(const std::string& key, int limit) = 0;
    // The address book: users of a department (0: all) matching key, one
    // page, ordered by name (or by account when byAccount).
    virtual std::vector<UserRow> addressBook(std::int64_t deptId, const std::string& key,
                                             bool byAccount, bool descending, int offset,
                                             int count) = 0;
    virtual int addressBookSize(std::int64_t deptId, const std::string& key) = 0;
    virtual std::vector<UserRow> allUsers() = 0;
    // Users whose account or name contains key (case-insensitive for
    // ASCII), by account, one page; and how many there are in all.
    virtual std::vector<UserRow> usersNamed(const std::string& key, int offset, int count) = 0;
    virtual int usersNamedCount(const std::string& key) = 0;
    // false for an unknown account.
    virtual bool setUserDisabled(const std::string& account, bool disabled) = 0;
    // Whether the account is disabled now, read from the database itself
    // (not what userByAccount() kept of it: another node may have just
    // disabled it); false for an unknown account.
    virtual bool userDisabledNow(const std::string& account) = 0;
    virtual bool setPasswordHash(const std::string& account, const std::string& passwordHash) = 0;
    // Deletes the account with what is its alone: its record, password,
    // settings (its login token among them), push registrations, its own
    // copies of messages and conversations, its contact list, and its
    // memberships of groups. The messages it sent stay in the others'
    // mailboxes. false for an unknown account.
    virtual bool deleteUser(const std::string& account) = 0;
    // The fixed and discussion groups account owns.
    virtual int groupsOwnedBy(const std::string& account) = 0;

    virtual void putDepartment(const DepartmentRow& dept) = 0;
    virtual std::vector<DepartmentRow> childDepartments(std::int64_t parentId) = 0;
    virtual std::optional<DepartmentRow> department(std::int64_t id) = 0;
    // Every department, by id.
    virtual std::vector<DepartmentRow> allDepartments() = 0;
    // false for an unknown id.
    virtual bool deleteDepartment(std::int64_t id) = 0;

    virtual void putImage(const std::string& account, const ImageRow& image) = 0;
    // By image id (a user's current image id is in the user's record).
    virtual std::optional<ImageRow> imageById(const std::string& imageId) = 0;
};

}  // namespace imserver
