#include "store/Schema.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "imserver/store/ChatShardLayout.h"
#include "store/ChatShards.h"
#include "store/PgDialect.h"

namespace imserver {

namespace {

// Any fixed number: the key of the advisory lock migrations hold.
constexpr std::int64_t kMigrationLock = 0x696d736572766572;

// Migration i takes the schema from version i to version i + 1. Append only.
// The text is SQLite's; PostgreSQL runs it rewritten by toPostgresqlSchema.
// sqliteOnly carries data moves that only an existing SQLite database needs
// (a PostgreSQL database is always created at the version that added it);
// a move that both need but say differently has postgresqlOnly beside it.
// Both run after sql; sql may be null where one engine alone changes.
struct Migration {
    const char* sql;
    const char* sqliteOnly = nullptr;
    const char* postgresqlOnly = nullptr;
};

const Migration kMigrations[] = {
    {R"sql(
CREATE TABLE departments(
    id INTEGER PRIMARY KEY,
    parent_id INTEGER NOT NULL DEFAULT 0,
    level INTEGER NOT NULL DEFAULT 0,
    name TEXT NOT NULL,
    full_name TEXT NOT NULL);
CREATE INDEX departments_parent ON departments(parent_id);

CREATE TABLE users(
    staff_id INTEGER PRIMARY KEY,
    account TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL DEFAULT '',
    dept_id INTEGER NOT NULL DEFAULT 0,
    record TEXT NOT NULL,
    password_hash TEXT NOT NULL DEFAULT '',
    modified INTEGER NOT NULL);
CREATE INDEX users_dept ON users(dept_id);

CREATE TABLE images(
    image_id TEXT PRIMARY KEY,
    account TEXT NOT NULL,
    time_stamp TEXT NOT NULL,
    data BLOB NOT NULL);

CREATE TABLE user_groups(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    owner TEXT NOT NULL,
    name TEXT NOT NULL,
    position INTEGER NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    state TEXT NOT NULL DEFAULT '0',
    modified INTEGER NOT NULL);
CREATE INDEX user_groups_owner ON user_groups(owner);

CREATE TABLE contacts(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    owner TEXT NOT NULL,
    staff_account TEXT NOT NULL DEFAULT '',
    record TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT '0',
    modified INTEGER NOT NULL);
CREATE INDEX contacts_owner ON contacts(owner);
CREATE INDEX contacts_staff ON contacts(staff_account);

CREATE TABLE placements(
    group_id INTEGER NOT NULL,
    contact_id INTEGER NOT NULL,
    state TEXT NOT NULL DEFAULT '0',
    modified INTEGER NOT NULL,
    PRIMARY KEY(group_id, contact_id));
CREATE INDEX placements_contact ON placements(contact_id);

CREATE TABLE messages(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    chat_type INTEGER NOT NULL,
    origin TEXT NOT NULL,
    target TEXT NOT NULL,
    group_id TEXT NOT NULL,
    utc INTEGER NOT NULL,
    record TEXT NOT NULL,
    withdrawn INTEGER NOT NULL DEFAULT 0);

CREATE TABLE mailbox(
    account TEXT NOT NULL,
    message_id INTEGER NOT NULL REFERENCES messages(id),
    conversation TEXT NOT NULL,
    conversation_type INTEGER NOT NULL,
    delivered INTEGER NOT NULL,
    is_read INTEGER NOT NULL,
    hidden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, message_id));
CREATE INDEX mailbox_conversation ON mailbox(account, conversation, message_id);
CREATE INDEX mailbox_pending ON mailbox(account, delivered);

CREATE TABLE conversations(
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    type INTEGER NOT NULL,
    top_time INTEGER NOT NULL DEFAULT 0,
    top_state INTEGER NOT NULL DEFAULT 0,
    deleted_up_to INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, conversation));

CREATE TABLE sms(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    origin TEXT NOT NULL,
    client_msg_id TEXT NOT NULL,
    bind_no TEXT NOT NULL,
    receivers TEXT NOT NULL,
    content TEXT NOT NULL,
    send_time TEXT NOT NULL,
    need_receipt INTEGER NOT NULL);

CREATE TABLE im_groups(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind INTEGER NOT NULL,
    name TEXT NOT NULL,
    owner TEXT NOT NULL,
    capacity INTEGER NOT NULL,
    manifesto TEXT NOT NULL,
    description TEXT NOT NULL,
    join_flag INTEGER NOT NULL DEFAULT 0,
    msg_policy INTEGER NOT NULL DEFAULT 0,
    group_type INTEGER NOT NULL DEFAULT 0,
    policy INTEGER NOT NULL DEFAULT 0,
    cross_corp INTEGER NOT NULL DEFAULT 0,
    initial_name INTEGER NOT NULL DEFAULT 1,
    space_id TEXT NOT NULL DEFAULT '',
    space_name TEXT NOT NULL DEFAULT '',
    modified INTEGER NOT NULL);

CREATE TABLE group_members(
    group_id INTEGER NOT NULL REFERENCES im_groups(id) ON DELETE CASCADE,
    account TEXT NOT NULL,
    role INTEGER NOT NULL,
    nick_name TEXT NOT NULL DEFAULT '',
    modified INTEGER NOT NULL,
    PRIMARY KEY(group_id, account));
CREATE INDEX group_members_account ON group_members(account);

CREATE TABLE group_phones(
    group_id INTEGER NOT NULL REFERENCES im_groups(id) ON DELETE CASCADE,
    phone TEXT NOT NULL,
    PRIMARY KEY(group_id, phone));

CREATE TABLE group_requests(
    group_id INTEGER NOT NULL REFERENCES im_groups(id) ON DELETE CASCADE,
    account TEXT NOT NULL,
    kind INTEGER NOT NULL,
    requested_by TEXT NOT NULL,
    PRIMARY KEY(group_id, account, kind));

CREATE TABLE group_files(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id INTEGER NOT NULL REFERENCES im_groups(id) ON DELETE CASCADE,
    pre_id TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    url TEXT NOT NULL DEFAULT '',
    uploader TEXT NOT NULL,
    upload_time TEXT NOT NULL DEFAULT '',
    uploaded INTEGER NOT NULL DEFAULT 0,
    pre_delete_id TEXT NOT NULL DEFAULT '');

CREATE TABLE settings(
    account TEXT NOT NULL,
    name TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY(account, name));

CREATE TABLE push_registrations(
    account TEXT NOT NULL,
    device_token TEXT NOT NULL,
    record TEXT NOT NULL,
    updated INTEGER NOT NULL,
    PRIMARY KEY(account, device_token));

CREATE TABLE performance_reports(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sender TEXT NOT NULL,
    json_type INTEGER NOT NULL,
    json_body TEXT NOT NULL,
    received INTEGER NOT NULL);

CREATE TABLE conferences(
    id TEXT PRIMARY KEY,
    record TEXT NOT NULL,
    start_time TEXT NOT NULL);

CREATE TABLE conference_attendees(
    conference_id TEXT NOT NULL REFERENCES conferences(id) ON DELETE CASCADE,
    account TEXT NOT NULL,
    PRIMARY KEY(conference_id, account));
)sql"},
    // Group phones keep the order they were added in, in a column of their
    // own (SQLite's rowid has no counterpart elsewhere).
    {"ALTER TABLE group_phones ADD COLUMN seq INTEGER NOT NULL DEFAULT 0;",
     "UPDATE group_phones SET seq = rowid;"},
    // Flat history queries. A page walks one index in message order
    // (mailbox_visible: the conversation's visible rows by id, replacing
    // mailbox_conversation), pending deliveries likewise (mailbox_pending
    // now ends in the id); a withdrawal finds its parties by message id.
    // mailbox_conversations lists each account's conversations with the
    // number of its visible messages (neither hidden nor withdrawn), kept
    // by every write that changes it, so a page's total and the recent
    // list cost the same whatever the conversation's length.
    {R"sql(
CREATE INDEX mailbox_visible ON mailbox(account, conversation, hidden, message_id);
DROP INDEX mailbox_conversation;
DROP INDEX mailbox_pending;
CREATE INDEX mailbox_pending ON mailbox(account, delivered, message_id);
CREATE INDEX mailbox_message ON mailbox(message_id);

CREATE TABLE mailbox_conversations(
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, conversation));
INSERT INTO mailbox_conversations(account, conversation, visible)
    SELECT b.account, b.conversation,
           SUM(CASE WHEN b.hidden = 0 AND m.withdrawn = 0 THEN 1 ELSE 0 END)
    FROM mailbox b JOIN messages m ON m.id = b.message_id
    GROUP BY b.account, b.conversation;
)sql"},
    // The bytes of the records each account sent, per conversation of its
    // mailbox, kept beside the visible count: the storage quota's figure
    // without reading every message the account ever sent.
    {"ALTER TABLE mailbox_conversations ADD COLUMN sent_bytes INTEGER NOT NULL DEFAULT 0;",
     R"sql(
UPDATE mailbox_conversations SET sent_bytes = (
    SELECT COALESCE(SUM(LENGTH(CAST(m.record AS BLOB))), 0)
    FROM mailbox b JOIN messages m ON m.id = b.message_id
    WHERE b.account = mailbox_conversations.account
    AND b.conversation = mailbox_conversations.conversation AND m.origin = b.account);
)sql",
     R"sql(
