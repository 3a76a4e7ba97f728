/*
 * Keeps each owner's contact groups, contacts and the placements that link the two. Removal does
 * not delete a row: it sets state from '0' (live) to '1' and stamps modified, so the queries that
 * take a since value can report removals along with additions and edits. Updates and removals
 * match live rows only, so repeating a removal changes nothing and returns false. Placements carry
 * no owner in these queries; they are tied to one through their group.
 */
#include "store/SqlStore.h"

namespace imserver {

namespace {

UserGroupRow readUserGroup(const sql::Statement& row) {
    UserGroupRow group;
    group.id = row.int64(0);
    group.owner = row.text(1);
    group.name = row.text(2);
    group.position = row.int64(3);
    group.isDefault = int(row.int64(4));
    group.state = row.text(5);
    group.modified = row.int64(6);
    return group;
}

ContactRow readContact(const sql::Statement& row) {
    ContactRow contact;
    contact.id = row.int64(0);
    contact.owner = row.text(1);
    contact.staffAccount = row.text(2);
    contact.record = row.text(3);
    contact.state = row.text(4);
    contact.modified = row.int64(5);
    return contact;
}

// Positional as well: the placement queries select group_id, contact_id, state, modified in the
// member order of PlacementRow.
PlacementRow readPlacement(const sql::Statement& row) {
    return PlacementRow{row.int64(0), row.int64(1), row.text(2), row.int64(3)};
}

// The order of both lists is the index order used by readUserGroup and readContact.
constexpr const char* kGroupColumns = "id, owner, name, position, is_default, state, modified";
constexpr const char* kContactColumns = "id, owner, staff_account, record, state, modified";

// Marks the owner's live entry id of table (user_groups or contacts) removed
// and, when there was one, withdraws the placements that name it in
// placementColumn (group_id or contact_id). True when an entry was removed.
bool removeWithPlacements(sql::Database& db, const std::string& table,
                          const std::string& placementColumn, const std::string& owner,
                          std::int64_t id, std::int64_t modified) {
    // Table and column names cannot be bound as parameters, so they are joined into the text; the
    // callers in this file pass literals. The owner, id and time are bound.
    db.prepare("UPDATE " + table +
                   " SET state = '1', modified = ?3 "
                   "WHERE owner = ?1 AND id = ?2 AND state = '0'",
               owner, id, modified)
        .run();
    // This result also guards the next step. The placements update has no owner condition, so it
    // may run only after the first update has shown that the entry belongs to this owner and was
    // live.
    bool changed = db.changes() > 0;
    if (changed) {
        // Removing contact 7 that sits in groups 2 and 5 marks the placements (2, 7) and (5, 7)
        // with the same modified value as the contact, so a later fetch by time picks up all three
        // changes. Placements withdrawn earlier keep their older time.
        db.prepare("UPDATE placements SET state = '1', modified = ?2 WHERE " + placementColumn +
                       " = ?1 AND state = '0'",
                   id, modified)
            .run();
    }
    return changed;
}

}  // namespace

// The id in the passed row is not used; the database assigns one and it is returned.
std::int64_t SqlStore::addUserGroup(const UserGroupRow& group) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO user_groups(owner, name, position, is_default, state, modified) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
           group.owner, group.name, group.position, group.isDefault, group.state, group.modified)
        .run();
    // Fetched before any other insert can run in this method, since it refers to the latest one.
    std::int64_t id = db_.lastInsertId();
    write.done();
    return id;
}

// Changes name and position only; is_default stays as it was inserted. False means the owner has
// no live group with this id.
bool SqlStore::updateUserGroup(const std::string& owner, std::int64_t id, const std::string& name,
                               std::int64_t position, std::int64_t modified) {
    Write write(*this);
    db_.prepare(
           "UPDATE user_groups SET name = ?3, position = ?4, modified = ?5 "
           "WHERE owner = ?1 AND id = ?2 AND state = '0'",
           owner, id, name, position, modified)
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

bool SqlStore::removeUserGroup(const std::string& owner, std::int64_t id, std::int64_t modified) {
    Write write(*this);
    // Both updates of the helper run between the opening of the Write and done(), so the group and
    // its placements are changed as one unit of work.
    bool changed = removeWithPlacements(db_, "user_groups", "group_id", owner, id, modified);
    write.done();
    return changed;
}

// There is no state condition, so a removed group is returned too; a caller that wants live groups
// only has to look at state.
std::optional<UserGroupRow> SqlStore::userGroup(const std::string& owner, std::int64_t id) {
    auto statement = db_.prepare(
        std::string("SELECT ") + kGroupColumns + " FROM user_groups WHERE owner = ?1 AND id = ?2",
        owner, id);
    if (!statement.step()) return std::nullopt;
    return readUserGroup(statement);
}

// The bound is inclusive: since 1000 returns rows modified at 1000 and 1001 but not at 999. A
// change made in the same instant as the last fetch is therefore not lost, at the price of sending
// some rows twice. Removed groups are included with state '1'.
std::vector<UserGroupRow> SqlStore::userGroups(const std::string& owner, std::int64_t since) {
    auto statement = db_.prepare(std::string("SELECT ") + kGroupColumns +
                                     " FROM user_groups WHERE owner = ?1 AND modified >= ?2 "
                                     "ORDER BY position, id",
                                 owner, since);
    std::vector<UserGroupRow> groups;
    while (statement.step()) groups.push_back(readUserGroup(statement));
    return groups;
}

std::int64_t SqlStore::addContact(const ContactRow& contact) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO contacts(owner, staff_account, record, state, modified) "
           "VALUES(?1, ?2, ?3, ?4, ?5)",
           contact.owner, contact.staffAccount, contact.record, contact.state, contact.modified)
        .run();
    std::int64_t id = db_.lastInsertId();
    write.done();
    return id;
}

