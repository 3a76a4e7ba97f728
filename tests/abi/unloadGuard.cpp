#include "abi/unloadGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

namespace abitest {

void unloadOrEndTheProcess(LibraryLoader& library) {
    std::packaged_task<void()> unload([&library] { library.unload(); });
    std::future<void> unloaded = unload.get_future();
    // Leaving this function with the thread still joinable would call std::terminate, so the
    // timeout path ends the process itself.
    std::thread unloader(std::move(unload));
    if (unloaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "unloading the library did not end within 20 seconds";
        std::fflush(stdout);
        endProcessNow(1);
    }
    unloader.join();
    EXPECT_FALSE(library.loaded());
}

}  // namespace abitest
