// The direct-interface structures byte by byte: every field is written
// through its member, the structure's bytes are taken out whole, and they
// must equal an image built from the documented offsets and sizes alone
// (little-endian integers, alignment gaps untouched). A field at the wrong
// offset, of the wrong size, overlapping another, or an integer in the wrong
// byte order all show as a differing byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qal_im_json.h"

namespace {

constexpr bool kPointer32 = sizeof(void*) == 4;

// One field: where it lives, how wide it is, and how to write a pattern into
// it through the member.
template <class S>
struct FieldRow {
    const char* name;
    std::size_t offset;
    std::size_t size;
    void (*write)(S&, std::uint8_t seed);
};

// The pattern a field of `size` bytes holds for `seed`: seed, seed+1, ... in
// memory order. For integers that is the little-endian value built below.
std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
    return bytes;
}

template <class T>
T littleEndianValue(std::uint8_t seed) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= std::uint64_t(static_cast<std::uint8_t>(seed + i)) << (8 * i);
    }
    return static_cast<T>(value);
}

template <class Array>
void writeText(Array& field, std::uint8_t seed) {
    for (std::size_t i = 0; i < sizeof field; ++i) {
        field[i] = static_cast<char>(static_cast<std::uint8_t>(seed + i));
    }
}

#define QAL_INT_FIELD(S, member, offset)                                                       \
    FieldRow<S> {                                                                              \
#member, offset, sizeof(S::member),                                                    \
            [](S & s,                                                                          \
               std::uint8_t seed) { s.member = littleEndianValue<decltype(S::member)>(seed); } \
    }
#define QAL_TEXT_FIELD(S, member, offset)                               \
    FieldRow<S> {                                                       \
#member, offset, sizeof(S::member),                             \
            [](S & s, std::uint8_t seed) { writeText(s.member, seed); } \
    }

// Writes every row with its own seed and compares the structure's bytes with
// the image the rows' offsets and sizes describe.
template <class S>
void expectLayout(const std::vector<FieldRow<S>>& rows, std::size_t documentedSize) {
    if (documentedSize != 0) {
        EXPECT_EQ(sizeof(S), documentedSize);
    }
    std::vector<std::uint8_t> image(sizeof(S), 0);
    S value;
    std::memset(&value, 0, sizeof value);
    std::uint8_t seed = 1;
    for (const FieldRow<S>& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LE(row.offset + row.size, image.size());
        const std::vector<std::uint8_t> bytes = patternBytes(row.size, seed);
        std::memcpy(image.data() + row.offset, bytes.data(), bytes.size());
        row.write(value, seed);
        seed = static_cast<std::uint8_t>(seed + 37);
    }
    std::vector<std::uint8_t> actual(sizeof(S));
    std::memcpy(actual.data(), &value, sizeof value);
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (actual[i] == image[i]) continue;
        std::string field = "a gap";
        for (const FieldRow<S>& row : rows) {
            if (i >= row.offset && i < row.offset + row.size) field = row.name;
        }
        ADD_FAILURE() << "byte " << i << " (" << field << "): " << int(actual[i]) << ", expected "
                      << int(image[i]);
    }
}

TEST(DirectInterfaceLayout, TlsConfig) {
    using S = ImTlsConfig;
    expectLayout<S>(
        {QAL_INT_FIELD(S, tlsVersion, 0), QAL_INT_FIELD(S, tlsVerifyMode, 4),
         QAL_TEXT_FIELD(S, rootCertPath, 8), QAL_TEXT_FIELD(S, clientCertPath, 520),
         QAL_TEXT_FIELD(S, clientKeyPath, 1032), QAL_TEXT_FIELD(S, clientPrivkeyPwd, 1544)},
        2056);
}

TEST(DirectInterfaceLayout, ProxyConfig) {
    using S = ImProxyConfig;
    // proxyPwd is read up to its zero byte; the header bounds it at 256.
    expectLayout<S>({QAL_TEXT_FIELD(S, proxyIp, 0), QAL_INT_FIELD(S, proxyPort, 1024),
                     QAL_INT_FIELD(S, proxyAuth, 1026), QAL_TEXT_FIELD(S, proxyUsername, 1028),
                     QAL_TEXT_FIELD(S, proxyPwd, 1060)},
                    0);
    EXPECT_EQ(sizeof(ImProxyConfig::proxyPort), 2u);
    EXPECT_EQ(sizeof(ImProxyConfig::proxyAuth), 1u);
}

