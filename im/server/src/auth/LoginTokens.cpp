/*
 * Turns an account's stored token text into a list of entries, looks tokens up and edits them
 * there, and writes the list back as text. replace() and revoke() change only the list, so the
 * result has to be taken from stored() afterwards.
 */
#include "auth/LoginTokens.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace imserver {

LoginTokens::LoginTokens(const std::string& stored) {
    std::istringstream words(stored);
    std::string word;
    while (words >> word) {
        const std::size_t colon = word.find(':');
        std::int32_t type = 0;
        if (colon != std::string::npos) {
            const char* end = word.data() + colon;
            auto [stop, error] = std::from_chars(word.data(), end, type);
            // The number must fill the whole prefix: "7:ab" gives type 7 and hash "ab", but
            // "7x:ab" stops at the x and is kept whole, without a type.
            if (error == std::errc() && stop == end) {
                entries_.push_back({type, word.substr(colon + 1)});
                continue;
            }
        }
        entries_.push_back({std::nullopt, word});
    }
}

std::string LoginTokens::hashFor(std::int32_t clientType) const {
    for (const Entry& entry : entries_) {
        if (!entry.clientType || *entry.clientType == clientType) return entry.hash;
    }
    return std::string();
}

void LoginTokens::replace(std::int32_t clientType, const std::string& hash) {
    // The old single token goes too: its device is this one or logs in
    // with its password again.
    std::erase_if(entries_, [&](const Entry& entry) {
        return !entry.clientType || *entry.clientType == clientType;
    });
    // Checked after the erase above, so a type logging in again evicts no other; with 16 other
    // types, the oldest makes room.
    if (entries_.size() >= kKept) entries_.erase(entries_.begin());
    entries_.push_back({clientType, hash});
}

bool LoginTokens::revoke(std::int32_t clientType, const std::string& hash) {
    return std::erase_if(entries_, [&](const Entry& entry) {
               return (!entry.clientType || *entry.clientType == clientType) && entry.hash == hash;
           }) > 0;
}

std::string LoginTokens::stored() const {
    std::string text;
    for (const Entry& entry : entries_) {
        if (!text.empty()) text += ' ';
        // An entry without a type gets no prefix, so it is read back as one.
        if (entry.clientType) text += std::to_string(*entry.clientType) + ':';
        text += entry.hash;
    }
    return text;
}

}  // namespace imserver