UPDATE mailbox_conversations SET sent_bytes = (
    SELECT COALESCE(SUM(OCTET_LENGTH(m.record)), 0)
    FROM mailbox b JOIN messages m ON m.id = b.message_id
    WHERE b.account = mailbox_conversations.account
    AND b.conversation = mailbox_conversations.conversation AND m.origin = b.account);
)sql"},
    // Accounts an administrator disabled: they cannot log in.
    {"ALTER TABLE users ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;"},
    // The storage quota sums what each account keeps of every kind: these
    // find its items without reading the others' (SqlStorageUse.cpp).
    {R"sql(
CREATE INDEX sms_origin ON sms(origin);
CREATE INDEX performance_reports_sender ON performance_reports(sender);
CREATE INDEX group_files_uploader ON group_files(uploader);
CREATE INDEX images_account ON images(account);
CREATE INDEX im_groups_owner ON im_groups(owner);
)sql"},
    // Fewer pages written per stored chat (SQLite; PostgreSQL keeps its
    // tables). A mailbox row is kept in the order of its message (the
    // table's key begins with the message id, so new rows go to the end of
    // the table), which also finds a message's parties; only the pages of
    // mailbox_visible are spread over the accounts. A pending delivery has
    // an entry in mailbox_pending only while it is pending. Neither table
    // has a rowid of its own any more.
    {nullptr, R"sql(
CREATE TABLE mailbox_by_message(
    message_id INTEGER NOT NULL REFERENCES messages(id),
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    conversation_type INTEGER NOT NULL,
    delivered INTEGER NOT NULL,
    is_read INTEGER NOT NULL,
    hidden INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(message_id, account)) WITHOUT ROWID;
INSERT INTO mailbox_by_message
    SELECT message_id, account, conversation, conversation_type, delivered, is_read, hidden
    FROM mailbox ORDER BY message_id, account;
DROP TABLE mailbox;
ALTER TABLE mailbox_by_message RENAME TO mailbox;
CREATE INDEX mailbox_visible ON mailbox(account, conversation, hidden, message_id);
CREATE INDEX mailbox_pending ON mailbox(account, message_id) WHERE delivered = 0;

CREATE TABLE mailbox_conversations_keyed(
    account TEXT NOT NULL,
    conversation TEXT NOT NULL,
    visible INTEGER NOT NULL DEFAULT 0,
    sent_bytes INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY(account, conversation)) WITHOUT ROWID;
INSERT INTO mailbox_conversations_keyed
    SELECT account, conversation, visible, sent_bytes FROM mailbox_conversations;
DROP TABLE mailbox_conversations;
ALTER TABLE mailbox_conversations_keyed RENAME TO mailbox_conversations;
)sql"},
    // SQLite: the chats live in shard files of their own (ChatShards.h),
    // into which ChatShards::moveChatsOut has copied them before this step;
    // chat_shards says how many there are (kChatShardsOfNewDatabase) and
    // from which id on a message id names its shard (above every id given
    // so far).
    {nullptr, R"sql(
CREATE TABLE chat_shards(shards INTEGER NOT NULL, first_sharded_id INTEGER NOT NULL);
INSERT INTO chat_shards SELECT 4, ((MAX(
    COALESCE((SELECT MAX(id) FROM messages), 0),
    COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0)) >> 4) + 1) << 4;
