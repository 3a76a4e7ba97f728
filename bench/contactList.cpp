// Generates the benchmark document.
#include "contactList.h"

#include <cstdint>

namespace bench {

namespace {

// Small deterministic generator (xorshift), so every run sees the same text.
struct Random {
    // Must start non-zero, because xorshift maps zero to zero and would then repeat it forever. A
    // new Random begins here for each document.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Uniform enough for test data, in 0 to n - 1. n must be positive: zero would divide by zero.
    int below(int n) { return int(next() % std::uint64_t(n)); }
};

// Appends minLength to maxLength letters, both ends included: 3 and 8 give 3 + below(6), so 3 to
// 8. One draw is spent on the length even when both are equal, so adding or removing a call
// changes all random values after it.
void word(std::string& out, Random& random, int minLength, int maxLength) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
    const int length = minLength + random.below(maxLength - minLength + 1);
    for (int i = 0; i < length; ++i) out += kLetters[random.below(26)];
}

// Writes one string member with its trailing comma, so another member has to follow. Nothing is
// escaped, which holds because word yields only a to z and the names are plain literals.
void text(std::string& out, const char* name, Random& random, int minLength, int maxLength) {
    out += '"';
    out += name;
    out += "\":\"";
    word(out, random, minLength, maxLength);
    out += "\",";
}

// Like text, leaves a trailing comma, but takes no draw itself.
void number(std::string& out, const char* name, std::uint64_t value) {
    out += '"';
    out += name;
    out += "\":";
    out += std::to_string(value);
    out += ',';
}

}  // namespace

std::string makeContactList(int users) {
    Random random;
    std::string out;
    // Slightly more than a record needs, so the string should not have to regrow while it is
    // filled.
    out.reserve(std::size_t(users) * 700 + 32);
    out += "{\"user_list\":[";
    for (int i = 0; i < users; ++i) {
        if (i != 0) out += ',';
        out += '{';
        // Consecutive, hence unique, and too large for 32 bits.
        number(out, "user_id", 100000000000ull + std::uint64_t(i));
        text(out, "user_account", random, 5, 10);
        text(out, "user_name", random, 3, 8);
        out += "\"nick_name\":\"\xe5\xbc\xa0\xe4\xb8\x89\",";  // non-ASCII bytes
        text(out, "email", random, 6, 12);
        text(out, "mobile", random, 11, 11);
        text(out, "phone", random, 7, 9);
        number(out, "gender", std::uint64_t(random.below(3)));
        number(out, "status", std::uint64_t(random.below(8)));
        text(out, "signature", random, 4, 10);
        out += "\"memo\":\"line one\\nline \\\"two\\\"\",";  // escapes
        number(out, "dept_id", std::uint64_t(random.below(5000)));
        text(out, "dept_name", random, 4, 10);
        text(out, "position", random, 3, 8);
        text(out, "address", random, 6, 12);
        text(out, "postcode", random, 6, 6);
        number(out, "birthday", 19700101 + std::uint64_t(random.below(400000)));
        number(out, "time_stamp", 20260101000000ull + std::uint64_t(random.below(1000000)));
        number(out, "head_id", std::uint64_t(random.below(100000)));
        text(out, "head_url", random, 8, 14);
        number(out, "region_id", std::uint64_t(random.below(300)));
        number(out, "order", std::uint64_t(random.below(1000)));
        number(out, "user_type", std::uint64_t(random.below(4)));
        number(out, "is_friend", std::uint64_t(random.below(2)));
        number(out, "group_id", 5000000000ull + std::uint64_t(random.below(100000)));
        text(out, "group_name", random, 3, 9);
        text(out, "home_page", random, 6, 10);
        text(out, "fax", random, 7, 9);
        text(out, "short_phone", random, 3, 6);
        // Written by hand as a decimal. The fraction starts at 10 so that it has two digits: draws
        // of 7 and 32 give 7.42.
        out += "\"score\":" + std::to_string(random.below(100)) + "." +
               std::to_string(10 + random.below(90)) + ",";
        number(out, "login_count", std::uint64_t(random.below(100000)));
        number(out, "online", std::uint64_t(random.below(2)));
        text(out, "client_type", random, 2, 6);
        text(out, "language", random, 2, 5);
        number(out, "zone", std::uint64_t(random.below(24)));
        // The last member bypasses number, whose trailing comma before the closing brace would
        // make the JSON invalid.
        out += "\"security_level\":" + std::to_string(random.below(10));
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace bench
