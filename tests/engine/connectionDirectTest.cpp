// ImConnectToServer: name resolution and the write-back into the proxy
// structure, the settings it stores (also when it then fails), and the
// ConnectArg it sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "connectionSettingsGuard.h"
#include "imService/connectExchange.h"
#include "imService/connectionSettings.h"
#include "immessage/Session.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Drives ImConnectToServer against a test backend that records requests, and compares what the
// call returns, what it sends, what it writes into the caller's proxy structure and what it leaves
// in the shared connectionSettings(). Inputs come from proxyOf and tlsOf; acceptConnect installs
// an accepting answer where a connect has to succeed, and sentConnectArg reads back the one
// recorded request. The settings are process-wide and survive from one table row to the next, so
// the TLS and cipher tables depend on their row order. ConnectionSettingsGuard restores them after
// each test that goes through the shared object.
ImProxyConfig proxyOf(const char* ip, const char* username = "", const char* pwd = "") {
    ImProxyConfig proxy{};
    std::strcpy(proxy.proxyIp, ip);
    proxy.proxyPort = 3128;
    proxy.proxyAuth = 7;  // always overwritten
    std::strcpy(proxy.proxyUsername, username);
    std::strcpy(proxy.proxyPwd, pwd);
    return proxy;
}

// Puts the same text into all four text fields, so one expected value checks each of them, and
// sets the verify mode to 1 so that a sent block differs from an absent one, which reads 0. The
// text must fit the smallest field with its terminator, because strcpy does not check.
ImTlsConfig tlsOf(std::int32_t version, const char* path) {
    ImTlsConfig tls{};
    tls.tlsVersion = version;
    tls.tlsVerifyMode = 1;
    std::strcpy(tls.rootCertPath, path);
    std::strcpy(tls.clientCertPath, path);
    std::strcpy(tls.clientKeyPath, path);
    std::strcpy(tls.clientPrivkeyPwd, path);
    return tls;
}

// Holding the guard as a member makes it save the settings when gtest constructs the test object
// and restore them when it is destroyed, which also happens after a failed assertion.
class DirectConnect : public EngineFixture {
  protected:
    // Without this answer the request still goes out but the connect returns 1, which
    // ProxyIsWrittenBackEvenWhenTheConnectFails relies on.
    void acceptConnect() {
        backend().answer<immessage::ConnectArg>(
            [](immessage::ConnectAck& ack) { ack.result_ = true; });
    }
    // The ConnectArg of the only request sent.
    immessage::ConnectArg sentConnectArg() {
        // A wrong count is reported but does not end the test. With nothing sent, or a first
        // request of another type, the caller gets a default ConnectArg, so its comparisons run on
        // empty values and not on a missing element.
        const auto sent = backend().sent();
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty() || sent[0].as<immessage::ConnectArg>() == nullptr) return {};
        return *sent[0].as<immessage::ConnectArg>();
    }

    ConnectionSettingsGuard restoreSettings_;
};

// Runs on EngineTest, not on DirectConnect, so it needs a guard of its own; that matters when the
// call stores settings against expectation and the test fails.
TEST_F(EngineTest, ConnectBeforeInitChangesNothing) {
    ConnectionSettingsGuard restoreSettings;
    // Compared with snapshots and not with fixed values, since the shared settings hold whatever
    // the process has stored so far.
    const std::vector<std::int32_t> ciphersBefore = connectionSettings().cipherList();
    const std::int32_t modeBefore = connectionSettings().netAccessMode();
    // Both a resolved name and the overwritten proxyAuth of 7 would show in the byte comparison
    // below.
    ImProxyConfig proxy = proxyOf("localhost", "user");
    const ImProxyConfig proxyBefore = proxy;
    const ImTlsConfig tls = tlsOf(3, "/x");
    const std::int32_t ciphers[] = {1, 2};
    // The mode passed differs from the stored one: 1 becomes 2, anything else becomes 1. A call
    // that stored it would therefore be noticed.
    EXPECT_EQ(
        ImConnectToServer("10.1.2.3", 5222, modeBefore == 1 ? 2 : 1, &proxy, &tls, ciphers, 2), 1);
    EXPECT_EQ(std::memcmp(&proxy, &proxyBefore, sizeof proxy), 0);
    EXPECT_EQ(connectionSettings().netAccessMode(), modeBefore);
    EXPECT_EQ(connectionSettings().cipherList(), ciphersBefore);
    EXPECT_THAT(backend().calls(), IsEmpty());
}

