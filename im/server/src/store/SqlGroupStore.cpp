/*
 * Keeps chat groups with their members, phone numbers, pending requests and shared files. A group
 * and its owner's membership are created together, and the groups of an account are found through
 * the membership table. Rows are deleted outright here, with no removed state left behind.
 * Requests are stored by putRequest and consumed by takeRequest, while a file entry can exist
 * before its upload is finished and shows up in listings only once it is marked uploaded.
 */
#include "store/SqlStore.h"

namespace imserver {

namespace {

// The g. prefix is needed in groupsOf, where the joined group_members table has a modified column
// as well, so every query using this list has to alias im_groups as g. The order is the index
// order in readGroup.
constexpr const char* kGroupColumns =
    "g.id, g.kind, g.name, g.owner, g.capacity, g.manifesto, g.description, g.join_flag, "
    "g.msg_policy, g.group_type, g.policy, g.cross_corp, g.initial_name, g.space_id, "
    "g.space_name, g.modified";

GroupRow readGroup(const sql::Statement& row) {
    GroupRow group;
    group.id = row.int64(0);
    group.kind = GroupKind(row.int64(1));
    group.name = row.text(2);
    group.owner = row.text(3);
    group.capacity = int(row.int64(4));
    group.manifesto = row.text(5);
    group.description = row.text(6);
    // The flag words come back as signed 64-bit integers and are narrowed to 32 unsigned bits; a
    // value with the top bit set, such as 2147483648, survives this because it fits the wider
    // type.
    group.joinFlag = std::uint32_t(row.int64(7));
    group.msgPolicy = std::uint32_t(row.int64(8));
    group.groupType = std::uint32_t(row.int64(9));
    group.policy = std::uint32_t(row.int64(10));
    group.crossCorp = int(row.int64(11));
    group.initialName = row.int64(12) != 0;
    group.spaceId = row.text(13);
    group.spaceName = row.text(14);
    group.modified = row.int64(15);
    return group;
}

// Positional: both member queries select group_id, account, role, nick_name, modified in the
// member order of GroupMemberRow.
GroupMemberRow readMember(const sql::Statement& row) {
    return GroupMemberRow{row.int64(0), row.text(1), MemberRole(row.int64(2)), row.text(3),
                          row.int64(4)};
}

// Shared by the three queries that return file rows; readFile relies on this order.
constexpr const char* kFileColumns =
    "id, group_id, pre_id, name, size, url, uploader, upload_time, uploaded, pre_delete_id";

GroupFileRow readFile(const sql::Statement& row) {
    GroupFileRow file;
    file.id = row.int64(0);
    file.groupId = row.int64(1);
    file.preId = row.text(2);
    file.name = row.text(3);
    file.size = row.int64(4);
    file.url = row.text(5);
    file.uploader = row.text(6);
    file.uploadTime = row.text(7);
    file.uploaded = row.int64(8) != 0;
    file.preDeleteId = row.text(9);
    return file;
}

}  // namespace

// The id in the passed row is not used; the assigned one is returned. The owner is entered as a
// member in the same Write, since groupsOf would otherwise not find the new group for its own
// creator.
std::int64_t SqlStore::addGroup(const GroupRow& group) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO im_groups(kind, name, owner, capacity, manifesto, description, "
           "join_flag, msg_policy, group_type, policy, cross_corp, initial_name, space_id, "
           "space_name, modified) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
           int(group.kind), group.name, group.owner, group.capacity, group.manifesto,
           group.description, group.joinFlag, group.msgPolicy, group.groupType, group.policy,
           group.crossCorp, group.initialName, group.spaceId, group.spaceName, group.modified)
        .run();
    // Has to be read before the next insert, which could replace the value with the id of the
    // member row.
    std::int64_t id = db_.lastInsertId();
    db_.prepare(
           "INSERT INTO group_members(group_id, account, role, modified) VALUES(?1, ?2, ?3, ?4)",
           id, group.owner, int(MemberRole::Owner), group.modified)
        .run();
    write.done();
    return id;
}

std::optional<GroupRow> SqlStore::group(std::int64_t id) {
    auto statement = db_.prepare(
        std::string("SELECT ") + kGroupColumns + " FROM im_groups g WHERE g.id = ?1", id);
    if (!statement.step()) return std::nullopt;
    return readGroup(statement);
}

// Writes all listed columns, so the caller passes a complete row, typically one read by group()
// and then altered. The kind is fixed at creation and not written. A new owner changes this table
// only; the roles in group_members are set through putMember.
void SqlStore::updateGroup(const GroupRow& group) {
    Write write(*this);
    db_.prepare(
           "UPDATE im_groups SET name = ?2, owner = ?3, capacity = ?4, manifesto = ?5, "
           "description = ?6, join_flag = ?7, msg_policy = ?8, group_type = ?9, policy = ?10, "
           "cross_corp = ?11, initial_name = ?12, space_id = ?13, space_name = ?14, "
           "modified = ?15 WHERE id = ?1",
           group.id, group.name, group.owner, group.capacity, group.manifesto, group.description,
           group.joinFlag, group.msgPolicy, group.groupType, group.policy, group.crossCorp,
           group.initialName, group.spaceId, group.spaceName, group.modified)
        .run();
    write.done();
}

