// The built library as a host sees it: loaded at run time, every export
// resolved by its plain name, and the main paths driven through those
// function pointers only (start-up, the JSON exchange, the direct connect and
// login, Base64 and gzip, shut-down). The same test runs against the Linux
// shared object and, under wine, against qal_im_json.dll.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "abi/LibraryLoader.h"
#include "abi/unloadGuard.h"
#include "qal_im_json.h"

namespace {

// The names of tests/abi/exports.txt, as string literals.
const char* const kExportNames[] = {
#include "exportNames.inc"
};

class LibraryExports : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { library_ = new abitest::LibraryLoader(QAL_IM_JSON_LIBRARY); }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(library_->loaded()) << QAL_IM_JSON_LIBRARY << ": " << library_->error();
    }

    template <class Function>
    static Function get(const char* name) {
        auto function = library_->function<Function>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    // The next text the library hands out, waiting up to ten seconds, or ""
    // when none comes.
    static std::string nextText() {
        auto wait = get<bool (*)(char**, int)>("IMWaitMsgExport");
        auto release = get<void (*)(char*)>("IMFreeExportMsg");
        char* text = nullptr;
        if (!wait(&text, 10000)) return "";
        std::string copy = text;
        release(text);
        return copy;
    }

    static abitest::LibraryLoader* library_;
};

abitest::LibraryLoader* LibraryExports::library_ = nullptr;

TEST_F(LibraryExports, EveryListedNameResolves) {
    for (const char* name : kExportNames) {
        SCOPED_TRACE(name);
        EXPECT_NE(library_->symbol(name), nullptr);
    }
    // Decorated forms are not exported.
    EXPECT_EQ(library_->symbol("_ImInit"), nullptr);
    EXPECT_EQ(library_->symbol("ImInit@0"), nullptr);
}

TEST_F(LibraryExports, BeforeStartUpNothingHappens) {
    auto exportText = get<bool (*)(char**)>("IMSendMsgExport");
    auto import = get<int (*)(char*, int)>("IMRecvMsgImport");
    auto connect =
        get<int32_t (*)(const char*, uint16_t, int32_t, ImProxyConfig*, const ImTlsConfig*,
                        const int32_t*, int32_t)>("ImConnectToServer");
    auto login = get<int32_t (*)(const ImLoginParam*, ImLoginAckInfo*)>("ImLogin");

    char* text = nullptr;
    EXPECT_FALSE(exportText(&text));
    EXPECT_EQ(text, nullptr);

    char request[] = R"({"cmd":62,"sno":1})";
    import(request, static_cast<int>(std::strlen(request)));
    EXPECT_STREQ(request, R"({"cmd":62,"sno":1})");

    ImProxyConfig proxy{};
    std::strcpy(proxy.proxyIp, "localhost");
    std::strcpy(proxy.proxyUsername, "user");
    EXPECT_EQ(connect("127.0.0.1", 1, 0, &proxy, nullptr, nullptr, 0), 1);
    EXPECT_STREQ(proxy.proxyIp, "localhost");
    EXPECT_EQ(proxy.proxyAuth, 0);

    ImLoginParam param{};
    std::strcpy(param.version, "1.0");
    ImLoginAckInfo ack{};
    ack.result = 7;
    EXPECT_EQ(login(&param, &ack), 1);
    EXPECT_EQ(ack.result, 7);
}

TEST_F(LibraryExports, RequestRoundTripsThroughTheWorker) {
    auto init = get<int (*)()>("ImInit");
    auto uninit = get<int (*)()>("ImUnInit");
    auto import = get<int (*)(char*, int)>("IMRecvMsgImport");
    auto exportText = get<bool (*)(char**)>("IMSendMsgExport");

    ASSERT_EQ(init(), 0);
    char request[] = R"({"cmd":62,"sno":1})";
    const std::size_t length = std::strlen(request);
    EXPECT_EQ(import(request, static_cast<int>(length)), 0);
    EXPECT_EQ(std::string(request, length), std::string(length, '\0'));
    EXPECT_EQ(nextText(), R"({"description":"qal_im_p2p","rsp":62,"sno":1,"result":1,)"
                          R"("reason":"no longer support p2p"})");
    EXPECT_EQ(uninit(), 0);

    char* text = nullptr;
    EXPECT_FALSE(exportText(&text));
}

TEST_F(LibraryExports, SynchronousCommandWithoutWorker) {
    auto sendCmd = get<int (*)(const char*)>("IMSendCmd");
    auto startup = get<int (*)()>("IMServiceStartup");
    auto shutdown = get<int (*)()>("IMServiceShutDown");

    sendCmd(R"({"cmd":62,"sno":9})");
    EXPECT_EQ(nextText(), R"({"description":"qal_im_p2p","rsp":62,"sno":9,"result":1,)"
                          R"("reason":"no longer support p2p"})");
    // A worker started and stopped takes the engine with it.
    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(shutdown(), 0);
}