TEST_F(DirectConnect, SendsServerAndProxyAndWritesTheProxyBack) {
    // The two "After" members are expected twice: in the caller's structure and in the request,
    // where proxyAuth is a bool.
    struct Row {
        const char* name;
        const char* server;
        ImProxyConfig proxy;
        bool nullProxy;
        std::string sentServer;
        std::string proxyIpAfter;
        std::uint8_t proxyAuthAfter;
    };
    // The 7 set by proxyOf turns into 1 where a user name is given and into 0 where it is empty; a
    // password alone does not switch authentication on.
    const Row rows[] = {
        {"dotted quad server, no proxy", "10.1.2.3", proxyOf(""), false, "10.1.2.3", "", 0},
        {"server name resolved for the call", "localhost", proxyOf(""), false, "127.0.0.1", "", 0},
        {"text after the fourth number kept", "10.1.2.3 primary", proxyOf(""), false,
         "10.1.2.3 primary", "", 0},
        {"proxy name written back", "10.1.2.3", proxyOf("localhost", "user", "pwd"), false,
         "10.1.2.3", "127.0.0.1", 1},
        {"proxy dotted quad resolved too, no user no auth", "10.1.2.3",
         proxyOf("127.0.0.1", "", "pwd"), false, "10.1.2.3", "127.0.0.1", 0},
        {"null proxy means no proxy", "10.1.2.3", proxyOf(""), true, "10.1.2.3", "", 0},
    };
    // Installed once for the whole table, so clear() in the loop has to drop the recorded requests
    // and keep the answer.
    acceptConnect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // The call writes into the structure it gets, so it works on a copy and the row keeps the
        // original user name and password for the comparisons below.
        ImProxyConfig proxy = row.proxy;
        EXPECT_EQ(ImConnectToServer(row.server, 5222, 0, row.nullProxy ? nullptr : &proxy, nullptr,
                                    nullptr, 0),
                  0);
        const immessage::ConnectArg arg = sentConnectArg();
        EXPECT_EQ(arg.serverIp_, row.sentServer);
        EXPECT_EQ(arg.serverPort_, 5222);
        if (row.nullProxy) {
            EXPECT_EQ(arg.proxyIp_, "");
            EXPECT_EQ(arg.proxyPort_, 0);
            EXPECT_FALSE(arg.proxyAuth_);
            continue;
        }
        EXPECT_STREQ(proxy.proxyIp, row.proxyIpAfter.c_str());
        EXPECT_EQ(proxy.proxyAuth, row.proxyAuthAfter);
        EXPECT_EQ(arg.proxyIp_, row.proxyIpAfter);
        EXPECT_EQ(arg.proxyPort_, 3128);
        EXPECT_EQ(arg.proxyAuth_, row.proxyAuthAfter == 1);
        EXPECT_EQ(arg.proxyUsername_, row.proxy.proxyUsername);
        EXPECT_EQ(arg.proxyPwd_, row.proxy.proxyPwd);
        EXPECT_EQ(backend().sent()[0].timeoutSeconds, 30);
    }
}

// No answer is installed, so the call returns 1 although the exchange was reached, as the recorded
// name shows.
TEST_F(DirectConnect, ProxyIsWrittenBackEvenWhenTheConnectFails) {
    ImProxyConfig proxy = proxyOf("localhost", "user");
    EXPECT_EQ(ImConnectToServer("10.1.2.3", 5222, 0, &proxy, nullptr, nullptr, 0), 1);
    EXPECT_STREQ(proxy.proxyIp, "127.0.0.1");
    EXPECT_EQ(proxy.proxyAuth, 1);
    EXPECT_THAT(sentNames(), ElementsAre("SendAndWait ConnectArg"));
}

