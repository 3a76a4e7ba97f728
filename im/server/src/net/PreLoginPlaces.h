// The places for connections that have not logged in yet: at most maxTotal
// in all, at most maxPerAddress from one source address. When every place
// is taken, a connection from an address with few waiting displaces the
// oldest waiting connection of the address with the most, so that guessers
// on a few addresses holding the places cannot keep everyone else out.
// Safe to use from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace imserver {

// A connection that may be made to give up its place.
class Displaceable {
  public:
    virtual ~Displaceable() = default;
    // From any thread, without the places' lock: closes the connection soon.
    virtual void displace() = 0;
};

class PreLoginPlaces {
  public:
    PreLoginPlaces(int maxTotal, int maxPerAddress)
        : maxTotal_(maxTotal), maxPerAddress_(maxPerAddress) {}

    // Takes a place for connection id from address, displacing another
    // connection when every place is taken and that is fair; false (nothing
    // taken) when the address has its share already.
    bool admit(const std::string& address, std::uint64_t id,
               std::weak_ptr<Displaceable> connection);
    // Gives up id's place; nothing when it holds none (any more).
    void release(const std::string& address, std::uint64_t id);
    int total() const;

  private:
    struct Holder {
        std::uint64_t id;
        std::weak_ptr<Displaceable> connection;
    };
    // mutex_ held: frees the place of the oldest holder of the address with
    // the most, when that address has more than from holds after one more;
    // false when none is to give way. displaced: that holder, unless gone.
    bool displaceFor(const std::string& from, std::shared_ptr<Displaceable>& displaced);

    const int maxTotal_;
    const int maxPerAddress_;
    mutable std::mutex mutex_;
    int total_ = 0;                                                  // guarded by mutex_
    std::unordered_map<std::string, std::deque<Holder>> byAddress_;  // guarded by mutex_
};

}  // namespace imserver
