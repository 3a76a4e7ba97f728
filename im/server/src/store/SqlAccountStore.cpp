/*
 * Keeps users, departments and images in the main database through prepared statements whose
 * values are bound as parameters. Changes run inside a Write that is ended by done(), while reads
 * go straight to the database, except that userByAccount() may answer from a short-lived cache
 * during a batch. Deleting a user also reaches into contacts, groups, settings and chats, so it
 * depends on the order of its statements and on the totals that the message code holds back.
 */
#include "store/SqlStore.h"

#include "store/ChatTables.h"

namespace imserver {

namespace {

// readUser() takes these columns by position, so a change of their order or number must be made in
// both places. The password hash is left out on purpose of every row read this way; passwordHash()
// fetches it alone.
constexpr const char* kUserColumns = "staff_id, account, name, dept_id, record, modified, disabled";

UserRow readUser(const sql::Statement& row) {
    UserRow user;
    user.staffId = row.int64(0);
    user.account = row.text(1);
    user.name = row.text(2);
    user.deptId = row.int64(3);
    user.record = row.text(4);
    user.modified = row.int64(5);
    user.disabled = row.int64(6) != 0;
    return user;
}

std::vector<UserRow> readUsers(sql::Statement& statement) {
    std::vector<UserRow> users;
    while (statement.step()) users.push_back(readUser(statement));
    return users;
}

DepartmentRow readDepartment(const sql::Statement& row) {
    return DepartmentRow{row.int64(0), row.int64(1), row.int64(2), row.text(3), row.text(4)};
}

// Matches a user by account, name or anything in the record.
constexpr const char* kUserMatch =
    "(account LIKE ?1 ESCAPE '\\' OR name LIKE ?1 ESCAPE '\\' OR record LIKE ?1 ESCAPE '\\')";

// Matches a user by account or name only.
constexpr const char* kNameMatch = "(account LIKE ?1 ESCAPE '\\' OR name LIKE ?1 ESCAPE '\\')";

}  // namespace

// Inserts the user or, when the staff_id is known, overwrites its row. An empty passwordHash keeps
// the stored hash of an existing user, so a profile can be changed without knowing the password;
// for a new user the empty text itself is stored. The disabled flag is not in the statement, so an
// update leaves a disabled user disabled.
void SqlStore::putUser(const UserRow& user, const std::string& passwordHash) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO users(staff_id, account, name, dept_id, record, password_hash, modified) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
           "ON CONFLICT(staff_id) DO UPDATE SET account = ?2, name = ?3, dept_id = ?4, "
           "record = ?5, modified = ?7, "
           "password_hash = CASE WHEN ?6 = '' THEN users.password_hash ELSE ?6 END",
           user.staffId, user.account, user.name, user.deptId, user.record, passwordHash,
           user.modified)
        .run();
    write.done();
}

// Outside a batch this reads the database each time. In a batch, an answer younger than one second
// is reused: one read at 10.0 s still serves a call at 10.9 s, but a call at 11.0 s queries again.
// A caller that needs the present state of the disabled flag must use userDisabledNow().
std::optional<UserRow> SqlStore::userByAccount(const std::string& account) {
    constexpr std::chrono::seconds kUserKept{1};
    auto now = std::chrono::steady_clock::now();
    if (batching_) {
        auto read = usersRead_.find(account);
        if (read != usersRead_.end() && now - read->second.at < kUserKept) return read->second.row;
    }
    auto statement = db_.prepare(
        std::string("SELECT ") + kUserColumns + " FROM users WHERE account = ?1", account);
    std::optional<UserRow> user;
    if (statement.step()) user = readUser(statement);
    if (batching_) {
        // A bound on what is kept: the accounts of about a second of chats.
        if (usersRead_.size() >= 65536) usersRead_.clear();
        // An account that was not found is kept as well, as an empty optional, so repeated lookups
        // of an unknown name cost one query. The time was taken before the query, so the row is
        // never counted as fresher than it is.
        usersRead_[account] = UserRead{user, now};
    }
    return user;
}

std::optional<UserRow> SqlStore::userByStaffId(std::int64_t staffId) {
    auto statement = db_.prepare(
        std::string("SELECT ") + kUserColumns + " FROM users WHERE staff_id = ?1", staffId);
    if (!statement.step()) return std::nullopt;
    return readUser(statement);
}