DROP TABLE mailbox_conversations;
DROP TABLE mailbox;
DROP TABLE messages;
)sql"},
};
static_assert(kChatShardsOfNewDatabase == 4 && kChatShardBits == 4,
              "the migration to version 8 writes both");

static_assert(std::size(kMigrations) == kSchemaVersion);

// Where each engine keeps the version: SQLite in PRAGMA user_version,
// PostgreSQL in a one-row table.
int storedVersion(sql::Database& db) {
    if (db.dialect() == sql::Dialect::Sqlite) {
        auto statement = db.prepare("PRAGMA user_version");
        return statement.step() ? int(statement.int64(0)) : 0;
    }
    db.exec("CREATE TABLE IF NOT EXISTS schema_version(version BIGINT NOT NULL)");
    auto statement = db.prepare("SELECT MAX(version) FROM schema_version");
    return statement.step() && !statement.isNull(0) ? int(statement.int64(0)) : 0;
}

void storeVersion(sql::Database& db, int version) {
    if (db.dialect() == sql::Dialect::Sqlite) {
        // PRAGMA takes no bound values; the number is ours, not input.
        db.exec(("PRAGMA user_version = " + std::to_string(version)).c_str());
        return;
    }
    db.prepare("DELETE FROM schema_version").run();
    db.prepare("INSERT INTO schema_version(version) VALUES(?1)", version).run();
}