void SqlStore::removeGroup(std::int64_t id) {
    Write write(*this);
    db_.prepare("DELETE FROM im_groups WHERE id = ?1", id).run();
    write.done();
}

// Membership decides, not the owner column, and the result is limited to one kind.
std::vector<GroupRow> SqlStore::groupsOf(const std::string& account, GroupKind kind) {
    auto statement = db_.prepare(std::string("SELECT ") + kGroupColumns +
                                     " FROM im_groups g JOIN group_members gm ON gm.group_id = g.id"
                                     " WHERE gm.account = ?1 AND g.kind = ?2 ORDER BY g.id",
                                 account, int(kind));
    std::vector<GroupRow> groups;
    while (statement.step()) groups.push_back(readGroup(statement));
    return groups;
}

// Matches the name only and has no limit on the number of rows. Backslash is the escape character
// the pattern has to use for literal % and _ signs.
std::vector<GroupRow> SqlStore::searchGroups(GroupKind kind, const std::string& key) {
    auto statement = db_.prepare(std::string("SELECT ") + kGroupColumns +
                                     " FROM im_groups g WHERE g.kind = ?1 AND g.name LIKE ?2 "
                                     "ESCAPE '\\' ORDER BY g.id",
                                 int(kind), containsPattern(key));
    std::vector<GroupRow> groups;
    while (statement.step()) groups.push_back(readGroup(statement));
    return groups;
}

// The highest role value comes first; within a role the oldest modified time leads and the account
// settles ties. Because putMember renews modified, a member updated with a later time moves back
// among those of equal role.
std::vector<GroupMemberRow> SqlStore::members(std::int64_t groupId) {
    auto statement = db_.prepare(
        "SELECT group_id, account, role, nick_name, modified FROM group_members "
        "WHERE group_id = ?1 ORDER BY role DESC, modified, account",
        groupId);
    std::vector<GroupMemberRow> members;
    while (statement.step()) members.push_back(readMember(statement));
    return members;
}

std::optional<GroupMemberRow> SqlStore::member(std::int64_t groupId, const std::string& account) {
    auto statement = db_.prepare(
        "SELECT group_id, account, role, nick_name, modified FROM group_members "
        "WHERE group_id = ?1 AND account = ?2",
        groupId, account);
    if (!statement.step()) return std::nullopt;
    return readMember(statement);
}

// Adds the member or overwrites the existing row. Role and nickname are both replaced, so a caller
// changing one of them has to pass the current value of the other.
void SqlStore::putMember(const GroupMemberRow& member) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO group_members(group_id, account, role, nick_name, modified) "
           "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(group_id, account) DO UPDATE SET "
           "role = ?3, nick_name = ?4, modified = ?5",
           member.groupId, member.account, int(member.role), member.nickName, member.modified)
        .run();
    write.done();
}

