// The engines the tests start (Redis, PostgreSQL) on a port that another
// process took between the free-port search and the server's own bind: the
// server comes up on another port, never leaves the test talking to the
// other process, and says why when no port could be had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "EngineProcesses.h"
#include "imserver/store/SqlDatabase.h"

namespace imserver::test {
namespace {

using testsupport::HeldPort;
using testsupport::heldPortFirst;

PortPicker onlyPort(std::uint16_t held) {
    return [held] { return held; };
}

// Each engine: how to start one on ports from a picker, and a request that
// only that engine answers.
struct Redis {
    static constexpr bool kClientBuiltIn = true;  // calls() asks redis-cli
    static constexpr const char* kNoClient = "";
    // With a password, so that the start's own check logs in too.
    static std::unique_ptr<RedisServer> start(PortPicker pick) {
        return std::make_unique<RedisServer>("port-test-secret", std::move(pick));
    }
    static bool answers(RedisServer& redis) { return redis.calls("info") > 0; }
};

struct Postgresql {
    static constexpr bool kClientBuiltIn = kPostgresqlBuiltIn;  // answers() needs libpq
    static constexpr const char* kNoClient = kNoPostgresql;
    static std::unique_ptr<PostgresCluster> start(PortPicker pick) {
        return std::make_unique<PostgresCluster>(false, std::move(pick));
    }
    static bool answers(PostgresCluster& cluster) {
        auto database = sql::openPostgresql(cluster.uri("postgres"), 1);
        auto one = database->prepare("SELECT 1");
        return one.step();
    }
};

template <typename Engine>
class EnginePorts : public ::testing::Test {};

using Engines = ::testing::Types<Redis, Postgresql>;
TYPED_TEST_SUITE(EnginePorts, Engines);

TYPED_TEST(EnginePorts, ATakenPortIsLeftToItsHolderAndTheServerStartsOnAnother) {
    if (!TypeParam::kClientBuiltIn) GTEST_SKIP() << TypeParam::kNoClient;
    HeldPort held;
    auto server = TypeParam::start(heldPortFirst(held.port()));
    ASSERT_NE(server->port(), held.port());
    held.takeConnections();  // the start may have asked who listens there
    EXPECT_TRUE(TypeParam::answers(*server));
    EXPECT_EQ(held.takeConnections(), 0);
}

TYPED_TEST(EnginePorts, PortsThatStayTakenGiveAnErrorThatSaysSo) {
    HeldPort held;
    try {
        TypeParam::start(onlyPort(held.port()));
        FAIL() << "started on a port another process holds";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("another process held each port tried (" +
                                                       std::to_string(held.port()) + ")"));
    }
}

TYPED_TEST(EnginePorts, ARestartWhoseOldPortWasTakenFailsClearlyUntilThePortIsFree) {
    if (!TypeParam::kClientBuiltIn) GTEST_SKIP() << TypeParam::kNoClient;
    auto server = TypeParam::start(freeLoopbackPort);
    const std::uint16_t port = server->port();
    server->stop();
    {
        HeldPort taken(port);
        EXPECT_THROW(server->start(), std::runtime_error);
    }
    server->start();
    EXPECT_EQ(server->port(), port);
    EXPECT_TRUE(TypeParam::answers(*server));
}

}  // namespace
}  // namespace imserver::test