// An unknown account and one with an empty hash both give an empty string, so the result alone
// cannot tell whether the account exists.
std::string SqlStore::passwordHash(const std::string& account) {
    auto statement = db_.prepare("SELECT password_hash FROM users WHERE account = ?1", account);
    return statement.step() ? statement.text(0) : std::string();
}

bool SqlStore::updateUserRecord(const std::string& account, const std::string& name,
                                const std::string& record, std::int64_t modified) {
    Write write(*this);
    db_.prepare("UPDATE users SET name = ?2, record = ?3, modified = ?4 WHERE account = ?1",
                account, name, record, modified)
        .run();
    // Read before done(), while the UPDATE is still the last statement run. It counts the rows
    // matched, so writing the values already stored also gives true, and false means there is no
    // such account.
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

std::vector<UserRow> SqlStore::searchUsers(const std::string& key, int limit) {
    auto statement = db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE " +
                                     kUserMatch + " ORDER BY staff_id LIMIT ?2",
                                 containsPattern(key), limit);
    return readUsers(statement);
}

// Gives one page of the address book. A deptId of 0 switches the department filter off; any other
// value matches users directly in that department, not those in departments below it. With offset
// 20 and count 20 the page holds matches 21 to 40.
std::vector<UserRow> SqlStore::addressBook(std::int64_t deptId, const std::string& key,
                                           bool byAccount, bool descending, int offset, int count) {
    // The order is one of four fixed texts, never built from input.
    std::string order = byAccount ? "account" : "name";
    order += descending ? " DESC" : " ASC";
    // Many users can share a name, so staff_id settles ties. Without it the order among them could
    // differ between two queries, and a user could appear on two pages or on none.
    auto statement =
        db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE (?2 = 0 OR " +
                        "dept_id = ?2) AND " + kUserMatch + " ORDER BY " + order +
                        ", staff_id LIMIT ?3 OFFSET ?4",
                    containsPattern(key), deptId, count, offset);
    return readUsers(statement);
}

// Counts what addressBook() pages through. Its condition must stay the same as there, or the
// number of pages no longer fits the rows.
int SqlStore::addressBookSize(std::int64_t deptId, const std::string& key) {
    auto statement = db_.prepare(
        std::string("SELECT COUNT(*) FROM users WHERE (?2 = 0 OR dept_id = ?2) AND ") + kUserMatch,
        containsPattern(key), deptId);
    return statement.step() ? int(statement.int64(0)) : 0;
}

std::vector<UserRow> SqlStore::allUsers() {
    auto statement =
        db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users ORDER BY staff_id");
    return readUsers(statement);
}

// Narrower than searchUsers(): text that occurs only in the record does not match.
// usersNamedCount() uses the same condition and gives the total for these pages.
std::vector<UserRow> SqlStore::usersNamed(const std::string& key, int offset, int count) {
    auto statement = db_.prepare(std::string("SELECT ") + kUserColumns + " FROM users WHERE " +
                                     kNameMatch + " ORDER BY account LIMIT ?2 OFFSET ?3",
                                 containsPattern(key), count, offset);
    return readUsers(statement);
}

int SqlStore::usersNamedCount(const std::string& key) {
    auto statement = db_.prepare(std::string("SELECT COUNT(*) FROM users WHERE ") + kNameMatch,
                                 containsPattern(key));
    return statement.step() ? int(statement.int64(0)) : 0;
}

