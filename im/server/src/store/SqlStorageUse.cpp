// What an account keeps in the store beyond its chat messages, for the
// storage quota: one statement summing each kind's items (their texts'
// bytes plus kStoredItemOverhead each), every part of it on an index.
#include <string>

#include "store/SqlStore.h"

namespace imserver {

namespace {

// The statement with each "BYTES(x)" written as the engine counts bytes.
std::string storageUseStatement(sql::Dialect dialect) {
    const std::string overhead = std::to_string(kStoredItemOverhead);
    // SUM over no rows gives NULL, and one NULL term would make the whole total NULL, so each SUM
    // is wrapped in COALESCE; COUNT(*) gives 0 by itself. Within a row, one NULL column makes that
    // row's sum NULL, and SUM then skips the row, overhead included. Placements and group phones
    // are charged to the owner of their group, found by the join.
    std::string text = R"sql(SELECT
 (SELECT COALESCE(SUM(BYTES(content) + BYTES(receivers) + BYTES(client_msg_id) + BYTES(bind_no)
                      + BYTES(send_time) + OVERHEAD), 0) FROM sms WHERE origin = ?1)
 + (SELECT COALESCE(SUM(BYTES(json_body) + OVERHEAD), 0)
    FROM performance_reports WHERE sender = ?1)
 + (SELECT COALESCE(SUM(BYTES(device_token) + BYTES(record) + OVERHEAD), 0)
    FROM push_registrations WHERE account = ?1)
 + (SELECT COALESCE(SUM(BYTES(name) + BYTES(url) + BYTES(pre_id) + OVERHEAD), 0)
    FROM group_files WHERE uploader = ?1)
 + (SELECT COALESCE(SUM(BYTES(data) + BYTES(image_id) + OVERHEAD), 0)
    FROM images WHERE account = ?1)
 + (SELECT COALESCE(SUM(BYTES(record) + OVERHEAD), 0) FROM contacts WHERE owner = ?1)
 + (SELECT COUNT(*) * OVERHEAD FROM placements p JOIN user_groups g ON g.id = p.group_id
    WHERE g.owner = ?1)
 + (SELECT COALESCE(SUM(BYTES(name) + OVERHEAD), 0) FROM user_groups WHERE owner = ?1)
 + (SELECT COALESCE(SUM(BYTES(name) + BYTES(manifesto) + BYTES(description) + BYTES(space_id)
                        + BYTES(space_name) + OVERHEAD), 0)
    FROM im_groups WHERE owner = ?1)
 + (SELECT COALESCE(SUM(BYTES(p.phone) + OVERHEAD), 0)
    FROM group_phones p JOIN im_groups g ON g.id = p.group_id WHERE g.owner = ?1)
 + (SELECT COALESCE(SUM(BYTES(nick_name)), 0) FROM group_members WHERE account = ?1)
 + (SELECT COALESCE(SUM(BYTES(conversation) + OVERHEAD), 0)
    FROM conversations WHERE account = ?1)
 + (SELECT COALESCE(SUM(BYTES(name) + BYTES(value) + OVERHEAD), 0)
    FROM settings WHERE account = ?1)
 + (SELECT COALESCE(SUM(BYTES(record)), 0) FROM users WHERE account = ?1))sql";
    // SQLite's LENGTH counts characters in a text, so "é" in UTF-8 would count 1 instead of 2; as
    // a BLOB it is counted in bytes.
    const std::string open = dialect == sql::Dialect::Sqlite ? "LENGTH(CAST(" : "OCTET_LENGTH(";
    const std::string close = dialect == sql::Dialect::Sqlite ? " AS BLOB))" : ")";
    std::string out;
    // Each branch moves the position by what it consumed. Both words are matched anywhere in the
    // text, so no table or column name may contain them.
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 6, "BYTES(") == 0) {
            // The first closing parenthesis ends the argument, so it must be a plain column:
            // BYTES(p.phone) becomes OCTET_LENGTH(p.phone) on PostgreSQL, but a nested call would
            // be cut short.
            std::size_t end = text.find(')', at);
            out += open + text.substr(at + 6, end - at - 6) + close;
            at = end + 1;
        } else if (text.compare(at, 8, "OVERHEAD") == 0) {
            out += overhead;
            at += 8;
        } else {
            out += text[at++];
        }
    }
    return out;
}

}  // namespace

std::int64_t SqlStore::itemBytesStoredBy(const std::string& account) {
    // Both texts are built once, at the first call, and shared by all stores, whichever dialect
    // each uses.
    static const std::string sqlite = storageUseStatement(sql::Dialect::Sqlite);
    static const std::string postgresql = storageUseStatement(sql::Dialect::Postgresql);
    // The account is bound once, as every part refers to the same ?1.
    auto statement =
        db_.prepare(db_.dialect() == sql::Dialect::Sqlite ? sqlite : postgresql, account);
    return statement.step() ? statement.int64(0) : 0;
}

}  // namespace imserver
