// Slows down password and token guessing without handing a guesser a way to
// keep other people out. Failed logins are counted three ways:
//
// - one account from one source address: after freeFailures each further
//   attempt waits a delay that doubles with every failure (from delay), and
//   at lockoutFailures the pair is refused for the lockout time. Only that
//   pair: the account from other addresses, and other accounts from the
//   address, are not locked. A success clears the pair.
// - one account from every address: after accountFreeFailures, attempts of
//   the account from an address that has failed on it wait a doubling
//   delay, at most maxDelay. An address without failures on the account is
//   not held up by the others', so a guesser elsewhere never delays the
//   owner's right password, and never locks the account.
// - one source address on every account: after addressFreeFailures every
//   attempt from it waits a doubling delay, at most maxDelay; never a
//   lockout, as many users may share an address.
//
// For the pair and for the account, an attempt counts as failed from the
// moment it is admitted to be checked, so guesses sent in parallel see each
// other and cannot pass those limits; a success (or an attempt that was
// never checked) takes it back. The address's count takes failures as they
// are known: many people behind one address log in at once, and each
// connection has one login under way at most, so a burst of guesses from
// one address is bounded by its connections not logged in. Attempts refused
// for waiting are not counted and cost no hash. A count is forgotten once
// it has been quiet for the lockout time.
//
// Counts live in memory only (a restart forgets them). Safe to use from
// several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imserver/ServerConfig.h"

namespace imserver {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LoginThrottle(const ServerConfig& config);

    // 0 when an attempt of account from address may be checked now: it then
    // counts as failed until succeeded() or withdrawn() says otherwise.
    // Else the milliseconds until it may, and nothing is counted.
    std::int64_t admit(const std::string& account, const std::string& address,
                       Clock::time_point now = Clock::now());
    // The outcome of an admitted attempt.
    void failed(const std::string& account, const std::string& address,
                Clock::time_point now = Clock::now());
    void succeeded(const std::string& account, const std::string& address);
    // An admitted attempt that was not checked after all (the hash queue was
    // full, the store failed): as if it had not been admitted.
    void withdrawn(const std::string& account, const std::string& address);
    // Account and address pairs that reached the lockout count, since the start.
    std::uint64_t lockouts();

  private:
    struct Record {
        int failures = 0;  // admitted and not taken back
        Clock::time_point last;
    };
    using Table = std::unordered_map<std::string, Record>;
    struct Rule {
        Table* table;
        int freeFailures;
        int lockoutFailures;  // 0: never a lockout
        std::chrono::milliseconds maxDelay;
    };

    // When record's next attempt may be checked under rule.
    Clock::time_point nextAttempt(const Rule& rule, const Record& record) const;
    // Milliseconds until key may try again under rule (0: now); forgets a
    // record that has been quiet long enough.
    std::int64_t waitOf(const Rule& rule, const std::string& key, Clock::time_point now);
    static void takeBack(Table& table, const std::string& key);
    // Forgets the quiet entries of rule's table when it has grown enough.
    void sweepIfGrown(const Rule& rule, Clock::time_point now);

    const std::chrono::milliseconds delay_;
    const std::chrono::seconds lockout_;
    std::mutex mutex_;
    Table pairs_;      // guarded by mutex_
    Table accounts_;   // guarded by mutex_
    Table addresses_;  // guarded by mutex_
    const Rule pair_;
    const Rule account_;
    const Rule address_;
    std::uint64_t lockouts_ = 0;  // guarded by mutex_
    // Each table's size at which it is swept next; guarded by mutex_.
    std::unordered_map<const Table*, std::size_t> sweepAt_;
};

}  // namespace imserver