// Deletes whatever role the member has; the owner is not treated differently here. False means the
// account was not a member.
bool SqlStore::removeMember(std::int64_t groupId, const std::string& account) {
    Write write(*this);
    db_.prepare("DELETE FROM group_members WHERE group_id = ?1 AND account = ?2", groupId, account)
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

// Phones come in the order they were added, as recorded by seq.
std::vector<std::string> SqlStore::phones(std::int64_t groupId) {
    auto statement = db_.prepare(
        "SELECT phone FROM group_phones WHERE group_id = ?1 ORDER BY seq, phone", groupId);
    std::vector<std::string> phones;
    while (statement.step()) phones.push_back(statement.text(0));
    return phones;
}

bool SqlStore::addPhone(std::int64_t groupId, const std::string& phone) {
    Write write(*this);
    // The new seq is one above the highest in the group: with 1, 2 and 5 present it is 6, and in a
    // group without phones COALESCE turns the missing maximum into 0 and gives 1. On a uniqueness
    // conflict nothing is inserted and the existing row keeps its place.
    db_.prepare(
           "INSERT INTO group_phones(group_id, phone, seq) VALUES(?1, ?2, "
           "(SELECT COALESCE(MAX(seq), 0) + 1 FROM group_phones WHERE group_id = ?1)) "
           "ON CONFLICT DO NOTHING",
           groupId, phone)
        .run();
    // Zero after a conflict, so false tells the caller that no phone was added.
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

// The remaining numbers keep their seq, so gaps can appear; only the order matters to phones().
bool SqlStore::removePhone(std::int64_t groupId, const std::string& phone) {
    Write write(*this);
    db_.prepare("DELETE FROM group_phones WHERE group_id = ?1 AND phone = ?2", groupId, phone)
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

// There is one request for each group, account and kind. Asking again replaces requestedBy instead
// of queueing a second request, while a request of another kind for the same account stays
// separate.
void SqlStore::putRequest(std::int64_t groupId, const std::string& account, GroupRequestKind kind,
                          const std::string& requestedBy) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO group_requests(group_id, account, kind, requested_by) "
           "VALUES(?1, ?2, ?3, ?4) "
           "ON CONFLICT(group_id, account, kind) DO UPDATE SET requested_by = ?4",
           groupId, account, int(kind), requestedBy)
        .run();
    write.done();
}

// Looks the request up and deletes it within one Write, so that a request is answered once; a
// second call finds nothing and returns false.
bool SqlStore::takeRequest(std::int64_t groupId, const std::string& account, GroupRequestKind kind,
                           std::string* requestedBy) {
    Write write(*this);
    auto statement = db_.prepare(
        "SELECT requested_by FROM group_requests WHERE group_id = ?1 AND account = ?2 AND kind = "
        "?3",
        groupId, account, int(kind));
    bool found = statement.step();
    if (found) {
        // Callers that do not need the requester pass null. The text is copied while the statement
        // still stands on its row, and the target stays untouched when no request is found.
        if (requestedBy != nullptr) *requestedBy = statement.text(0);
        db_.prepare("DELETE FROM group_requests WHERE group_id = ?1 AND account = ?2 AND kind = ?3",
                    groupId, account, int(kind))
            .run();
    }
    // Reached with and without a match, so the Write is completed on both paths.
    write.done();
    return found;
}

// Stores the entry with the uploaded flag it is given and returns the new id. An entry not yet
// uploaded can be found through fileByPreId or file and completed with updateFile.
std::int64_t SqlStore::addFile(const GroupFileRow& file) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO group_files(group_id, pre_id, name, size, url, uploader, upload_time, "
           "uploaded, pre_delete_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
           file.groupId, file.preId, file.name, file.size, file.url, file.uploader, file.uploadTime,
           file.uploaded, file.preDeleteId)
        .run();
    std::int64_t id = db_.lastInsertId();
    write.done();
    return id;
}

std::optional<GroupFileRow> SqlStore::fileByPreId(const std::string& preId) {
    auto statement = db_.prepare(
        std::string("SELECT ") + kFileColumns + " FROM group_files WHERE pre_id = ?1", preId);
    if (!statement.step()) return std::nullopt;
    return readFile(statement);
}

std::optional<GroupFileRow> SqlStore::file(std::int64_t id) {
    auto statement =
        db_.prepare(std::string("SELECT ") + kFileColumns + " FROM group_files WHERE id = ?1", id);
    if (!statement.step()) return std::nullopt;
    return readFile(statement);
}

// group_id and pre_id are not written, so an entry stays in its group and remains reachable by the
// same preId. The other columns are all overwritten, which calls for a complete row.
void SqlStore::updateFile(const GroupFileRow& file) {
    Write write(*this);
    db_.prepare(
           "UPDATE group_files SET name = ?2, size = ?3, url = ?4, uploader = ?5, "
           "upload_time = ?6, uploaded = ?7, pre_delete_id = ?8 WHERE id = ?1",
           file.id, file.name, file.size, file.url, file.uploader, file.uploadTime, file.uploaded,
           file.preDeleteId)
        .run();
    write.done();
}

// Removes the database entry only; nothing is done here with the content behind its url.
bool SqlStore::removeFile(std::int64_t id) {
    Write write(*this);
    db_.prepare("DELETE FROM group_files WHERE id = ?1", id).run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

// Lists finished uploads only, newest id first. With offset 40 and count 20 it returns matches 41
// to 60; the SQL takes count before offset, as the bound arguments do.
std::vector<GroupFileRow> SqlStore::files(std::int64_t groupId, const std::string& key, int offset,
                                          int count) {
    auto statement =
        db_.prepare(std::string("SELECT ") + kFileColumns +
                        " FROM group_files WHERE group_id = ?1 AND uploaded = 1 AND name LIKE ?2 "
                        "ESCAPE '\\' ORDER BY id DESC LIMIT ?3 OFFSET ?4",
                    groupId, containsPattern(key), count, offset);
    std::vector<GroupFileRow> files;
    while (statement.step()) files.push_back(readFile(statement));
    return files;
}

// Repeats the conditions of files() without the paging, so the two have to be changed together.
int SqlStore::fileCount(std::int64_t groupId, const std::string& key) {
    auto statement = db_.prepare(
        "SELECT COUNT(*) FROM group_files WHERE group_id = ?1 AND uploaded = 1 AND name LIKE ?2 "
        "ESCAPE '\\'",
        groupId, containsPattern(key));
    // COUNT(*) yields a row even when nothing matches, so an empty result is reported as 0 by the
    // query itself.
    return statement.step() ? int(statement.int64(0)) : 0;
}

}  // namespace imserver
