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

// Whether a line of the file at path ends with text.
bool hasLineEndingWith(const char* path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() >= text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0)
            return true;
    }
    return false;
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

    // The shut-down left the backend running: its stop is the unload's.
    EXPECT_TRUE(hasLineEndingWith(kLogFile, "network backend stopped"));
    std::remove(kLogFile);
}

}  // namespace
