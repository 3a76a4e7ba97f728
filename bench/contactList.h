// A contact-list-shaped JSON text for benchmarks.
#pragma once

#include <string>

namespace bench {

// {"user_list":[...]} with `users` records of 36 members each: strings of
// varied length (some with escapes and non-ASCII bytes), integers, 64-bit ids
// and decimals. Deterministic, about 690 bytes per record.
std::string makeContactList(int users);

}  // namespace bench
