// Loads a seed file into the store: departments, users with their password
// hashes, and conferences. The file is JSON:
//
//   {"departments": [{"dept_id": 1, "parent_dept_id": 0, "dept_level": 1,
//                     "dept_name": "...", "full_dept_name": "..."}],
//    "users": [{<UserInfo members: "staff_id", "account", "name", "dept_id", ...>,
//               "password_hash": "pbkdf2-sha256$..."  or  "password": "..."}],
//    "conferences": [{<ConferenceInfo members without "attendees">,
//                     "attendee_accounts": ["alice", "bob"]}]}
//
// A plain "password" is hashed on load and never stored; shipped seed files
// carry only "password_hash" (made with imserver --hash-password). Users that
// already exist (by account or staff id) are left as they are, so a seed can
// be loaded at every start; departments and conferences are replaced.
#pragma once

#include <string>

#include "imserver/store/Store.h"

namespace imserver {

struct SeedSummary {
    int departments = 0;
    int users = 0;      // added
    int usersKept = 0;  // already there, left unchanged
    int conferences = 0;
};

// Throws std::runtime_error naming the problem; nothing is stored then.
SeedSummary loadSeedText(Store& store, const std::string& text, int pbkdf2Iterations);
SeedSummary loadSeedFile(Store& store, const std::string& path, int pbkdf2Iterations);

}  // namespace imserver