// Replaces the whole record text; staff_account is not changed here. A removed contact is not
// matched and so cannot be edited back to life.
bool SqlStore::updateContact(const std::string& owner, std::int64_t id, const std::string& record,
                             std::int64_t modified) {
    Write write(*this);
    db_.prepare(
           "UPDATE contacts SET record = ?3, modified = ?4 "
           "WHERE owner = ?1 AND id = ?2 AND state = '0'",
           owner, id, record, modified)
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

bool SqlStore::removeContact(const std::string& owner, std::int64_t id, std::int64_t modified) {
    Write write(*this);
    bool changed = removeWithPlacements(db_, "contacts", "contact_id", owner, id, modified);
    write.done();
    return changed;
}

// Finds removed contacts too, unlike friendEntry, which looks at live ones only.
std::optional<ContactRow> SqlStore::contact(const std::string& owner, std::int64_t id) {
    auto statement = db_.prepare(
        std::string("SELECT ") + kContactColumns + " FROM contacts WHERE owner = ?1 AND id = ?2",
        owner, id);
    if (!statement.step()) return std::nullopt;
    return readContact(statement);
}

// Should the owner hold several live contacts for the same staff account, the one with the lowest
// id is returned, because only the first row is read.
std::optional<ContactRow> SqlStore::friendEntry(const std::string& owner,
                                                const std::string& staffAccount) {
    auto statement = db_.prepare(
        std::string("SELECT ") + kContactColumns +
            " FROM contacts WHERE owner = ?1 AND staff_account = ?2 AND state = '0' ORDER BY id",
        owner, staffAccount);
    if (!statement.step()) return std::nullopt;
    return readContact(statement);
}

// Works like userGroups: inclusive bound, removed rows included.
std::vector<ContactRow> SqlStore::contacts(const std::string& owner, std::int64_t since) {
    auto statement = db_.prepare(std::string("SELECT ") + kContactColumns +
                                     " FROM contacts WHERE owner = ?1 AND modified >= ?2 "
                                     "ORDER BY id",
                                 owner, since);
    std::vector<ContactRow> contacts;
    while (statement.step()) contacts.push_back(readContact(statement));
    return contacts;
}

// The reverse lookup of friendEntry: whose live contacts name this account. DISTINCT lists an
// owner once even if several of their contacts do.
std::vector<std::string> SqlStore::ownersOfFriend(const std::string& account) {
    auto statement = db_.prepare(
        "SELECT DISTINCT owner FROM contacts WHERE staff_account = ?1 AND state = '0' "
        "ORDER BY owner",
        account);
    std::vector<std::string> owners;
    while (statement.step()) owners.push_back(statement.text(0));
    return owners;
}

void SqlStore::place(std::int64_t groupId, std::int64_t contactId, std::int64_t modified) {
    Write write(*this);
    // A pair has a single row, so placing a contact again after unplace revives the old row
    // instead of adding a second one. Placing a pair that is already live just renews modified.
    db_.prepare(
           "INSERT INTO placements(group_id, contact_id, state, modified) "
           "VALUES(?1, ?2, '0', ?3) "
           "ON CONFLICT(group_id, contact_id) DO UPDATE SET state = '0', modified = ?3",
           groupId, contactId, modified)
        .run();
    write.done();
}

// Returns false and leaves modified alone when the pair was never placed or is already withdrawn.
bool SqlStore::unplace(std::int64_t groupId, std::int64_t contactId, std::int64_t modified) {
    Write write(*this);
    db_.prepare(
           "UPDATE placements SET state = '1', modified = ?3 "
           "WHERE group_id = ?1 AND contact_id = ?2 AND state = '0'",
           groupId, contactId, modified)
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

// Live placements only, in contrast to placements, which also reports withdrawn ones.
std::vector<PlacementRow> SqlStore::placementsOf(std::int64_t contactId) {
    auto statement = db_.prepare(
        "SELECT group_id, contact_id, state, modified FROM placements "
        "WHERE contact_id = ?1 AND state = '0' ORDER BY group_id",
        contactId);
    std::vector<PlacementRow> rows;
    while (statement.step()) rows.push_back(readPlacement(statement));
    return rows;
}

std::vector<PlacementRow> SqlStore::placements(const std::string& owner, std::int64_t since) {
    // The join supplies the owner. It sets no condition on the group's state, so when a group is
    // removed its withdrawn placements are still reported.
    auto statement = db_.prepare(
        "SELECT p.group_id, p.contact_id, p.state, p.modified FROM placements p "
        "JOIN user_groups g ON g.id = p.group_id WHERE g.owner = ?1 AND p.modified >= ?2 "
        "ORDER BY p.group_id, p.contact_id",
        owner, since);
    std::vector<PlacementRow> rows;
    while (statement.step()) rows.push_back(readPlacement(statement));
    return rows;
}

}  // namespace imserver
