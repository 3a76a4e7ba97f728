/*
 * Keeps the waiting connections in one queue per source address, oldest in front, with total_
 * equal to the sum of the queue lengths. admit adds at the back, displaceFor takes from the front
 * of the longest queue, and release takes one out by id.
 */
#include "net/PreLoginPlaces.h"

#include <algorithm>

namespace imserver {

bool PreLoginPlaces::admit(const std::string& address, std::uint64_t id,
                           std::weak_ptr<Displaceable> connection) {
    // Declared outside the lock's scope: displace() runs once mutex_ is free, so a connection that
    // calls release from it does not deadlock.
    std::shared_ptr<Displaceable> displaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byAddress_.find(address);
        std::size_t waiting = it == byAddress_.end() ? 0 : it->second.size();
        if (waiting >= std::size_t(maxPerAddress_)) return false;
        if (total_ >= maxTotal_ && !displaceFor(address, displaced)) return false;
        byAddress_[address].push_back(Holder{id, std::move(connection)});
        ++total_;
    }
    if (displaced) displaced->displace();
    return true;
}

bool PreLoginPlaces::displaceFor(const std::string& from,
                                 std::shared_ptr<Displaceable>& displaced) {
    auto fromIt = byAddress_.find(from);
    std::size_t after = (fromIt == byAddress_.end() ? 0 : fromIt->second.size()) + 1;
    auto most = std::max_element(byAddress_.begin(), byAddress_.end(), [](auto& a, auto& b) {
        return a.second.size() < b.second.size();
    });
    // Strictly more is needed, or two equal addresses would displace each other in turn: from
    // holding 2 makes after 3, so the longest queue must hold at least 4.
    if (most == byAddress_.end() || most->second.size() <= after) return false;
    // Its holder may be closing already (its release is on the way): the
    // place is given up all the same.
    displaced = most->second.front().connection.lock();
    most->second.pop_front();
    --total_;
    if (most->second.empty()) byAddress_.erase(most);
    return true;
}

void PreLoginPlaces::release(const std::string& address, std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byAddress_.find(address);
    if (it == byAddress_.end()) return;
    auto holder = std::find_if(it->second.begin(), it->second.end(),
                               [id](const Holder& h) { return h.id == id; });
    // A displaced connection has left the queue already, so total_ is not lowered twice.
    if (holder == it->second.end()) return;
    it->second.erase(holder);
    --total_;
    if (it->second.empty()) byAddress_.erase(it);
}

int PreLoginPlaces::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

}  // namespace imserver