TEST(DirectInterfaceLayout, LoginParam) {
    using S = ImLoginParam;
    expectLayout<S>({QAL_TEXT_FIELD(S, account, 0), QAL_TEXT_FIELD(S, password, 129),
                     QAL_TEXT_FIELD(S, version, 641), QAL_INT_FIELD(S, authType, 744),
                     QAL_TEXT_FIELD(S, loginTextA, 748), QAL_TEXT_FIELD(S, loginTextB, 780),
                     QAL_TEXT_FIELD(S, ticket, 812), QAL_TEXT_FIELD(S, token, 1836),
                     QAL_INT_FIELD(S, loginValueA, 2860), QAL_TEXT_FIELD(S, loginTextC, 2864),
                     QAL_INT_FIELD(S, loginSwitchA, 3888), QAL_TEXT_FIELD(S, loginTextD, 3892),
                     QAL_INT_FIELD(S, loginSwitchB, 4916), QAL_INT_FIELD(S, loginSwitchC, 4920),
                     QAL_INT_FIELD(S, waitSeconds, 4924), QAL_TEXT_FIELD(S, loginTextE, 4928)},
                    0);
    EXPECT_EQ(sizeof(ImLoginParam::account), 129u);
    EXPECT_EQ(sizeof(ImLoginParam::version), 100u);
    EXPECT_EQ(sizeof(ImLoginParam::authType), 4u);
}

TEST(DirectInterfaceLayout, LoginAckItem) {
    using S = ImLoginAckItem;
    expectLayout<S>({QAL_INT_FIELD(S, itemValueA, 0), QAL_INT_FIELD(S, itemValueB, 4),
                     QAL_INT_FIELD(S, itemValueC, 8), QAL_INT_FIELD(S, reserved, 12)},
                    16);
}

TEST(DirectInterfaceLayout, LoginAckInfo) {
    using S = ImLoginAckInfo;
    // On the 32-bit targets the layout is the published one; a 64-bit build
    // widens the items pointer and moves everything after it.
    const std::size_t wide = kPointer32 ? 0 : 4;
    std::vector<FieldRow<S>> rows = {
        QAL_INT_FIELD(S, result, 0),
        QAL_INT_FIELD(S, loginResult, 4),
        QAL_INT_FIELD(S, ackValueB, 8),
        QAL_INT_FIELD(S, ackValueC, 12),
        QAL_TEXT_FIELD(S, ackTextA, 16),
        QAL_INT_FIELD(S, ackValueA, 1040),
        QAL_TEXT_FIELD(S, ackTextB, 1044),
        QAL_TEXT_FIELD(S, ackTextC, 2068),
        QAL_TEXT_FIELD(S, ackTextD, 2083),
        QAL_INT_FIELD(S, ackValueD, 2216),
        QAL_INT_FIELD(S, ackValueE, 2224),
        FieldRow<S>{"items", 2228 + wide, sizeof(void*),
                    [](S& s, std::uint8_t seed) {
                        s.items = reinterpret_cast<ImLoginAckItem*>(
                            littleEndianValue<std::uintptr_t>(seed));
                    }},
        QAL_INT_FIELD(S, itemCount, 2232 + 2 * wide),
        QAL_INT_FIELD(S, ackValueF, 2236 + 2 * wide),
        QAL_TEXT_FIELD(S, ackTextE, 2240 + 2 * wide),
        QAL_TEXT_FIELD(S, ackTextF, 3264 + 2 * wide),
    };
    expectLayout<S>(rows, kPointer32 ? 4288 : 4296);
    EXPECT_EQ(sizeof(ImLoginAckInfo::ackValueD), 8u);
}

// The callback types and the integer types of the exports are the widths a
// 32-bit host expects.
TEST(DirectInterfaceLayout, ScalarWidthsOfTheTarget) {
    if (!kPointer32) GTEST_SKIP() << "a 64-bit build";
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(ImKickOutCallback), 4u);
    EXPECT_EQ(sizeof(int), 4u);
    EXPECT_EQ(alignof(ImLoginAckInfo), 8u);
}

}  // namespace