bool SqlStore::setUserDisabled(const std::string& account, bool disabled) {
    Write write(*this);
    db_.prepare("UPDATE users SET disabled = ?2 WHERE account = ?1", account,
                std::int64_t(disabled ? 1 : 0))
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

// Goes past the cache of userByAccount(), so a user disabled a moment ago is seen as such even
// within a batch. An unknown account gives false, the same as an enabled one.
bool SqlStore::userDisabledNow(const std::string& account) {
    auto statement = db_.prepare("SELECT disabled FROM users WHERE account = ?1", account);
    return statement.step() && statement.int64(0) != 0;
}

// Unlike putUser(), this stores an empty hash as it is given instead of keeping the old one.
bool SqlStore::setPasswordHash(const std::string& account, const std::string& passwordHash) {
    Write write(*this);
    db_.prepare("UPDATE users SET password_hash = ?2 WHERE account = ?1", account, passwordHash)
        .run();
    bool changed = db_.changes() > 0;
    write.done();
    return changed;
}

// Removes the user and what belongs to the account. The totals held back are written first because
// writing them is an upsert: done after the deletion, it would insert a row for an account that no
// longer exists.
bool SqlStore::deleteUser(const std::string& account) {
    writeTotals();  // before the account's rows go
    Write write(*this);
    db_.prepare("DELETE FROM users WHERE account = ?1", account).run();
    bool found = db_.changes() > 0;
    // For an unknown account nothing further is deleted, even if rows under that name remain in
    // other tables.
    if (found) {
        // Placements of its contacts, then the rest that is its alone.
        db_.prepare(
               "DELETE FROM placements WHERE contact_id IN "
               "(SELECT id FROM contacts WHERE owner = ?1)",
               account)
            .run();
        // The contacts may go only after the placements, which are found through them; in the
        // other order the subquery would be empty and the placements would stay. Groups the
        // account owns are not in this list; groupsOwnedBy() counts them.
        for (const char* statement : {
                 "DELETE FROM contacts WHERE owner = ?1",
                 "DELETE FROM user_groups WHERE owner = ?1",
                 "DELETE FROM settings WHERE account = ?1",
                 "DELETE FROM push_registrations WHERE account = ?1",
                 "DELETE FROM conversations WHERE account = ?1",
                 "DELETE FROM group_members WHERE account = ?1",
                 "DELETE FROM group_requests WHERE account = ?1",
                 "DELETE FROM images WHERE account = ?1",
             }) {
            db_.prepare(statement, account).run();
        }
        if (shards_) {
            shards_->forgetAccount(account);
        } else {
            chat::forgetAccount(db_, account);
        }
    }
    write.done();
    return found;
}

int SqlStore::groupsOwnedBy(const std::string& account) {
    auto statement = db_.prepare("SELECT COUNT(*) FROM im_groups WHERE owner = ?1", account);
    return statement.step() ? int(statement.int64(0)) : 0;
}

void SqlStore::putDepartment(const DepartmentRow& dept) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO departments(id, parent_id, level, name, full_name) "
           "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET parent_id = ?2, "
           "level = ?3, name = ?4, full_name = ?5",
           dept.id, dept.parentId, dept.level, dept.name, dept.fullName)
        .run();
    write.done();
}

// The second condition leaves out a department that is its own parent. If department 1 has
// parent_id 1, asking for the children of 1 does not return 1 again, so a walk down the tree does
// not circle there.
std::vector<DepartmentRow> SqlStore::childDepartments(std::int64_t parentId) {
    auto statement = db_.prepare(
        "SELECT id, parent_id, level, name, full_name FROM departments WHERE parent_id = ?1 "
        "AND id <> ?1 ORDER BY id",
        parentId);
    std::vector<DepartmentRow> depts;
    while (statement.step()) depts.push_back(readDepartment(statement));
    return depts;
}

std::optional<DepartmentRow> SqlStore::department(std::int64_t id) {
    auto statement = db_.prepare(
        "SELECT id, parent_id, level, name, full_name FROM departments WHERE id = ?1", id);
    if (!statement.step()) return std::nullopt;
    return readDepartment(statement);
}

std::vector<DepartmentRow> SqlStore::allDepartments() {
    auto statement =
        db_.prepare("SELECT id, parent_id, level, name, full_name FROM departments ORDER BY id");
    std::vector<DepartmentRow> depts;
    while (statement.step()) depts.push_back(readDepartment(statement));
    return depts;
}

// Removes only the department's own row. Departments below it and users in it keep the id they
// refer to.
bool SqlStore::deleteDepartment(std::int64_t id) {
    Write write(*this);
    db_.prepare("DELETE FROM departments WHERE id = ?1", id).run();
    bool found = db_.changes() > 0;
    write.done();
    return found;
}

void SqlStore::putImage(const std::string& account, const ImageRow& image) {
    Write write(*this);
    auto statement = db_.prepare(
        "INSERT INTO images(image_id, account, time_stamp, data) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT(image_id) DO UPDATE SET account = ?2, time_stamp = ?3, data = ?4",
        image.imageId, account, image.timeStamp);
    // prepare() bound the first three parameters; the data follows separately so that it is stored
    // as binary and not as text.
    statement.bindBlob(4, image.data);
    statement.run();
    write.done();
}

std::optional<ImageRow> SqlStore::imageById(const std::string& imageId) {
    auto statement =
        db_.prepare("SELECT image_id, time_stamp, data FROM images WHERE image_id = ?1", imageId);
    if (!statement.step()) return std::nullopt;
    return ImageRow{statement.text(0), statement.text(1), statement.blob(2)};
}

}  // namespace imserver
