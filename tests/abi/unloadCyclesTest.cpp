// A host that loads the library only while it needs it: load, start, use,
// shut down and unload, again and again. Each unload must unmap the library
// and free everything it made: the engine, the service's log with its file,
// the named loggers, the timer manager. The sanitizer build checks the last
// part when the process ends (LeakSanitizer), here as in every other suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "abi/LibraryLoader.h"
#include "abi/unloadGuard.h"
#include "qal_im_json.h"

namespace {

constexpr int kCycles = 3;
constexpr const char* kLogFile = "unload_cycles_test.log";
constexpr int kLogLevelInfo = 2;

// The next text the library hands out, waiting up to ten seconds, or "".
std::string nextText(const abitest::LibraryLoader& library) {
    auto wait = library.function<bool (*)(char**, int)>("IMWaitMsgExport");
    auto release = library.function<void (*)(char*)>("IMFreeExportMsg");
    char* text = nullptr;
    if (!wait(&text, 10000)) return "";
    std::string copy = text;
    release(text);
    return copy;
}

// Hands a request in through IMRecvMsgImport and returns the one text it
// brings back.
std::string roundTrip(const abitest::LibraryLoader& library, const std::string& request) {
    auto import = library.function<int (*)(char*, int)>("IMRecvMsgImport");
    std::string buffer = request;
    if (import(buffer.data(), static_cast<int>(buffer.size())) != 0) return "refused";
    return nextText(library);
}

// One use of the library between load and unload: the service's log goes to
// a file, a request runs on the worker, and a TLS password too long for its
// field writes a line to the "CTK" logger.
void useTheLibrary(const abitest::LibraryLoader& library) {
    auto setLog = library.function<void (*)(const char*, int, int, int)>("ImSetLogParams");
    auto init = library.function<int (*)()>("ImInit");
    auto uninit = library.function<int (*)()>("ImUnInit");
    ASSERT_NE(setLog, nullptr);
    ASSERT_NE(init, nullptr);
    ASSERT_NE(uninit, nullptr);

    setLog(kLogFile, kLogLevelInfo, 64, 1);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(roundTrip(library, R"({"cmd":62,"sno":1})"),
              R"({"description":"qal_im_p2p","rsp":62,"sno":1,"result":1,)"
              R"("reason":"no longer support p2p"})");
    const std::string longPassword(600, 'p');
    EXPECT_EQ(roundTrip(library, R"({"cmd":92,"sno":2,"param":{"tls_verision":3,)"
                                 R"("tls_verify_mode":0,"client_privkey_pwd":")" +
                                     longPassword + R"("}})"),
              R"({"description":"qal_im_set_tls_param","rsp":92,"sno":2,"result":0})");
    EXPECT_EQ(uninit(), 0);
}

TEST(LibraryUnloadCycles, StartsShutsDownAndUnloadsThreeTimes) {
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        abitest::LibraryLoader library(QAL_IM_JSON_LIBRARY);
        ASSERT_TRUE(library.loaded()) << QAL_IM_JSON_LIBRARY << ": " << library.error();
        useTheLibrary(library);
        abitest::unloadOrEndTheProcess(library);
        // Unmapped: its static objects were destroyed, and the next load
        // builds them afresh.
        EXPECT_FALSE(abitest::LibraryLoader::resident(QAL_IM_JSON_LIBRARY));
    }
    std::remove(kLogFile);
}

}  // namespace
