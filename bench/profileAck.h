// A large contact-list acknowledgement for benchmarks.
#pragma once

#include "immessage/Users.h"

namespace bench {

// A successful GetUserProfileAck with the given numbers of staff users,
// contacts and fixed groups, filled deterministically with texts of varied
// length (some with quotes, line breaks and non-ASCII bytes). The other lists
// stay empty.
immessage::GetUserProfileAck makeProfileAck(int users, int contacts, int groups);

}  // namespace bench
