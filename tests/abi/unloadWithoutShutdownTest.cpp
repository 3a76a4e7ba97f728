// A host that unloads the library without shutting it down, with requests
// still queued for the worker: unloading must stop the service the library
// started and end the worker before their code and memory go, leaving no
// thread of the library behind.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "abi/LibraryLoader.h"
#include "abi/unloadGuard.h"
#include "threadCount.h"

namespace {

TEST(LibraryUnloadWithoutShutdown, EndsTheWorkerAndTheService) {
#if defined(_WIN32)
    GTEST_SKIP() << "a Windows DLL cannot join its threads while it is being unloaded";
#else
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::size_t before = testsupport::threadCount();
        abitest::LibraryLoader library(QAL_IM_JSON_LIBRARY);
        ASSERT_TRUE(library.loaded()) << QAL_IM_JSON_LIBRARY << ": " << library.error();
        auto init = library.function<int (*)()>("ImInit");
        auto import = library.function<int (*)(char*, int)>("IMRecvMsgImport");
        ASSERT_EQ(init(), 0);
        // Work in hand and queued at the unload; nobody collects the answers.
        for (int i = 0; i < 500; ++i) {
            std::string request = R"({"cmd":62,"sno":)" + std::to_string(i) + "}";
            import(request.data(), static_cast<int>(request.size()));
        }
        abitest::unloadOrEndTheProcess(library);
        EXPECT_EQ(testsupport::threadCountSettledAt(before), before);
    }
#endif
}

}  // namespace
