// The engines the tests start (Redis, PostgreSQL) on a port that another
// process took between the free-port search and the server's own bind: the
// server comes up on another port, never leaves the test talking to the
// other process, and says why when no port could be had.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "EngineProcesses.h"
#include "imserver/store/SqlDatabase.h"

namespace imserver::test {
namespace {

// A port this test holds bound and listening on 127.0.0.1 (it never
// answers), as another test job's server would.
class HeldPort {
  public:
    explicit HeldPort(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int on = 1;  // the port a stopped server left may still have closing connections
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot hold port " + std::to_string(port));
        }
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    std::uint16_t port() const { return port_; }
    // How many connections reached the port since the last call (each is
    // accepted and closed).
    int takeConnections() {
        int count = 0;
        for (int peer; (peer = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(peer);
        return count;
    }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The held port first, as the free-port search can hand out a port that is
// taken a moment later; free ones after it.
PortPicker heldPortFirst(std::uint16_t held) {
    return [held, first = true]() mutable {
        if (!first) return freeLoopbackPort();
        first = false;
        return held;
    };
}

PortPicker onlyPort(std::uint16_t held) {
    return [held] { return held; };
}

// Each engine: how to start one on ports from a picker, and a request that
// only that engine answers.
struct Redis {
    // With a password, so that the start's own check logs in too.
    static std::unique_ptr<RedisServer> start(PortPicker pick) {
        return std::make_unique<RedisServer>("port-test-secret", std::move(pick));
    }
    static bool answers(RedisServer& redis) { return redis.calls("info") > 0; }
};

struct Postgresql {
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
