// A host that logs in, so that the heartbeat runs on the timer thread, and
// unloads the library without logging out: once after ImUnInit, which must
// end every thread of the library, the timer thread included, in the host's
// own call (a Windows DLL cannot join one while it is being unloaded), and
// once without any shut-down while the connection is live and the server
// pushes, when the unload itself must end them. A hang ends the process with
// a failure. A scripted server in this process answers the login.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "abi/LibraryLoader.h"
#include "abi/unloadGuard.h"
#include "immessage/Session.h"
#include "imtestpeer/TestPeer.h"
#include "qal_im_json.h"
#include "threadCount.h"

namespace {

constexpr int kCycles = 3;

immessage::LoginAck acceptedLogin() {
    immessage::LoginAck ack;
    ack.result_ = true;
    ack.loginResult_ = 1;
    return ack;
}

// The exports a connected host uses, resolved from one loaded library.
struct ConnectedHost {
    explicit ConnectedHost(const abitest::LibraryLoader& library)
        : init(library.function<int (*)()>("ImInit")),
          uninit(library.function<int (*)()>("ImUnInit")),
          connect(library.function<int32_t (*)(const char*, uint16_t, int32_t, ImProxyConfig*,
                                               const ImTlsConfig*, const int32_t*, int32_t)>(
              "ImConnectToServer")),
          login(library.function<int32_t (*)(const ImLoginParam*, ImLoginAckInfo*)>("ImLogin")),
          freeAck(library.function<void (*)(ImLoginAckInfo*)>("ImFreeAck")) {}

    // ImInit, the connect and an accepted login (which starts the heartbeat).
    void logIn(const imtestpeer::TestPeer& server) const {
        ASSERT_EQ(init(), 0);
        ASSERT_EQ(connect("127.0.0.1", server.port(), 0, nullptr, nullptr, nullptr, 0), 0);
        ImLoginParam param{};
        std::strcpy(param.account, "alice");
        std::strcpy(param.password, "pw");
        std::strcpy(param.version, "1.0");
        param.authType = 1;
        ImLoginAckInfo ack{};
        ASSERT_EQ(login(&param, &ack), 0);
        freeAck(&ack);
    }

    int (*init)();
    int (*uninit)();
    int32_t (*connect)(const char*, uint16_t, int32_t, ImProxyConfig*, const ImTlsConfig*,
                       const int32_t*, int32_t);
    int32_t (*login)(const ImLoginParam*, ImLoginAckInfo*);
    void (*freeAck)(ImLoginAckInfo*);
};

TEST(LibraryUnloadAfterLogin, ShutDownWithTheHeartbeatRunningLeavesNoThreadAndUnloads) {
    imtestpeer::TestPeer server;
    server.answer(immessage::LoginArg::kType, acceptedLogin());
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        abitest::LibraryLoader library(QAL_IM_JSON_LIBRARY);
        ASSERT_TRUE(library.loaded()) << QAL_IM_JSON_LIBRARY << ": " << library.error();
        const ConnectedHost host(library);
        const std::size_t before = testsupport::threadCount();
        ASSERT_NO_FATAL_FAILURE(host.logIn(server));
        // The worker, the service's threads and the timer thread of the
        // heartbeat; none of them is left after ImUnInit.
        if (before != 0) {
            EXPECT_GT(testsupport::threadCount(), before);
        }
        ASSERT_EQ(host.uninit(), 0);
        EXPECT_EQ(testsupport::threadCountSettledAt(before), before);

        abitest::unloadOrEndTheProcess(library);
        EXPECT_FALSE(abitest::LibraryLoader::resident(QAL_IM_JSON_LIBRARY));
    }
}

// How a host leaves a live, logged-in connection before it unloads.
struct LeavingRow {
    const char* name;
    const char* shutDown;  // export called before the unload, or null for none
};

TEST(LibraryUnloadAfterLogin, UnloadWhileConnectedAndPushedToEndsEveryThread) {
#if defined(_WIN32)
    GTEST_SKIP() << "a Windows DLL cannot join its threads while it is being unloaded";
#else
    const LeavingRow rows[] = {
        {"no shut-down at all", nullptr},
        {"IMServiceShutDown without ImUnInit", "IMServiceShutDown"},
    };
    imtestpeer::TestPeer server;
    server.answer(immessage::LoginArg::kType, acceptedLogin());
    int connections = 0;
    for (const LeavingRow& row : rows) {
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
            SCOPED_TRACE(std::string(row.name) + ", cycle " + std::to_string(cycle));
            const std::size_t before = testsupport::threadCount();
            abitest::LibraryLoader library(QAL_IM_JSON_LIBRARY);
            ASSERT_TRUE(library.loaded()) << QAL_IM_JSON_LIBRARY << ": " << library.error();
            ASSERT_NO_FATAL_FAILURE(ConnectedHost(library).logIn(server));
            ++connections;
            // Pushes go on arriving until the connection closes; nobody
            // collects them.
            immessage::KickoutNotify push;
            ASSERT_TRUE(
                server.flood(push.type(), push.toJson().toString(false, true, 0), 10'000'000));
            if (row.shutDown != nullptr) {
                EXPECT_EQ(library.function<int (*)()>(row.shutDown)(), 0);
            }

            abitest::unloadOrEndTheProcess(library);
            EXPECT_EQ(testsupport::threadCountSettledAt(before), before);
            EXPECT_TRUE(server.waitForClosed(connections));
        }
    }
#endif
}

}  // namespace
