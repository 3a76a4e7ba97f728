// The admin API of a real server over sockets: each call's effect as a
// real client sees it (a kick-out, a refused login, a new user logging in),
// authentication failures, bad input, and the backup.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "AdminHttp.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "imserver/ErrorCodes.h"
#include "readFile.h"

namespace imserver::test {
namespace {

using namespace immessage;

// kickedOut() compares this with the reason_ of the KickoutNotify, so a session closed for another
// reason fails the test.
constexpr std::int32_t kKickByAdministrator = 3;

// A server with its admin address on, and its token.
class AdminTest : public ::testing::Test {
  protected:
    // Starts a server with an in-memory store for each test. The order matters: the token file and
    // the admin port are read only after startServer() has returned, because the server writes the
    // one and settles the other.
    void SetUp() override {
        ServerConfig config;
        config.adminAddress = "127.0.0.1";
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The real one is asked for below with adminPort().
        config.adminPort = 0;
        config.adminTokenFile = (dir_.path() / "admin.token").string();
        server_ = startServer(":memory:", true, config);
        token_ = testsupport::readFile(config.adminTokenFile);
        // The file ends the token with a newline, which must not get into the Authorization
        // header. The newline has to be there: without it find() gives npos and resize() throws.
        token_.resize(token_.find('\n'));
        port_ = server_->adminPort();
    }

    // Sends the request with the fixture's valid token. Tests of refused authentication use
    // httpCall() or httpExchange() instead, which add no token of their own.
    HttpReply call(const std::string& method, const std::string& path,
                   const std::string& body = "") {
        return adminCall(port_, token_, method, path, body);
    }
    // Opens a further connection and keeps it until the test ends. The vector holds pointers, so a
    // reference returned earlier stays valid when later calls make the vector grow.
    Client& client() {
        clients_.push_back(std::make_unique<Client>(server_->port()));
        return *clients_.back();
    }
    Client& loggedIn(const std::string& account, const std::string& password) {
        Client& c = client();
        c.loginOk(account, password);
        return c;
    }
    // The session was sent the administrator's kick-out and closed.
    static void kickedOut(Client& session) {
        // The notice is awaited before the disconnect, so a session that is merely dropped without
        // being told the reason does not pass.
        EXPECT_EQ(session.waitFor<KickoutNotify>().reason_, kKickByAdministrator);
        EXPECT_TRUE(session.waitDisconnected());
    }
    // Logs in on a new connection with a token in place of a password. It returns the
    // acknowledgement unchecked, since callers expect success in some cases and refusal in others.
    LoginAck tokenLogin(const std::string& account, const std::string& token) {
        LoginArg arg;
        arg.account_ = account;
        arg.token_ = token;
        arg.authType_ = 4;
        arg.version_ = "test";
        return client().request<LoginAck>(arg);
    }

