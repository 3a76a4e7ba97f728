// The order in which the library's static objects go when it is unloaded. A
// host that stops the worker (IMServiceShutDown) without stopping the message
// service first leaves the service's backend running; the backend then shuts
// down while the library is unloaded, and its last line must still reach the
// service's log, which therefore has to outlive it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "abi/LibraryLoader.h"
#include "abi/unloadGuard.h"

namespace {

constexpr const char* kLogFile = "unload_order_test.log";
constexpr int kLogLevelDebug = 1;

std::string lastLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) last = line;
    return last;
}

TEST(LibraryUnloadOrder, TheServiceLogOutlivesTheBackendItRecords) {
#if defined(_WIN32)
    GTEST_SKIP() << "a running backend's threads cannot be joined while a DLL is unloaded";
#endif
    std::remove(kLogFile);
    abitest::LibraryLoader library(QAL_IM_JSON_LIBRARY);
    ASSERT_TRUE(library.loaded()) << QAL_IM_JSON_LIBRARY << ": " << library.error();
    auto init = library.function<int (*)()>("ImInit");
    auto setLog = library.function<void (*)(const char*, int, int, int)>("ImSetLogParams");
    auto shutdown = library.function<int (*)()>("IMServiceShutDown");

    // The service is started before its log is configured, as a host may do.
    ASSERT_EQ(init(), 0);
    setLog(kLogFile, kLogLevelDebug, 64, 1);
    ASSERT_EQ(shutdown(), 0);
    abitest::unloadOrEndTheProcess(library);

    const std::string last = lastLine(kLogFile);
    const std::string expected = "network backend stopped";
    ASSERT_GE(last.size(), expected.size()) << last;
    EXPECT_EQ(last.substr(last.size() - expected.size()), expected) << last;
    std::remove(kLogFile);
}

}  // namespace