TEST_F(DirectConnect, FailsWithoutExchangeOnUnusableAddresses) {
    struct Row {
        const char* name;
        const char* server;
        const char* proxyIp;
        bool storesSettings;
        std::string proxyIpAfter;
    };
    // 8 + 1017 = 1025 characters. The text starts with a dotted quad, so it passes the address
    // scan without name resolution and fails on its length. The string must outlive the rows,
    // which hold its c_str().
    const std::string longServer = "10.1.2.3" + std::string(1017, 'x');
    const Row rows[] = {
        {"proxy name that does not resolve", "10.1.2.3", "no-such-proxy.invalid", false,
         "no-such-proxy.invalid"},
        {"server name that does not resolve", "no-such-host.invalid", "localhost", false,
         "127.0.0.1"},
        {"null server text, after the settings", nullptr, "", true, ""},
        {"server text of 1025 characters, after the settings", longServer.c_str(), "", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        // Each row starts from mode 0 and list {1}, while the call passes mode 2 and {5, 6}, so
        // stored and untouched settings can be told apart whatever the row before did.
        setNetAccessMode(0);
        updateCipherList({1}, false);
        ImProxyConfig proxy = proxyOf(row.proxyIp);
        const std::int32_t ciphers[] = {5, 6};
        EXPECT_EQ(ImConnectToServer(row.server, 5222, 2, &proxy, nullptr, ciphers, 2), 1);
        EXPECT_THAT(sentNames(), IsEmpty());
        EXPECT_STREQ(proxy.proxyIp, row.proxyIpAfter.c_str());
        EXPECT_EQ(connectionSettings().netAccessMode(), row.storesSettings ? 2 : 0);
        const std::vector<std::int32_t> expected =
            row.storesSettings ? std::vector<std::int32_t>{5, 6} : std::vector<std::int32_t>{1};
        EXPECT_EQ(connectionSettings().cipherList(), expected);
    }
}

TEST_F(DirectConnect, AccessModeAndTlsDecideTheTlsMembers) {
    struct Row {
        const char* name;
        std::int32_t mode;
        bool passTls;
        std::int32_t sentMode;
        std::int32_t sentTlsVersion;
        std::string sentPath;
    };
    // Rows build on each other: the first stores the block that the second and third send without
    // passing one, and the third needs the mode 2 left by the second. A refused mode does not make
    // the connect fail.
    const Row rows[] = {
        {"mode 1 sends the given block", 1, true, 1, 3, "/given"},
        {"mode 2 sends the stored block", 2, false, 2, 3, "/given"},
        {"mode 3 is ignored, mode 2 stays", 3, false, 2, 3, "/given"},
        {"mode 0 sends no TLS members although a block is stored", 0, false, 0, 0, ""},
        {"mode 0 with a new block still sends none", 0, true, 0, 0, ""},
    };
    acceptConnect();
    const ImTlsConfig tls = tlsOf(3, "/given");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        ImProxyConfig proxy = proxyOf("");
        EXPECT_EQ(ImConnectToServer("10.1.2.3", 5222, row.mode, &proxy,
                                    row.passTls ? &tls : nullptr, nullptr, 0),
                  0);
        const immessage::ConnectArg arg = sentConnectArg();
        EXPECT_EQ(arg.netAccessMode_, row.sentMode);
        EXPECT_EQ(arg.tlsVersion_, row.sentTlsVersion);
        // tlsOf sets the verify mode to 1; when no block is sent it stays 0 together with the
        // version.
        EXPECT_EQ(arg.tlsVerifyMode_, row.sentTlsVersion == 0 ? 0 : 1);
        EXPECT_EQ(arg.rootCertPath_, row.sentPath);
        EXPECT_EQ(arg.clientCertPath_, row.sentPath);
        EXPECT_EQ(arg.clientKeyPath_, row.sentPath);
        EXPECT_EQ(arg.clientPrivkeyPwd_, row.sentPath);
        EXPECT_FALSE(arg.connectOption_);
    }
}

TEST_F(DirectConnect, CipherArrayReplacesTheStoredList) {
    struct Row {
        const char* name;
        std::vector<std::int32_t> given;
        bool nullArray;
        std::int32_t count;
        std::vector<std::int32_t> sent;
    };
    // Each row inherits the list the previous one left. The arrays given with count 0 and -1 hold
    // {1}, so taking them by mistake would change the sent {9, 9, 8}.
    const Row rows[] = {
        {"three values replace the list", {9, 9, 8}, false, 3, {9, 9, 8}},
        {"count 0 keeps it", {1}, false, 0, {9, 9, 8}},
        {"null array keeps it", {}, true, 4, {9, 9, 8}},
        {"negative count keeps it", {1}, false, -1, {9, 9, 8}},
        {"only count values are taken", {4, 5, 6}, false, 2, {4, 5}},
    };
    acceptConnect();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        ImProxyConfig proxy = proxyOf("");
        // The null case has its own flag because data() of an empty vector need not be null.
        EXPECT_EQ(ImConnectToServer("10.1.2.3", 5222, 0, &proxy, nullptr,
                                    row.nullArray ? nullptr : row.given.data(), row.count),
                  0);
        EXPECT_THAT(sentConnectArg().cipherList_, ElementsAreArray(row.sent));
    }
}

// Before any cipher list is given, a connect sends the four initial values.
TEST_F(DirectConnect, UntouchedSettingsSendTheFourInitialCiphers) {
    // Uses a fresh object and calls connectExchange directly, because the shared settings may
    // already hold another list.
    ConnectionSettings untouched;
    immessage::ConnectArg arg;
    arg.serverIp_ = "10.1.2.3";
    acceptConnect();
    EXPECT_EQ(connectExchange(arg, untouched), 0);
    EXPECT_THAT(sentConnectArg().cipherList_,
                ElementsAre(0x0300002F, 0x03000035, 0x0300003C, 0x0300003D));
    EXPECT_EQ(sentConnectArg().netAccessMode_, 0);
}

}  // namespace
