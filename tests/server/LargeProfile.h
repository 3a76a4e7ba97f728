// A contact list as large as a big company's: an account with many friend
// entries (each a staff user with a full record) and many fixed groups,
// written straight into a server's store. Used by the tests and the
// benchmark of large answers.
#pragma once

#include <string>

#include "immessage/Users.h"
#include "imserver/store/Store.h"

namespace imserver::test {

struct LargeProfile {
    int users = 20000;  // staff users, each behind one friend entry
    int contacts = 20000;
    int groups = 500;  // fixed groups owned by the account
};

// The record of staff user i and of contact i, as stored.
immessage::UserInfo largeProfileUser(int i);
immessage::ContactInfo largeProfileContact(int i);

// Adds the profile's users, contacts (the first `users` of them friend
// entries of those users) and groups for owner, in one transaction.
void seedLargeProfile(Store& store, const std::string& owner, const LargeProfile& profile);

}  // namespace imserver::test