TEST_F(LibraryExports, DirectConnectAndLoginFailures) {
    auto init = get<int (*)()>("ImInit");
    auto uninit = get<int (*)()>("ImUnInit");
    auto connect =
        get<int32_t (*)(const char*, uint16_t, int32_t, ImProxyConfig*, const ImTlsConfig*,
                        const int32_t*, int32_t)>("ImConnectToServer");
    auto login = get<int32_t (*)(const ImLoginParam*, ImLoginAckInfo*)>("ImLogin");
    auto freeAck = get<void (*)(ImLoginAckInfo*)>("ImFreeAck");

    ASSERT_EQ(init(), 0);

    // The proxy name is resolved and written back, proxyAuth follows the
    // user name, and the connect to a closed port fails.
    ImProxyConfig proxy{};
    std::strcpy(proxy.proxyIp, "localhost");
    proxy.proxyAuth = 9;
    std::strcpy(proxy.proxyUsername, "user");
    EXPECT_EQ(connect("127.0.0.1", 1, 0, &proxy, nullptr, nullptr, 0), 1);
    EXPECT_STREQ(proxy.proxyIp, "127.0.0.1");
    EXPECT_EQ(proxy.proxyAuth, 1);

    // A login without a version is refused before anything is sent.
    ImLoginParam param{};
    param.authType = 2;
    ImLoginAckInfo ack{};
    ack.result = 7;
    EXPECT_EQ(login(&param, &ack), 1);
    EXPECT_EQ(ack.result, 7);
    EXPECT_EQ(nextText(), R"({"description":"IM_E_EVENT_IM_ERROR_NOTIFY","notify":163890,)"
                          R"("param":{"source":"qal_im_login","detail":"",)"
                          R"("message":"version length invalidate","flag":true}})");
    freeAck(&ack);
    EXPECT_EQ(ack.items, nullptr);
    EXPECT_EQ(ack.itemCount, 0u);

    EXPECT_EQ(uninit(), 0);
}

TEST_F(LibraryExports, Base64AndGzipRoundTrip) {
    auto encode = get<int32_t (*)(const char*, char*, int32_t*)>("qal_im_base64_encode");
    auto decode = get<int32_t (*)(const char*, char*, int32_t*)>("qal_im_base64_decode");
    auto compress = get<int32_t (*)(const char*, char**, int32_t*)>("qal_im_gzlib_comp");
    auto uncompress = get<int32_t (*)(const char*, char**, int32_t*)>("qal_im_gzlib_uncomp");

    char encoded[16] = {};
    int32_t length = 5;
    ASSERT_EQ(encode("hello", encoded, &length), 0);
    EXPECT_STREQ(encoded, "aGVsbG8=");
    EXPECT_EQ(length, 8);

    char decoded[16] = {};
    ASSERT_EQ(decode(encoded, decoded, &length), 0);
    EXPECT_EQ(std::string(decoded, static_cast<std::size_t>(length)), "hello");

    const std::string text(1000, 'q');
    char* packed = nullptr;
    length = static_cast<int32_t>(text.size());
    ASSERT_EQ(compress(text.c_str(), &packed, &length), 0);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(length, 100);
    char* unpacked = nullptr;
    ASSERT_EQ(uncompress(packed, &unpacked, &length), 0);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(std::string(unpacked, static_cast<std::size_t>(length)), text);
    // The buffers are the C library's, released by the host with free().
    std::free(packed);
    std::free(unpacked);
}

// Last in the suite: a host may unload the library after ImUnInit.
TEST_F(LibraryExports, UnloadsAfterTheServiceRan) {
    auto init = get<int (*)()>("ImInit");
    auto uninit = get<int (*)()>("ImUnInit");
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(uninit(), 0);
    abitest::unloadOrEndTheProcess(*library_);
    // The tests run in one process where the runner does not start one per
    // test (the Windows build): the ones after this load the library again.
    delete library_;
    library_ = new abitest::LibraryLoader(QAL_IM_JSON_LIBRARY);
}

}  // namespace

TEST_F(LibraryExports, VersionMatchesTheHeader) {
    auto version = get<const char* (*)()>("ImGetVersion");
    ASSERT_NE(version(), nullptr);
    EXPECT_STREQ(version(), QAL_IM_JSON_VERSION);
    // The same static text every time, before and after start-up.
    EXPECT_EQ(version(), version());
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d.%d.%d", QAL_IM_JSON_VERSION_MAJOR,
                  QAL_IM_JSON_VERSION_MINOR, QAL_IM_JSON_VERSION_PATCH);
    EXPECT_STREQ(version(), expected);
    EXPECT_EQ(QAL_IM_JSON_VERSION_NUMBER, QAL_IM_JSON_VERSION_MAJOR * 10000 +
                                              QAL_IM_JSON_VERSION_MINOR * 100 +
                                              QAL_IM_JSON_VERSION_PATCH);
}
