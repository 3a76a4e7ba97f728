/*
 * Fills a Store from a JSON seed holding departments, users and conferences, and returns counts of
 * what was loaded. The file entry point reads the whole file into memory and passes it to the text
 * one, which parses it and runs the three list loaders inside one store.atomically call.
 * Departments go first because users look up their department's names in the store. One summary is
 * passed through the loaders, and the first unusable entry throws and ends the load.
 */
#include "imserver/SeedLoader.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ctk/json.h"
#include "immessage/ChatRecords.h"
#include "immessage/Fields.h"
#include "immessage/PersonRecords.h"
#include "immessage/Users.h"
#include "imserver/PasswordHasher.h"
#include "imserver/TimeText.h"

namespace imserver {

namespace {

using ctk::json::JsonUnit;

// Gives an empty string when the unit yields no string value, so callers test for a missing field
// and an empty one in the same way.
std::string textOf(const JsonUnit& unit) {
    ctk::json::JsonString text = unit.stringValue();
    return text ? text.getValue() : std::string();
}

template <class Record>
std::string recordText(const Record& record) {
    JsonUnit out;
    immessage::fields::writeObject(record, out);
    return out.toString(false, true, 0);
}

void loadDepartments(Store& store, const JsonUnit& list, SeedSummary& summary) {
    ctk::json::JsonArray depts = list.arrayValue();
    // A list that yields no array makes depts false, so the loop loads nothing and raises no
    // error.
    for (std::size_t i = 0; depts && i < depts.size(); ++i) {
        immessage::DeptInfo dept;
        immessage::fields::readObject(dept, depts.at(i));
        if (dept.deptID_ == 0 || dept.deptName_.empty()) {
            // The index counts from zero: a fault in the third entry is reported as department 2.
            throw std::runtime_error("department " + std::to_string(i) +
                                     " needs dept_id and dept_name");
        }
        store.putDepartment({dept.deptID_, dept.parentDeptID_, dept.deptLevel_, dept.deptName_,
                             dept.fullDeptName_.empty() ? dept.deptName_ : dept.fullDeptName_});
        ++summary.departments;
    }
}

void loadUsers(Store& store, const JsonUnit& list, int iterations, SeedSummary& summary) {
    ctk::json::JsonArray users = list.arrayValue();
    for (std::size_t i = 0; users && i < users.size(); ++i) {
        JsonUnit entry = users.at(i);
        immessage::UserInfo info;
        immessage::fields::readObject(info, entry);
        if (info.staffID_ <= 0 || info.account_.empty()) {
            throw std::runtime_error("user " + std::to_string(i) + " needs staff_id and account");
        }
        // A user already in the store keeps its record and password: loading
        // the seed again must not undo what users changed since.
        if (store.userByAccount(info.account_) || store.userByStaffId(info.staffID_)) {
            ++summary.usersKept;
            continue;
        }
        // A given password_hash wins over password; the iteration count matters only when a plain
        // password is hashed here.
        std::string hash = textOf(entry["password_hash"]);
        if (hash.empty()) {
            std::string password = textOf(entry["password"]);
            if (password.empty()) {
                throw std::runtime_error("user " + info.account_ +
                                         " needs password_hash or password");
            }
            hash = hashPassword(password, iterations);
        } else if (!looksLikePasswordHash(hash)) {
            throw std::runtime_error("user " + info.account_ + " has a malformed password_hash");
        }
        // Text that does not start with a number leaves deptId at 0, and trailing characters are
        // ignored: "12x" gives 12.
        std::int64_t deptId = 0;
        std::from_chars(info.deptID_.data(), info.deptID_.data() + info.deptID_.size(), deptId);
        if (auto dept = store.department(deptId)) {
            // Only names the seed left empty are filled in, before recordText serializes the
            // record, so the stored text includes them.
            if (info.deptNameEn_.empty()) info.deptNameEn_ = dept->name;
            if (info.deptNameCn_.empty()) info.deptNameCn_ = dept->fullName;
        }
        std::int64_t now = nowMs();
        if (info.modifyTime_.empty()) info.modifyTime_ = formatTimeStamp(now);
        store.putUser({info.staffID_, info.account_, info.name_, deptId, recordText(info), now},
                      hash);
        ++summary.users;
    }
}

void loadConferences(Store& store, const JsonUnit& list, SeedSummary& summary) {
    ctk::json::JsonArray conferences = list.arrayValue();
    for (std::size_t i = 0; conferences && i < conferences.size(); ++i) {
        JsonUnit entry = conferences.at(i);
        immessage::ConferenceInfo info;
        immessage::fields::readObject(info, entry);
        // Attendees are passed to putConference as a separate list of accounts, so any read into
        // the record are dropped before it is serialized.
        info.attendees_.clear();
        if (info.id_.empty())
            throw std::runtime_error("conference " + std::to_string(i) + " needs id");
        std::vector<std::string> attendees;
        ctk::json::JsonArray accounts = entry["attendee_accounts"].arrayValue();
        for (std::size_t a = 0; accounts && a < accounts.size(); ++a) {
            std::string account = textOf(accounts.at(a));
            if (!account.empty()) attendees.push_back(account);
        }
        store.putConference({info.id_, recordText(info), info.startTime_}, attendees);
        ++summary.conferences;
    }
}

}  // namespace

SeedSummary loadSeedText(Store& store, const std::string& text, int pbkdf2Iterations) {
    SeedSummary summary;
    try {
        ctk::json::JsonInputStream input(text.c_str(), text.size());
        const JsonUnit& root = input.unit();
        if (!root.isObject()) throw std::runtime_error("the seed must be a JSON object");
        // Errors thrown by the loaders are not JSON exceptions, so they pass the handler below
        // with their own text.
        store.atomically([&] {
            loadDepartments(store, root["departments"], summary);
            loadUsers(store, root["users"], pbkdf2Iterations, summary);
            loadConferences(store, root["conferences"], summary);
        });
    } catch (const ctk::json::Exception& error) {
        throw std::runtime_error("seed is not valid JSON: " + error.msg);
    }
    return summary;
}

SeedSummary loadSeedFile(Store& store, const std::string& path, int pbkdf2Iterations) {
    // Binary mode hands the parser the file's bytes without line-end translation.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read seed file " + path);
    std::stringstream text;
    text << file.rdbuf();
    return loadSeedText(store, text.str(), pbkdf2Iterations);
}

}  // namespace imserver
