/*
 * Collects changes to conversation totals in memory until take() hands them over for writing.
 * add() puts them in open_; writeKept() moves them to kept_, while writeUndone() drops them and
 * puts back what take() removed from kept_ during that write. One of the two has to end each write
 * before the next adds anything.
 */
#include "store/ConversationTotals.h"

namespace imserver {

void ConversationTotals::addTo(Changes& to, const Changes& from) {
    for (const auto& [key, change] : from) {
        Change& total = to[key];
        total.visible += change.visible;
        total.sentBytes += change.sentBytes;
    }
}

void ConversationTotals::add(const std::string& account, const std::string& conversation,
                             std::int64_t visible, std::int64_t sentBytes) {
    Change& change = open_[Key(account, conversation)];
    change.visible += visible;
    change.sentBytes += sentBytes;
}

void ConversationTotals::writeKept() {
    addTo(kept_, open_);
    open_.clear();
    takenInWrite_.clear();
}

void ConversationTotals::writeUndone() {
    open_.clear();
    addTo(kept_, takenInWrite_);
    takenInWrite_.clear();
}

ConversationTotals::Changes ConversationTotals::take(bool inWrite) {
    Changes taken = kept_;
    addTo(taken, open_);
    // Only kept_ is remembered, since a rollback discards open_ anyway. Example: with 2 kept and 1
    // open, 3 are taken, and writeUndone() returns 2 to kept_.
    if (inWrite) addTo(takenInWrite_, kept_);
    kept_.clear();
    open_.clear();
    return taken;
}

ConversationTotals::Change ConversationTotals::pending(const std::string& account,
                                                       const std::string& conversation) const {
    Change total;
    for (const Changes* changes : {&kept_, &open_}) {
        auto found = changes->find(Key(account, conversation));
        if (found == changes->end()) continue;
        total.visible += found->second.visible;
        total.sentBytes += found->second.sentBytes;
    }
    return total;
}

std::int64_t ConversationTotals::pendingSentBytes(const std::string& account) const {
    std::int64_t bytes = 0;
    for (const Changes* changes : {&kept_, &open_}) {
        for (auto it = changes->lower_bound(Key(account, "")); it != changes->end(); ++it) {
            // Keys sort by account first, so an account's changes lie together and the first other
            // account ends the scan.
            if (it->first.first != account) break;
            bytes += it->second.sentBytes;
        }
    }
    return bytes;
}

void ConversationTotals::clear() {
    kept_.clear();
    open_.clear();
    takenInWrite_.clear();
}

}  // namespace imserver
