// The tests' tinyproxy on a port that another process took between the
// free-port search and the proxy's own bind: it comes up on another port,
// never leaves the test talking to the other process, and says why when no
// port could be had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/TinyProxy.h"

namespace {

using servicetest::TinyProxy;
using ::testing::HasSubstr;
using testsupport::HeldPort;

class TinyProxyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TinyProxy::available()) {
            GTEST_SKIP() << servicetest::kTinyproxyPath << " is not installed";
        }
    }
    HeldPort held_;
};

TEST_F(TinyProxyPort, ATakenPortIsLeftToItsHolderAndTheProxyStartsOnAnother) {
    TinyProxy proxy({}, testsupport::heldPortFirst(held_.port()));
    ASSERT_TRUE(proxy.running()) << proxy.error();
    ASSERT_NE(proxy.port(), held_.port());
    held_.takeConnections();  // the start may have asked who listens there
    // A request that is not for a proxy: tinyproxy answers with an error
    // and closes.
    std::string answer = testsupport::askLoopback(proxy.port(), "GET / HTTP/1.0\r\n\r\n", 5000,
                                                  [](const std::string&) { return false; });
    EXPECT_THAT(answer, HasSubstr("Server: tinyproxy"));
    EXPECT_EQ(held_.takeConnections(), 0);
}

TEST_F(TinyProxyPort, PortsThatStayTakenGiveAnErrorThatSaysSo) {
    TinyProxy proxy({}, [this] { return held_.port(); });
    EXPECT_FALSE(proxy.running());
    EXPECT_THAT(proxy.error(), HasSubstr("another process held each port tried (" +
                                         std::to_string(held_.port()) + ")"));
}

}  // namespace
