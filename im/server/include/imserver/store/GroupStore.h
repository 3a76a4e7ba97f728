// Fixed and discussion groups: the group rows, members with their roles and
// nicknames, phone members, pending invitations and applications, and the
// bookkeeping of group files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imserver {

enum class GroupKind : int { Fixed = 0, Discussion = 1 };
enum class MemberRole : int { Member = 0, Manager = 1, Owner = 2 };
enum class GroupRequestKind : int { Invitation = 0, Application = 1 };

struct GroupRow {
    std::int64_t id = 0;
    GroupKind kind = GroupKind::Fixed;
    std::string name;
    std::string owner;
    int capacity = 0;
    std::string manifesto;
    std::string description;
    std::uint32_t joinFlag = 0;
    std::uint32_t msgPolicy = 0;
    std::uint32_t groupType = 0;
    std::uint32_t policy = 0;
    int crossCorp = 0;
    bool initialName = true;
    std::string spaceId;
    std::string spaceName;
    std::int64_t modified = 0;
};

struct GroupMemberRow {
    std::int64_t groupId = 0;
    std::string account;
    MemberRole role = MemberRole::Member;
    std::string nickName;
    std::int64_t modified = 0;
};

struct GroupFileRow {
    std::int64_t id = 0;
    std::int64_t groupId = 0;
    std::string preId;
    std::string name;
    std::int64_t size = 0;
    std::string url;
    std::string uploader;
    std::string uploadTime;
    bool uploaded = false;
    std::string preDeleteId;
};

class GroupStore {
  public:
    virtual ~GroupStore() = default;

    // Creates the group with its owner as first member; returns the id.
    virtual std::int64_t addGroup(const GroupRow& group) = 0;
    virtual std::optional<GroupRow> group(std::int64_t id) = 0;
    virtual void updateGroup(const GroupRow& group) = 0;
    // Drops the group with its members, phones, requests and files.
    virtual void removeGroup(std::int64_t id) = 0;
    // Groups of kind with account as a member, ordered by id.
    virtual std::vector<GroupRow> groupsOf(const std::string& account, GroupKind kind) = 0;
    // Groups of kind whose name contains key (all of them for an empty key), by id.
    virtual std::vector<GroupRow> searchGroups(GroupKind kind, const std::string& key) = 0;

    virtual std::vector<GroupMemberRow> members(std::int64_t groupId) = 0;
    virtual std::optional<GroupMemberRow> member(std::int64_t groupId,
                                                 const std::string& account) = 0;
    // Adds or updates the membership.
    virtual void putMember(const GroupMemberRow& member) = 0;
    virtual bool removeMember(std::int64_t groupId, const std::string& account) = 0;

    virtual std::vector<std::string> phones(std::int64_t groupId) = 0;
    virtual bool addPhone(std::int64_t groupId, const std::string& phone) = 0;
    virtual bool removePhone(std::int64_t groupId, const std::string& phone) = 0;

    virtual void putRequest(std::int64_t groupId, const std::string& account, GroupRequestKind kind,
                            const std::string& requestedBy) = 0;
    // Removes the pending request; false when there was none.
    virtual bool takeRequest(std::int64_t groupId, const std::string& account,
                             GroupRequestKind kind, std::string* requestedBy) = 0;

    virtual std::int64_t addFile(const GroupFileRow& file) = 0;
    virtual std::optional<GroupFileRow> fileByPreId(const std::string& preId) = 0;
    virtual std::optional<GroupFileRow> file(std::int64_t id) = 0;
    virtual void updateFile(const GroupFileRow& file) = 0;
    virtual bool removeFile(std::int64_t id) = 0;
    // Uploaded files of the group whose name contains key, newest first.
    virtual std::vector<GroupFileRow> files(std::int64_t groupId, const std::string& key,
                                            int offset, int count) = 0;
    virtual int fileCount(std::int64_t groupId, const std::string& key) = 0;
};

}  // namespace imserver
