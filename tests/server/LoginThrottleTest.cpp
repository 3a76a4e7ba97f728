// Password guessing against the server's throttle, as an attacker would try
// it: guesses in a row at the documented boundaries, guesses sent in
// parallel, guesses from other addresses aimed at a victim's account, and a
// guesser behind an address other users share. Each attempt is a login over
// its own connection from a chosen loopback address.
#include <thread>

#include "RawClient.h"
#include "ServerFixture.h"
#include "imserver/ErrorCodes.h"
#include "imserver/SeedLoader.h"

namespace imserver::test {
namespace {

using namespace immessage;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int32_t kAccepted = 0;
constexpr std::int32_t kBad = code(ErrorCode::BadCredentials);
constexpr std::int32_t kWait = code(ErrorCode::TooManyAttempts);

// The login's outcome: kAccepted or the refusal's code (-1: no answer).
std::int32_t outcomeOf(RawClient& raw) {
    std::optional<LoginAck> ack = raw.nextOf<LoginAck>();
    if (!ack) return -1;
    return ack->result_ ? kAccepted : ack->errorCode_;
}

std::int32_t attempt(std::uint16_t port, const char* source, const std::string& account,
                     const std::string& password) {
    RawClient raw(port, source);
    raw.sendMessage(passwordLogin(account, 0, password), 1);
    return outcomeOf(raw);
}

// Guesses sent at once, each over its own connection, all connected before
// the first is sent; how many were checked (answered BadCredentials) and
// whether every other one was told to wait.
struct Volley {
    int checked = 0;
    int waiting = 0;
};
Volley volley(std::uint16_t port, const std::vector<std::pair<const char*, std::string>>& guesses) {
    std::vector<std::unique_ptr<RawClient>> raws;
    for (const auto& [source, account] : guesses) {
        raws.push_back(std::make_unique<RawClient>(port, source));
    }
    for (std::size_t i = 0; i < raws.size(); ++i) {
        raws[i]->sendMessage(passwordLogin(guesses[i].second, 0, "a guess"), 1);
    }
    Volley result;
    for (auto& raw : raws) {
        std::int32_t outcome = outcomeOf(*raw);
        result.checked += outcome == kBad;
        result.waiting += outcome == kWait;
    }
    return result;
}

ServerConfig throttled(int freeFailures, int lockoutFailures, int accountFree, int addressFree) {
    ServerConfig config;
    config.loginFreeFailures = freeFailures;
    config.loginLockoutFailures = lockoutFailures;
    config.accountFreeFailures = accountFree;
    config.addressFreeFailures = addressFree;
    config.loginDelayMs = 150;
    config.loginMaxDelayMs = 400;
    config.loginLockoutS = 1;
    return config;
}

// One guesser in a row on one account from one address: the first delay
// comes after exactly the free failures, doubles, and the lockout comes at
// exactly its count, for that address only.
TEST(LoginThrottle, DelaysAndLockoutComeAtTheDocumentedCounts) {
    auto server = startServer(":memory:", true, throttled(3, 5, 1000, 1000));
    const std::uint16_t port = server->port();
    struct Step {
        const char* what;
        int afterMs;  // since the step before
        const char* source;
        const char* password;
        std::int32_t outcome;
    };
    const Step steps[] = {
        {"failure 1", 0, "127.0.0.2", "guess", kBad},
        {"failure 2", 0, "127.0.0.2", "guess", kBad},
        {"failure 3", 0, "127.0.0.2", "guess", kBad},
        {"past the free failures even the right password waits", 0, "127.0.0.2", "alice-pw", kWait},
        {"the first delay (150 ms) is over: failure 4", 180, "127.0.0.2", "guess", kBad},
        {"the delay doubled", 180, "127.0.0.2", "alice-pw", kWait},
        {"failure 5, the lockout count", 180, "127.0.0.2", "guess", kBad},
        {"locked out (1 s) beyond the next delay (600 ms)", 800, "127.0.0.2", "alice-pw", kWait},
        {"only for that address", 0, "127.0.0.1", "alice-pw", kAccepted},
        {"and only for that account", 0, "127.0.0.2", "bob-pw", kAccepted},
        {"the lockout is over", 250, "127.0.0.2", "alice-pw", kAccepted},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::this_thread::sleep_for(milliseconds(step.afterMs));
        std::string account = std::string(step.password) == "bob-pw" ? "bob" : "alice";
        EXPECT_EQ(attempt(port, step.source, account, step.password), step.outcome);
    }
}

// A login told to wait says how long, as a number and in its text.
TEST(LoginThrottle, ARefusalToWaitSaysHowLong) {
    auto server = startServer(":memory:", true, throttled(1, 5, 1000, 1000));
    EXPECT_EQ(attempt(server->port(), "127.0.0.2", "alice", "guess"), kBad);
    RawClient raw(server->port(), "127.0.0.2");
    raw.sendMessage(passwordLogin("alice", 0, "alice-pw"), 1);
    std::optional<LoginAck> ack = raw.nextOf<LoginAck>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->errorCode_, kWait);
    EXPECT_EQ(ack->retryAfter_, 1);  // the 150 ms delay, in whole seconds
    EXPECT_EQ(ack->errorText_, "too many failed logins, try again in 1 s");
}

// Guesses in flight count at once: however many are sent together, no more
// are checked than the limits allow.
TEST(LoginThrottle, ParallelGuessesCannotPassTheLimits) {
    struct Row {
        const char* name;
        std::vector<const char*> sources;
        int perSource;
        int checked;
    };
    const Row rows[] = {
        {"25 on one account from one address", {"127.0.0.2"}, 25, 5},
        {"256 on one account from 4 addresses",
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
         64,
         20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Delays far longer than a volley takes on a loaded machine: one
        // guess more checked can only have passed the counts, not a delay
        // that ended while the last guesses were still on their way.
        ServerConfig config = throttled(5, 20, 20, 10);
        config.loginDelayMs = 60000;
        config.loginMaxDelayMs = 60000;
        auto server = startServer(":memory:", true, config);
        std::vector<std::pair<const char*, std::string>> guesses;
        for (int i = 0; i < row.perSource; ++i) {
            for (const char* source : row.sources) guesses.emplace_back(source, "alice");
        }
        Volley result = volley(server->port(), guesses);
        EXPECT_EQ(result.checked, row.checked);
        EXPECT_EQ(result.checked + result.waiting, int(guesses.size()));
    }
}

// Guessers elsewhere aim at a victim: their failures neither delay the
// owner's right password from an address without failures nor lock the
// account anywhere; an address that guessed is slowed, and gets in once
// its delay is over. A guesser behind an address others share slows them,
// never locks them out.
TEST(LoginThrottle, FailuresElsewhereOnlySlowAndCannotBeAimed) {
    auto server = startServer(":memory:", true, throttled(5, 20, 20, 10));
    const std::uint16_t port = server->port();
    std::vector<std::pair<const char*, std::string>> guesses;
    for (int i = 0; i < 64; ++i) {
        for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
            guesses.emplace_back(source, "alice");
        }
    }
    ASSERT_EQ(volley(port, guesses).checked, 20);
    auto begin = Clock::now();
    EXPECT_EQ(attempt(port, "127.0.0.6", "alice", "alice-pw"), kAccepted);
    auto ownerMs = std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count();
    RecordProperty("owner_login_ms_under_attack", int(ownerMs));
    EXPECT_LT(ownerMs, 150);
    // An address that guessed on alice waits for the account's count too,
    // then gets in with the right password: slowed, not locked.
    EXPECT_EQ(attempt(port, "127.0.0.2", "alice", "alice-pw"), kWait);
    std::this_thread::sleep_for(milliseconds(450));
    EXPECT_EQ(attempt(port, "127.0.0.2", "alice", "alice-pw"), kAccepted);

    // 64 guesses on other accounts from an address bob shares (sent at
    // once, those admitted before the first verdicts are all checked: the
    // address's count takes failures as they come): bob waits at most the
    // longest delay, users elsewhere not at all.
    std::vector<std::pair<const char*, std::string>> spray;
    for (int i = 0; i < 64; ++i) spray.emplace_back("127.0.0.7", "user-" + std::to_string(i));
    ASSERT_GE(volley(port, spray).checked, 10);
    EXPECT_EQ(attempt(port, "127.0.0.7", "bob", "bob-pw"), kWait);
    EXPECT_EQ(attempt(port, "127.0.0.8", "bob", "bob-pw"), kAccepted);
    std::this_thread::sleep_for(milliseconds(450));
    EXPECT_EQ(attempt(port, "127.0.0.7", "bob", "bob-pw"), kAccepted);
}

// An office behind one address logs in at once: its logins under way do
// not hold each other up.
TEST(LoginThrottle, ManyUsersBehindOneAddressLogInTogether) {
    auto server = startServer(":memory:", true, throttled(5, 20, 20, 10));
    constexpr int kUsers = 60;
    std::string seed = R"({"departments": [], "conferences": [], "users": [)";
    for (int i = 0; i < kUsers; ++i) {
        seed += std::string(i ? "," : "") + R"({"staff_id": )" + std::to_string(5000 + i) +
                R"(, "account": "office-)" + std::to_string(i) + R"(", "name": "Office )" +
                std::to_string(i) + R"(", "password": "office-)" + std::to_string(i) + R"(-pw"})";
    }
    seed += "]}";
    server->withStore([&](Store& store) { loadSeedText(store, seed, kTestIterations); });
    std::vector<std::unique_ptr<RawClient>> raws;
    for (int i = 0; i < kUsers; ++i) {
        raws.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.9"));
    }
    for (int i = 0; i < kUsers; ++i) {
        raws[std::size_t(i)]->sendMessage(passwordLogin("office-" + std::to_string(i)), 1);
    }
    int accepted = 0;
    for (auto& raw : raws) accepted += outcomeOf(*raw) == kAccepted;
    RecordProperty("accepted_of_60", accepted);
    EXPECT_EQ(accepted, kUsers);
}

}  // namespace
}  // namespace imserver::test
