// A host that logs in, so that the heartbeat runs on the timer thread, and
// shuts the library down without logging out before unloading it. ImUnInit
// must end every thread of the library, the timer thread included, in the
// host's own call: a Windows DLL cannot join one while it is being unloaded
// (a hang there ends the process with a failure). A scripted server in this
// process answers the login.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "abi/LibraryLoader.h"
#include "abi/unloadGuard.h"
#include "immessage/Session.h"
#include "imtestpeer/TestPeer.h"
#include "qal_im_json.h"

namespace {

constexpr int kCycles = 3;

immessage::LoginAck acceptedLogin() {
    immessage::LoginAck ack;
    ack.result_ = true;
    ack.loginResult_ = 1;
    return ack;
}

TEST(LibraryUnloadAfterLogin, ShutDownWithTheHeartbeatRunningLeavesNoThreadAndUnloads) {
    imtestpeer::TestPeer server;
    server.answer(immessage::LoginArg::kType, acceptedLogin());
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        abitest::LibraryLoader library(QAL_IM_JSON_LIBRARY);
        ASSERT_TRUE(library.loaded()) << QAL_IM_JSON_LIBRARY << ": " << library.error();
        auto init = library.function<int (*)()>("ImInit");
        auto uninit = library.function<int (*)()>("ImUnInit");
        auto connect = library.function<int32_t (*)(const char*, uint16_t, int32_t, ImProxyConfig*,
                                                    const ImTlsConfig*, const int32_t*, int32_t)>(
            "ImConnectToServer");
        auto login = library.function<int32_t (*)(const ImLoginParam*, ImLoginAckInfo*)>("ImLogin");
        auto freeAck = library.function<void (*)(ImLoginAckInfo*)>("ImFreeAck");
        const std::size_t before = abitest::threadCount();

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
        // The worker, the service's threads and the timer thread of the
        // heartbeat; none of them is left after ImUnInit.
        if (before != 0) {
            EXPECT_GT(abitest::threadCount(), before);
        }
        ASSERT_EQ(uninit(), 0);
        EXPECT_EQ(abitest::threadCount(), before);

        abitest::unloadOrEndTheProcess(library);
        EXPECT_FALSE(abitest::LibraryLoader::resident(QAL_IM_JSON_LIBRARY));
    }
}

}  // namespace