void apply(sql::Database& db, const Migration& migration) {
    if (db.dialect() == sql::Dialect::Sqlite) {
        if (migration.sql != nullptr) db.exec(migration.sql);
        if (migration.sqliteOnly != nullptr) db.exec(migration.sqliteOnly);
    } else {
        if (migration.sql != nullptr) db.exec(sql::toPostgresqlSchema(migration.sql).c_str());
        if (migration.postgresqlOnly != nullptr) db.exec(migration.postgresqlOnly);
    }
}

}  // namespace

int schemaVersion(sql::Database& db) {
    return storedVersion(db);
}

void migrateSchema(sql::Database& db, int upTo) {
    // One transaction for the whole way on PostgreSQL, where schema changes
    // are transactional and nodes starting together wait for each other on
    // an advisory lock; one per step on SQLite.
    bool whole = db.dialect() == sql::Dialect::Postgresql;
    std::optional<sql::Database::Transaction> all;
    if (whole) {
        all.emplace(db);
        db.prepare("SELECT pg_advisory_xact_lock(?1)", kMigrationLock).run();
    }
    int version = storedVersion(db);
    if (version > kSchemaVersion) {
        throw StoreError("database " + db.path() + " has schema version " +
                         std::to_string(version) + ", newer than this server's " +
                         std::to_string(kSchemaVersion));
    }
    for (; version < std::min(upTo, kSchemaVersion); ++version) {
        sql::Database::Transaction step(db);
        apply(db, kMigrations[version]);
        storeVersion(db, version + 1);
        step.commit();
    }
    if (all) all->commit();
}

}  // namespace imserver
