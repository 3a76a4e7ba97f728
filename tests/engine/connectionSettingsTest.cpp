// The connection settings on their own: initial values, the three updates,
// the copy into a ConnectArg, and updates racing with copies. The dotted-quad
// scan rule and name resolution of the connect path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imService/connectExchange.h"
#include "imService/connectionSettings.h"
#include "immessage/Session.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks ConnectionSettings on objects of its own, without engine or backend, and the two address
// helpers scansAsDottedQuad and resolveToDottedQuad. State goes in through setNetAccessMode,
// updateCipherList and setTlsConfig, with blocks built by makeTls, and is observed through the
// getters or through copyInto, which fills a ConnectArg. Table tests construct a new object for
// each row, so their rows are independent. The concurrency test instead shares one object between
// two threads and requires each single update to be seen whole.
ImTlsConfig makeTls(std::int32_t version, std::int32_t verifyMode, const char* text) {
    ImTlsConfig tls{};
    tls.tlsVersion = version;
    tls.tlsVerifyMode = verifyMode;
    std::strcpy(tls.rootCertPath, text);
    std::strcpy(tls.clientCertPath, text);
    std::strcpy(tls.clientKeyPath, text);
    std::strcpy(tls.clientPrivkeyPwd, text);
    return tls;
}

TEST(ConnectionSettings, StartsWithModeZeroEmptyTlsAndTheFourInitialCiphers) {
    ConnectionSettings settings;
    immessage::ConnectArg arg;
    settings.copyInto(arg);
    EXPECT_EQ(arg.netAccessMode_, 0);
    EXPECT_FALSE(arg.connectOption_);
    EXPECT_THAT(arg.cipherList_, ElementsAre(0x0300002F, 0x03000035, 0x0300003C, 0x0300003D));
    // The initial block is compared bytewise, so each number is zero and each text field is filled
    // with zeros, not merely terminated early.
    const ImTlsConfig tls = settings.tlsConfig();
    const ImTlsConfig zero{};
    EXPECT_EQ(std::memcmp(&tls, &zero, sizeof tls), 0);
}