    // Members are destroyed in reverse order: the clients disconnect first, then the server stops,
    // and the directory with its token file goes last. Keep this order when adding members.
    TempDir dir_;
    std::unique_ptr<Server> server_;
    std::string token_;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(AdminTest, TheTokenFileIsMadePrivateWithARandomToken) {
    EXPECT_EQ(token_.size(), 64u);
    EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto permissions = std::filesystem::status(dir_.path() / "admin.token").permissions();
    // The mask keeps the nine permission bits for owner, group and others. Comparing for equality
    // means that a single extra bit, such as group read, fails the test.
    EXPECT_EQ(permissions & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AdminTest, ADisabledUserIsKickedOutAndCannotLogInUntilEnabled) {
    // The session must exist before the account is disabled, or there would be nobody to receive
    // the kick-out checked below.
    Client& alice = loggedIn("alice", "alice-pw");
    HttpReply disabled = call("POST", "/api/v1/users/alice/disable");
    ASSERT_EQ(disabled.status, 200) << disabled.body;
    EXPECT_TRUE(disabled.json()["disabled"].GetBool());
    kickedOut(alice);

    LoginAck refused = client().login("alice", "alice-pw");
    EXPECT_FALSE(refused.result_);
    EXPECT_EQ(refused.errorCode_, code(ErrorCode::AccountDisabled));
    // A wrong password says nothing of the account's state.
    EXPECT_EQ(client().login("alice", "wrong-pw").errorCode_, code(ErrorCode::BadCredentials));
    EXPECT_TRUE(call("GET", "/api/v1/users/alice").json()["disabled"].GetBool());

    ASSERT_EQ(call("POST", "/api/v1/users/alice/enable").status, 200);
    EXPECT_TRUE(client().login("alice", "alice-pw").result_);
}

// The table of calls and what a client of the account sees afterwards.
TEST_F(AdminTest, EachCallHasItsEffectOnTheAccountsSessionsAndLogins) {
    struct Row {
        const char* name;
        const char* method;
        const char* path;
        const char* body;
        bool kicksOut;
        const char* passwordAfter;  // logs in with it afterwards (null: none does)
        // 0 means that the old password still works. The same value also decides whether the old
        // login token is expected to work.
        std::int32_t codeWithOld;   // the answer to the old password afterwards
    };
    // The rows share one server, so their order counts. The kick leaves bob's password as it was,
    // and the reset row needs it to log in; with the two swapped, the kick row would fail at its
    // first login. The delete uses carol, so that bob stays usable.
    const Row rows[] = {
        {"kick", "DELETE", "/api/v1/sessions/bob", "", true, "bob-pw", 0},
        {"password reset", "POST", "/api/v1/users/bob/password", R"({"password":"bob-new-pw"})",
         true, "bob-new-pw", code(ErrorCode::BadCredentials)},
        {"delete", "DELETE", "/api/v1/users/carol", "", true, nullptr,
         code(ErrorCode::BadCredentials)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string account =
            std::string(row.path).find("carol") != std::string::npos ? "carol" : "bob";
        // Test accounts have their name plus "-pw" as password: the path /api/v1/users/carol gives
        // the account carol and the password carol-pw.
        std::string old = account + "-pw";
        Client& session = client();
        // The acknowledgement is kept because its ackTextE_ is the login token that is tried again
        // after the call.
        LoginAck ack = session.login(account, old);
        ASSERT_TRUE(ack.result_);
        session.sync();
        HttpReply reply = call(row.method, row.path, row.body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        if (row.kicksOut) kickedOut(session);
        // The login token given before no longer works after a reset or a delete.
        EXPECT_EQ(tokenLogin(account, ack.ackTextE_).result_, row.codeWithOld == 0);
        EXPECT_EQ(client().login(account, old).errorCode_, row.codeWithOld);
        if (row.passwordAfter != nullptr) {
            EXPECT_TRUE(client().login(account, row.passwordAfter).result_);
        }
    }
    // Relies on the delete row above having run.
    EXPECT_EQ(call("GET", "/api/v1/users/carol").status, 404);
}

TEST_F(AdminTest, ACreatedUserLogsInAndAnUpdateReachesItsSession) {
    HttpReply created = call("POST", "/api/v1/users",
                             R"({"account":"zoe","name":"Zoe Ng","dept_id":20,)"
                             R"("password":"zoe-password","mobile":"555-0300"})");
    ASSERT_EQ(created.status, 201) << created.body;
    rapidjson::Document user = created.json();
    EXPECT_STREQ(user["account"].GetString(), "zoe");
    EXPECT_EQ(user["dept_id"].GetInt(), 20);
    EXPECT_STREQ(user["record"]["mobile"].GetString(), "555-0300");
    // The request gave only dept_id 20, so the server has filled in the department's name itself.
    EXPECT_STREQ(user["record"]["dept_name_en"].GetString(), "Sales");
    EXPECT_GT(user["staff_id"].GetInt(), 2002);
    // The reply describes the new user but must not echo the password it was created with.
    EXPECT_EQ(created.body.find("zoe-password"), std::string::npos);

    Client& zoe = loggedIn("zoe", "zoe-password");
    HttpReply updated =
        call("PATCH", "/api/v1/users/zoe", R"({"name":"Zoe Ng-Li","dept_id":10,"title":"Lead"})");
    ASSERT_EQ(updated.status, 200) << updated.body;
    // The notice goes to a live session, so zoe has to be logged in before the PATCH is sent.
    UserInfoChangeNotify notice = zoe.waitFor<UserInfoChangeNotify>();
    EXPECT_EQ(notice.userInfo_.name_, "Zoe Ng-Li");
    EXPECT_EQ(notice.userInfo_.title_, "Lead");
    rapidjson::Document after = call("GET", "/api/v1/users/zoe").json();
    EXPECT_EQ(after["dept_id"].GetInt(), 10);
    // The PATCH did not mention the mobile number: fields left out of an update keep their values.
    EXPECT_STREQ(after["record"]["mobile"].GetString(), "555-0300");

    // The lower-case text finds "Zoe Ng-Li", so the search ignores case and looks at the name, as
    // the account "zoe" does not contain it.
    rapidjson::Document found = call("GET", "/api/v1/users?search=ng-li").json();
    ASSERT_EQ(found["total"].GetInt(), 1);
    EXPECT_STREQ(found["users"][0]["account"].GetString(), "zoe");
    rapidjson::Document page = call("GET", "/api/v1/users?offset=1&limit=2").json();
    // The total counts all the users and not just the page: 5 in all, zoe included, while offset 1
    // and limit 2 return two of them.
    EXPECT_EQ(page["total"].GetInt(), 5);
    EXPECT_EQ(page["users"].Size(), 2u);
}

TEST_F(AdminTest, DepartmentsAreMadeRenamedAndDeletedOnlyWhenEmpty) {
    HttpReply made = call("POST", "/api/v1/departments", R"({"name":"Support","parent_id":1})");
    ASSERT_EQ(made.status, 201) << made.body;
    int id = made.json()["id"].GetInt();
    // The full name is the parent's full name, a slash and the department's own name. The rename
    // below sends only a name, yet the full name must follow it and keep the parent.
    EXPECT_STREQ(made.json()["full_name"].GetString(), "Corp/Support");
    std::string path = "/api/v1/departments/" + std::to_string(id);
    HttpReply renamed = call("PATCH", path, R"({"name":"Help desk"})");
    EXPECT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_STREQ(renamed.json()["full_name"].GetString(), "Corp/Help desk");

    HttpReply busy = call("DELETE", "/api/v1/departments/20");
    EXPECT_EQ(busy.status, 409);
    EXPECT_NE(busy.body.find("has 2 users"), std::string::npos) << busy.body;
    EXPECT_EQ(call("DELETE", "/api/v1/departments/1").status, 409);  // departments under it
    EXPECT_EQ(call("DELETE", path).status, 200);
    // The first delete removed the department, so repeating it finds nothing and answers 404, not
    // 200.
    EXPECT_EQ(call("DELETE", path).status, 404);
    rapidjson::Document list = call("GET", "/api/v1/departments").json();
    // The new department is gone and the two refused deletes removed nothing.
    EXPECT_EQ(list["departments"].Size(), 3u);
}

TEST_F(AdminTest, SessionsListTheOnlineAccountsAndTheServerItsFigures) {
    loggedIn("alice", "alice-pw");
    rapidjson::Document sessions = call("GET", "/api/v1/sessions").json();
    ASSERT_EQ(sessions["sessions"].Size(), 1u);
    const auto& one = sessions["sessions"][0];
    EXPECT_STREQ(one["account"].GetString(), "alice");
    EXPECT_STREQ(one["address"].GetString(), "127.0.0.1");
    EXPECT_GT(one["login_time"].GetInt64(), 0);
    EXPECT_TRUE(sessions["complete"].GetBool());
    EXPECT_EQ(call("GET", "/api/v1/sessions?account=bob").json()["sessions"].Size(), 0u);

    rapidjson::Document status = call("GET", "/api/v1/server").json();
    EXPECT_EQ(status["sessions_here"].GetInt(), 1);
    EXPECT_TRUE(status["version"].IsString());
    EXPECT_GE(status["uptime_s"].GetInt(), 0);
    EXPECT_EQ(status["settings"]["login-lockout-failures"].GetInt(), 20);
}

TEST_F(AdminTest, CallsWithoutTheTokenAreRefused) {
    struct Row {
        const char* name;
        // The whole request as raw text, because httpExchange() is given the complete head and
        // each row must end it with an empty line.
        std::string request;
        int status;
    };
    // Stops after the Host line, without the empty line that ends a head, so that each row can
    // append a header of its own. The first row appends only "\r\n", which makes a request with no
    // credentials.
    const std::string get = "GET /api/v1/users HTTP/1.1\r\nHost: x\r\n";
    const Row rows[] = {
        {"no token", get + "\r\n", 401},
        {"wrong token", get + "Authorization: Bearer " + std::string(64, 'a') + "\r\n\r\n", 401},
        {"the token but one character",
         get + "Authorization: Bearer " + token_.substr(0, 63) + "\r\n\r\n", 401},
        {"the token as basic", get + "Authorization: Basic " + token_ + "\r\n\r\n", 401},
        {"the token in the query",
         "GET /api/v1/users?token=" + token_ + " HTTP/1.1\r\nHost: x\r\n\r\n", 401},
        {"the token as a cookie", get + "Cookie: imadmin_session=" + token_ + "\r\n\r\n", 401},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpReply reply = httpExchange(port_, row.request);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        EXPECT_EQ(reply.body.find("alice"), std::string::npos);
    }
    // A change is refused too, and changes nothing.
    HttpReply disable = httpCall(port_, "POST", "/api/v1/users/bob/disable");
    EXPECT_EQ(disable.status, 401);
    // Read back with the valid token, to show that the refused call left bob enabled.
    EXPECT_FALSE(call("GET", "/api/v1/users/bob").json()["disabled"].GetBool());
}

TEST_F(AdminTest, TheConsolesSignInNeedsItsCsrfTokenForChanges) {
    EXPECT_EQ(httpCall(port_, "POST", "/session", R"({"token":"wrong"})").status, 401);
    HttpReply signIn = httpCall(port_, "POST", "/session", "{\"token\":\"" + token_ + "\"}");
    ASSERT_EQ(signIn.status, 200) << signIn.body;
    std::string setCookie = signIn.header("Set-Cookie");
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos) << setCookie;
    // Set-Cookie holds name=value followed by attributes; only the part before the first semicolon
    // is sent back. The unrelated cookie in front makes the server pick its own out of several.
    std::string cookie = "Cookie: other=1; " + setCookie.substr(0, setCookie.find(';'));
    // Copied into a string because the parsed document is a temporary, and the pointer from
    // GetString() dies with it at the end of this statement.
    std::string csrf = signIn.json()["csrf"].GetString();
    EXPECT_EQ(httpCall(port_, "GET", "/api/v1/users", "", {cookie}).status, 200);
    EXPECT_EQ(httpCall(port_, "GET", "/session", "", {cookie}).json()["csrf"].GetString(), csrf);

    const std::string disable = "/api/v1/users/bob/disable";
    // The cookie alone is enough to read but not to change anything. The answer is 403 and not
    // 401, since the caller is signed in and lacks only the CSRF token.
    EXPECT_EQ(httpCall(port_, "POST", disable, "", {cookie}).status, 403);
    EXPECT_EQ(httpCall(port_, "POST", disable, "", {cookie, "X-CSRF-Token: " + token_}).status,
              403);
    // Must come before the next call, which does disable bob.
    EXPECT_FALSE(call("GET", "/api/v1/users/bob").json()["disabled"].GetBool());
    EXPECT_EQ(httpCall(port_, "POST", disable, "", {cookie, "X-CSRF-Token: " + csrf}).status, 200);

    EXPECT_EQ(httpCall(port_, "DELETE", "/session", "", {cookie, "X-CSRF-Token: " + csrf}).status,
              200);
    // Signing out ends the session on the server, so the cookie that worked above is now refused.
    EXPECT_EQ(httpCall(port_, "GET", "/api/v1/users", "", {cookie}).status, 401);
}

TEST_F(AdminTest, BadInputIsAnsweredWithTheReason) {
    struct Row {
        const char* name;
        const char* method;
        std::string path;
        std::string body;
        int status;
        const char* says;
    };
    // The rows share one server, and every call is refused, so x1 can be tried again and again
    // without ever existing. The oversize body is 70 * 1024 = 71680 spaces, which is not JSON
    // either, but the answer must be 413 and not 400.
    const Row rows[] = {
        {"unknown account", "GET", "/api/v1/users/nobody", "", 404, "no account nobody"},
        {"unknown account disabled", "POST", "/api/v1/users/nobody/disable", "", 404,
         "no account nobody"},
        {"malformed JSON", "POST", "/api/v1/users", "{\"account\":", 400, "not JSON"},
        {"not an object", "POST", "/api/v1/users", "[1]", 400, "must be a JSON object"},
        {"no password", "POST", "/api/v1/users", R"({"account":"x1","name":"X"})", 400,
         "password is missing"},
        {"short password", "POST", "/api/v1/users",
         R"({"account":"x1","name":"X","password":"short"})", 400, "at least 8"},
        {"bad account", "POST", "/api/v1/users",
         R"({"account":"a b","name":"X","password":"long-enough"})", 400, "account must be"},
        {"existing account", "POST", "/api/v1/users",
         R"({"account":"alice","name":"X","password":"long-enough"})", 409, "exists"},
        {"unknown department", "POST", "/api/v1/users",
         R"({"account":"x2","name":"X","password":"long-enough","dept_id":77})", 400,
         "no department 77"},
        {"account not changeable", "PATCH", "/api/v1/users/bob", R"({"account":"bobby"})", 400,
         "cannot be changed"},
        {"oversize body", "POST", "/api/v1/users", std::string(70 * 1024, ' '), 413, "too large"},
        {"unknown resource", "GET", "/api/v1/groups", "", 404, "no such resource"},
        {"wrong method", "PUT", "/api/v1/users/bob", "", 405, "not allowed"},
        {"body not UTF-8", "PATCH", "/api/v1/users/bob", "{\"name\":\"\xff\"}", 400, "not UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpReply reply = call(row.method, row.path, row.body);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        EXPECT_NE(reply.body.find(row.says), std::string::npos) << reply.body;
    }
    HttpReply longHead = httpExchange(
        port_, "GET /api/v1/users HTTP/1.1\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n");
    // The request carries no token, yet the answer is 431 and not 401: the size of the head is
    // judged first.
    EXPECT_EQ(longHead.status, 431);
}

TEST_F(AdminTest, BackupCopiesTheDatabaseOrPointsToPgDump) {
    std::string target = (dir_.path() / "backup.db").string();
    HttpReply reply = call("POST", "/api/v1/backup", "{\"path\":\"" + target + "\"}");
    // Both stores answer 409 here, so it is the text of the reply that tells the two reasons
    // apart.
    if (testsOnPostgresql()) {
        EXPECT_EQ(reply.status, 409);
        EXPECT_NE(reply.body.find("pg_dump"), std::string::npos) << reply.body;
        return;
    }
    // This server keeps its data in memory.
    EXPECT_EQ(reply.status, 409);
    EXPECT_NE(reply.body.find("in memory"), std::string::npos) << reply.body;
}

// A backup of the SQLite file of a real imserver process (which holds the
// file locked for itself) while a client chats: a consistent copy that
// SQLite opens with every user, and never over an existing file.
TEST(AdminBackup, CopiesTheDatabaseWhileClientsChat) {
    TempDir dir;
    std::string tokenFile = (dir.path() / "admin.token").string();
    ServerProcess server({"--admin", "0", "--admin-token-file", tokenFile});
    ASSERT_NE(server.adminPort(), 0);
    // Takes the 64 characters of the token and leaves out the newline after them.
    std::string token = testsupport::readFile(tokenFile).substr(0, 64);
    Client alice(server.port());
    alice.loginOk("alice", "alice-pw");
    // One chat is stored before the copy begins, whatever the pace of the rest.
    ASSERT_EQ(chatReceipt(alice, "bob", "during the backup, first"), 0);
    std::atomic<bool> chatting{true};
    // Until join() the client alice belongs to this thread; the main thread makes only admin calls
    // meanwhile.
    std::thread chats([&] {
        for (int i = 0; chatting; ++i) {
            SendIMArg chat;
            chat.target_ = "bob";
            chat.content_ = "during the backup " + std::to_string(i);
            alice.send(chat);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string target = (dir.path() / "copy.db").string();
    HttpReply reply = adminCall(server.adminPort(), token, "POST", "/api/v1/backup",
                                "{\"path\":\"" + target + "\"}");
    // The thread is stopped and joined before any ASSERT. A failed ASSERT returns from the test,
    // and destroying a thread that is still joinable would terminate the whole program.
    chatting = false;
    chats.join();
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_GT(reply.json()["bytes"].GetInt64(), 0);
    EXPECT_FALSE(std::filesystem::exists(target + ".partial"));

    // The copy is one database of its own, with every user and the chats
    // stored before the copy was whole (kept in the server's chat shards).
    std::vector<std::string> files;
    // Collects the names that begin with copy.db, so a leftover such as copy.db-wal would show up
    // in the list. This has to run before the copy is opened, as opening it may create files
    // beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().rfind("copy.db", 0) == 0) {
            files.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(files, std::vector<std::string>{"copy.db"});
    {
        auto copy = openSqliteStore(target);
        EXPECT_EQ(copy->allUsers().size(), 4u);
        std::vector<MessageRow> kept =
            copy->history("alice", "bob", HistoryDirection::Older, 0, 1000);
        EXPECT_FALSE(kept.empty());
        for (const MessageRow& row : kept) {
            // The first chat and the numbered ones share this text, so it holds for each row
            // whichever of them reached the copy.
            EXPECT_NE(row.record.find("during the backup"), std::string::npos) << row.record;
        }
        // Asks with the accounts swapped, since a conversation is the same from both sides. The
        // counts agree only while the call above returned the whole history.
        EXPECT_EQ(copy->historySize("bob", "alice"), int(kept.size()));
    }

    HttpReply again = adminCall(server.adminPort(), token, "POST", "/api/v1/backup",
                                "{\"path\":\"" + target + "\"}");
    // The target is the copy just made, so this call must be refused and not overwrite it.
    EXPECT_EQ(again.status, 409);
    EXPECT_NE(again.body.find("exists"), std::string::npos);
    HttpReply relative =
        adminCall(server.adminPort(), token, "POST", "/api/v1/backup", R"({"path":"copy.db"})");
    EXPECT_EQ(relative.status, 409);
    EXPECT_NE(relative.body.find("absolute"), std::string::npos);
}

}  // namespace
}  // namespace imserver::test

namespace imserver::test {
namespace {

// Calls from many clients at once, reads and changes, on the I/O threads'
// strands, the core thread and the sync of the store: every one answered,
// and the places for calls free again afterwards.
TEST(AdminConcurrency, ParallelCallsAreAllAnswered) {
    TempDir dir;
    ServerConfig config;
    config.adminAddress = "127.0.0.1";
    config.adminTokenFile = (dir.path() / "admin.token").string();
    config.ioThreads = 4;
    auto server = startServer(":memory:", true, config);
    std::string token = testsupport::readFile(config.adminTokenFile).substr(0, 64);
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 16; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        callers.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                // True for i = 0, 5, 10, 15, 20 and 25, so each thread makes 6 changes and 24
                // reads. Enabling alice, who is already enabled, must still answer 200 every time.
                bool change = i % 5 == 0;
                HttpReply reply = adminCall(server->adminPort(), token, change ? "POST" : "GET",
                                            change ? "/api/v1/users/alice/enable"
                                                   : "/api/v1/users?search=" + std::to_string(t));
                if (reply.status == 200) ++answered;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    // Each of the 480 calls must have been answered with 200; a single refusal or lost reply
    // leaves the count short.
    EXPECT_EQ(answered.load(), 16 * 30);
    EXPECT_EQ(adminCall(server->adminPort(), token, "GET", "/api/v1/server").status, 200);
}

}  // namespace
}  // namespace imserver::test
