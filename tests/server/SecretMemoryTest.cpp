// A real imserver keeps no copy of a plain password once a login has been
// checked (the frame that carried it, the parsed request and the hash
// thread's copy are wiped), nor of a password an administrator set. Its
// whole writable memory (heap, stacks, anonymous mappings) is searched
// after password logins, right and wrong, and two admin calls.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "AdminHttp.h"
#include "ProcessMemory.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "imserver/PasswordHasher.h"
#include "readFile.h"

namespace imserver::test {
namespace {

using namespace immessage;

TEST(SecretMemory, NoPlainPasswordStaysInTheServerAfterALogin) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' servers reserve terabytes of shadow memory and keep
    // freed blocks aside: the plain build is the one searched.
    GTEST_SKIP() << "searched in the plain build";
#endif
    // Long and unlike anything else, and given to the server only as a
    // hash, so that any copy found came from the logins.
    const std::string password = "plain-password-4E1B-9D3C-only-in-logins";
    const std::string wrong = "wrong-password-7A2F-1C5D-only-in-logins";
    TempDir dir;
    std::string seed = (dir.path() / "zed.json").string();
    std::ofstream(seed) << R"({"users": [{"staff_id": 9001, "account": "zed", "name": "Zed",
        "dept_id": "10", "password_hash": ")"
                        << hashPassword(password, kTestIterations) << R"("}]})";
    std::string tokenFile = (dir.path() / "admin.token").string();
    ServerProcess server({"--seed", seed, "--admin", "0", "--admin-token-file", tokenFile});
    ASSERT_NE(server.port(), 0);
    // Passwords given to the admin API: a new user's and a reset one.
    const std::string created = "created-password-3B7E-only-in-admin-calls";
    const std::string reset = "reset-password-8C4A-only-in-admin-calls";
    std::string token = testsupport::readFile(tokenFile).substr(0, 64);
    ASSERT_EQ(adminCall(server.adminPort(), token, "POST", "/api/v1/users",
                        R"({"account":"yan","name":"Yan","password":")" + created + "\"}")
                  .status,
              201);
    ASSERT_EQ(adminCall(server.adminPort(), token, "POST", "/api/v1/users/yan/password",
                        R"({"password":")" + reset + "\"}")
                  .status,
              200);
    {
        Client guesser(server.port());
        EXPECT_FALSE(guesser.login("zed", wrong).result_);
    }
    Client zed(server.port());
    zed.loginOk("zed", password);
    Client again(server.port());
    again.loginOk("zed", password, 1);
    // The hash threads are done once the acknowledgements are in.
    for (const std::string& secret : {password, wrong, created, reset}) {
        std::vector<std::string> hits = findInMemory(server.pid(), secret);
        std::string where;
        for (const std::string& hit : hits) where += "\n  " + hit;
        EXPECT_TRUE(hits.empty()) << secret << " is in the server's memory at:" << where;
    }
    // The scan itself finds what is there: the account name is.
    EXPECT_FALSE(findInMemory(server.pid(), "zed").empty());
}

}  // namespace
}  // namespace imserver::test