// Only the upper bound is checked: 2 is the largest mode accepted, while negative values down to
// INT32_MIN are stored. A refusal returns 1 and leaves the old mode in place.
TEST(ConnectionSettings, SetNetAccessModeRefusesModesAboveTwo) {
    struct Row {
        const char* name;
        std::int32_t mode;
        int expectedResult;
        std::int32_t expectedStored;  // the mode stored before is 2
    };
    const Row rows[] = {
        {"0 stored", 0, 0, 0},
        {"1 stored", 1, 0, 1},
        {"2 stored", 2, 0, 2},
        {"3 refused", 3, 1, 2},
        {"INT32_MAX refused", INT32_MAX, 1, 2},
        {"-1 stored", -1, 0, -1},
        {"INT32_MIN stored", INT32_MIN, 0, INT32_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionSettings settings;
        // Starting from 2 makes a refused mode visible, since a new object would hold 0. ASSERT
        // stops the test if this starting point cannot be set.
        ASSERT_EQ(settings.setNetAccessMode(2), 0);
        EXPECT_EQ(settings.setNetAccessMode(row.mode), row.expectedResult);
        EXPECT_EQ(settings.netAccessMode(), row.expectedStored);
    }
}

TEST(ConnectionSettings, UpdateCipherListAddsNewValuesOrReplaces) {
    struct Row {
        const char* name;
        std::vector<std::int32_t> stored;
        std::vector<std::int32_t> list;
        bool add;
        std::vector<std::int32_t> expected;
    };
    // Adding compares each value with the list as it grows. With {7} stored and {5, 5, 7} given,
    // the first 5 is appended, the second 5 and the 7 are then found, and {7, 5} remains.
    // Replacing does no such comparison and keeps repeats.
    const Row rows[] = {
        {"add skips stored values and repeats", {7}, {5, 5, 7}, true, {7, 5}},
        {"add keeps list order", {1}, {9, 3, 9, 2}, true, {1, 9, 3, 2}},
        {"add of nothing keeps the list", {1, 2}, {}, true, {1, 2}},
        {"replace keeps repeats", {1, 2}, {5, 5, 7}, false, {5, 5, 7}},
        {"replace with nothing empties", {1, 2}, {}, false, {}},
        {"add to an empty list stores once", {}, {7, 7}, true, {7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionSettings settings;
        // A new object already holds four ciphers, so the starting list is set by replacing, not
        // by adding.
        settings.updateCipherList(row.stored, false);
        // The result is 1 for adding and for replacing, even with an empty list, whereas
        // setNetAccessMode reports success as 0.
        EXPECT_EQ(settings.updateCipherList(row.list, row.add), 1);
        EXPECT_THAT(settings.cipherList(), ElementsAreArray(row.expected));
        immessage::ConnectArg arg;
        settings.copyInto(arg);
        EXPECT_THAT(arg.cipherList_, ElementsAreArray(row.expected));
    }
}

// For modes other than 1 and 2 the TLS members of the ConnectArg are left as they were, not
// cleared. The mode itself is copied in each case, and connectOption_ is set to false.
TEST(ConnectionSettings, CopyIntoSendsTheTlsBlockOnlyForModesOneAndTwo) {
    struct Row {
        const char* name;
        std::int32_t mode;
        bool sendsTls;
    };
    const Row rows[] = {
        {"mode 0", 0, false},
        {"mode 1", 1, true},
        {"mode 2", 2, true},
        {"mode -1", -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionSettings settings;
        settings.setTlsConfig(makeTls(3, 1, "stored"));
        settings.setNetAccessMode(row.mode);
        immessage::ConnectArg arg;
        // Values a new ConnectArg would not have: the text shows whether copyInto touches the
        // member, the flag shows that it is reset.
        arg.rootCertPath_ = "as constructed";
        arg.connectOption_ = true;
        settings.copyInto(arg);
        EXPECT_EQ(arg.netAccessMode_, row.mode);
        EXPECT_FALSE(arg.connectOption_);
        if (row.sendsTls) {
            EXPECT_EQ(arg.tlsVersion_, 3);
            EXPECT_EQ(arg.tlsVerifyMode_, 1);
            EXPECT_EQ(arg.rootCertPath_, "stored");
            EXPECT_EQ(arg.clientCertPath_, "stored");
            EXPECT_EQ(arg.clientKeyPath_, "stored");
            EXPECT_EQ(arg.clientPrivkeyPwd_, "stored");
        } else {
            // These are the values of a newly constructed ConnectArg, because copyInto skipped the
            // block.
            EXPECT_EQ(arg.tlsVersion_, 0);
            EXPECT_EQ(arg.tlsVerifyMode_, 0);
            EXPECT_EQ(arg.rootCertPath_, "as constructed");
            EXPECT_EQ(arg.clientCertPath_, "");
            EXPECT_EQ(arg.clientPrivkeyPwd_, "");
        }
    }
}

TEST(ConnectionSettings, TlsTextWithoutZeroByteEndsAtItsField) {
    ConnectionSettings settings;
    ImTlsConfig tls = makeTls(1, 1, "");
    // Fills the field to its last byte and leaves no terminator. The copy must stop after 512
    // characters; reading on to the next zero byte would run past the field.
    std::memset(tls.rootCertPath, 'r', sizeof tls.rootCertPath);
    std::strcpy(tls.clientCertPath, "cert");
    settings.setTlsConfig(tls);
    settings.setNetAccessMode(1);
    immessage::ConnectArg arg;
    settings.copyInto(arg);
    EXPECT_EQ(arg.rootCertPath_, std::string(512, 'r'));
    EXPECT_EQ(arg.clientCertPath_, "cert");
}

// A copy never mixes two cipher lists or two TLS blocks: a writer alternates
// between two consistent states while this thread copies.
TEST(ConnectionSettingsConcurrency, CopiesSeeWholeUpdates) {
    ConnectionSettings settings;
    settings.setNetAccessMode(1);
    // The two states differ in length as well as in value, 64 ones against 3 twos, so a list mixed
    // from both equals neither. The TLS texts differ in the same way, 16 characters against 2.
    const std::vector<std::int32_t> listA(64, 1);
    const std::vector<std::int32_t> listB(3, 2);
    const ImTlsConfig tlsA = makeTls(1, 1, "aaaaaaaaaaaaaaaa");
    const ImTlsConfig tlsB = makeTls(2, 2, "bb");
    // Stored before the writer starts; otherwise an early copy could see the initial ciphers and
    // the empty block and be counted as torn.
    settings.updateCipherList(listB, false);
    settings.setTlsConfig(tlsB);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
            // List and block are updated by separate calls, so a copy may correctly pair listB
            // with tlsA. The check below therefore never ties the list to the block.
            settings.updateCipherList(i % 2 ? listA : listB, false);
            settings.setTlsConfig(i % 2 ? tlsA : tlsB);
        }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        immessage::ConnectArg arg;
        settings.copyInto(arg);
        // The version decides which block the copy should hold, and the other TLS members must
        // then agree with it.
        const bool isA = arg.tlsVersion_ == 1;
        const bool whole = (arg.cipherList_ == listA || arg.cipherList_ == listB) &&
                           arg.tlsVerifyMode_ == (isA ? 1 : 2) &&
                           arg.clientPrivkeyPwd_ == (isA ? "aaaaaaaaaaaaaaaa" : "bb") &&
                           arg.rootCertPath_ == arg.clientPrivkeyPwd_;
        if (!whole) ++torn;
    }
    // The writer loops until it sees this flag, and it must be joined before settings and the
    // lists it refers to go out of scope.
    stop.store(true, std::memory_order_release);
    writer.join();
    EXPECT_EQ(torn, 0);
}

// Four numbers from 0 to 255 separated by dots are enough. White space and a sign may stand before
// a number but not before a dot, so "-0" passes as 0, and text after the fourth number is ignored.
TEST(ConnectAddress, ScansAsDottedQuadLikeTheFourNumberFormat) {
    struct Row {
        const char* name;
        const char* text;
        bool expected;
    };
    // 4294967297 is 2^32 + 1 and would become 1 if it were cut to 32 bits, so the huge number row
    // shows that such a value is refused and not wrapped into range.
    const Row rows[] = {
        {"plain address", "10.1.2.3", true},
        {"bounds", "0.0.0.255", true},
        {"anything after the fourth number", "10.1.2.3:8080", true},
        {"trailing dot and text", "10.1.2.3.example", true},
        {"white space and signs before numbers", " 10. +1.-0.3", true},
        {"octet above 255", "10.1.2.300", false},
        {"negative octet", "10.-1.2.3", false},
        {"three numbers", "10.1.2", false},
        {"space before a dot", "10 .1.2.3", false},
        {"host name", "localhost", false},
        {"huge number", "10.1.2.4294967297", false},
        {"empty", "", false},
        {"null", nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scansAsDottedQuad(row.text), row.expected);
    }
}

// The names need no outside server to give a fixed result: localhost is this machine, and the
// top-level domain "invalid" is reserved so that it does not resolve.
TEST(ConnectAddress, ResolvesOnlyNamesOfThisMachine) {
    struct Row {
        const char* name;
        const char* host;
        bool resolves;
        std::string expected;
    };
    const Row rows[] = {
        {"localhost", "localhost", true, "127.0.0.1"},
        {"dotted quad resolves to itself", "127.0.0.1", true, "127.0.0.1"},
        {"reserved invalid name", "no-such-host.invalid", false, "unchanged"},
        {"empty name", "", false, "unchanged"},
        {"null name", nullptr, false, "unchanged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // On failure the output string must keep its old content, which this marker makes visible.
        std::string quad = "unchanged";
        EXPECT_EQ(resolveToDottedQuad(row.host, quad), row.resolves);
        EXPECT_EQ(quad, row.expected);
    }
}

}  // namespace
