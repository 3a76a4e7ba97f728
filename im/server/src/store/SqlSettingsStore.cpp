/*
 * Keeps account settings, push registrations, performance reports and conferences. Settings and
 * registrations are upserts, so storing the same key again replaces the old value, while reports
 * are plain inserts that accumulate. A conference is split over conferences and
 * conference_attendees; putConference() rewrites both in one Write, and the listing and counting
 * methods find an account's conferences through the attendee rows.
 */
#include "store/SqlStore.h"

namespace imserver {

void SqlStore::putSetting(const std::string& account, const std::string& name,
                          const std::string& value) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO settings(account, name, value) VALUES(?1, ?2, ?3) "
           "ON CONFLICT(account, name) DO UPDATE SET value = ?3",
           account, name, value)
        .run();
    write.done();
}

std::optional<std::string> SqlStore::setting(const std::string& account, const std::string& name) {
    auto statement =
        db_.prepare("SELECT value FROM settings WHERE account = ?1 AND name = ?2", account, name);
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
}

// The key is account and device token together: a second device adds a row, a repeated token for
// the same account refreshes record and updated, and the same token under another account is a row
// of its own.
void SqlStore::putPushRegistration(const std::string& account, const std::string& deviceToken,
                                   const std::string& record, std::int64_t updated) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO push_registrations(account, device_token, record, updated) "
           "VALUES(?1, ?2, ?3, ?4) "
           "ON CONFLICT(account, device_token) DO UPDATE SET record = ?3, updated = ?4",
           account, deviceToken, record, updated)
        .run();
    write.done();
}

int SqlStore::pushRegistrationCount(const std::string& account) {
    auto statement =
        db_.prepare("SELECT COUNT(*) FROM push_registrations WHERE account = ?1", account);
    return statement.step() ? int(statement.int64(0)) : 0;
}

void SqlStore::addPerformanceReport(const std::string& sender, std::int32_t jsonType,
                                    const std::string& jsonBody, std::int64_t received) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO performance_reports(sender, json_type, json_body, received) "
           "VALUES(?1, ?2, ?3, ?4)",
           sender, jsonType, jsonBody, received)
        .run();
    write.done();
}

int SqlStore::performanceReportCount(const std::string& sender) {
    auto statement =
        db_.prepare("SELECT COUNT(*) FROM performance_reports WHERE sender = ?1", sender);
    return statement.step() ? int(statement.int64(0)) : 0;
}

// The attendee list passed in replaces the stored one completely. With A and B stored and B and C
// passed, A loses the conference and C gains it; an empty list leaves the conference stored but in
// nobody's listing.
void SqlStore::putConference(const ConferenceRow& conference,
                             const std::vector<std::string>& attendees) {
    Write write(*this);
    db_.prepare(
           "INSERT INTO conferences(id, record, start_time) VALUES(?1, ?2, ?3) "
           "ON CONFLICT(id) DO UPDATE SET record = ?2, start_time = ?3",
           conference.id, conference.record, conference.startTime)
        .run();
    // Has to precede the inserts, or accounts no longer invited would keep their rows. The shared
    // transaction brings the old list back if a later insert fails.
    db_.prepare("DELETE FROM conference_attendees WHERE conference_id = ?1", conference.id).run();
    for (const std::string& account : attendees) {
        // An account named twice in attendees is stored once, which keeps conferenceCount() from
        // counting it double.
        db_.prepare(
               "INSERT INTO conference_attendees(conference_id, account) VALUES(?1, ?2) "
               "ON CONFLICT DO NOTHING",
               conference.id, account)
            .run();
    }
    write.done();
}

// Sorting by id after start_time gives conferences with equal start times a fixed order, so that
// OFFSET pages neither repeat nor skip them. Note that count is bound before offset.
std::vector<ConferenceRow> SqlStore::conferencesOf(const std::string& account, int offset,
                                                   int count) {
    auto statement = db_.prepare(
        "SELECT c.id, c.record, c.start_time FROM conferences c "
        "JOIN conference_attendees a ON a.conference_id = c.id WHERE a.account = ?1 "
        "ORDER BY c.start_time, c.id LIMIT ?2 OFFSET ?3",
        account, count, offset);
    std::vector<ConferenceRow> rows;
    // The row is filled by position, so the SELECT's column order has to match the fields of
    // ConferenceRow.
    while (statement.step())
        rows.push_back({statement.text(0), statement.text(1), statement.text(2)});
    return rows;
}

// Counts the same attendee rows that conferencesOf() joins on, giving the total for its pages.
int SqlStore::conferenceCount(const std::string& account) {
    auto statement =
        db_.prepare("SELECT COUNT(*) FROM conference_attendees WHERE account = ?1", account);
    return statement.step() ? int(statement.int64(0)) : 0;
}

std::vector<std::string> SqlStore::conferenceAttendees(const std::string& id) {
    auto statement = db_.prepare(
        "SELECT account FROM conference_attendees WHERE conference_id = ?1 ORDER BY account", id);
    std::vector<std::string> accounts;
    while (statement.step()) accounts.push_back(statement.text(0));
    return accounts;
}

}  // namespace imserver
