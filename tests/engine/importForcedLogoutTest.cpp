// The import path tells a forced logout from other requests by the command
// code of "cmd" (its text read as unsigned 32-bit, low 16 bits), however the
// number is written, and only by a "cmd" member of the request's root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string logoutAnswer(const std::string& rsp) {
    return R"({"description":"qal_im_logout_force","rsp":)" + rsp + R"(,"sno":1,"result":0})";
}

TEST_F(EngineFixture, ForcedLogoutIsFoundHoweverCmdIsWritten) {
    struct Row {
        const char* name;
        const char* request;
        bool logout;
        // Texts the request yields (after the logout's Send, or from the worker).
        std::vector<std::string> answers;
    };
    const std::string p2p =
        R"({"description":"qal_im_p2p","rsp":62,"sno":1,"result":1,"reason":"no longer support p2p"})";
    const Row rows[] = {
        {"plain", R"({"cmd":98,"sno":1})", true, {logoutAnswer("98")}},
        {"with a fraction", R"({"cmd":98.0,"sno":1})", true, {logoutAnswer("98")}},
        {"with an exponent", R"({"cmd":98e0,"sno":1})", true, {logoutAnswer("98")}},
        {"plus 2^16", R"({"cmd":65634,"sno":1})", true, {logoutAnswer("65634")}},
        {"negative, wrapping to 98", R"({"cmd":-65438,"sno":1})", true, {logoutAnswer("-65438")}},
        {"escaped key", R"({"c\u006dd":98,"sno":1})", true, {logoutAnswer("98")}},
        {"white space", " {\"sno\" : 1 ,\n\"cmd\" : 98 } ", true, {logoutAnswer("98")}},
        {"first of two cmd is 98", R"({"cmd":98,"sno":1,"cmd":62})", true, {logoutAnswer("98")}},
        {"second of two cmd is 98", R"({"cmd":62,"sno":1,"cmd":98})", false, {p2p}},
        {"0.98e2 reads as 0", R"({"cmd":0.98e2,"sno":1})", false, {}},
        {"beyond 32 bits", R"({"cmd":4295032930,"sno":1})", false, {}},
        {"a string", R"({"cmd":"98","sno":1})", false, {}},
        {"inside param", R"({"sno":1,"param":{"cmd":98}})", false, {}},
        {"root array", R"([{"cmd":98,"sno":1}])", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string request = row.request;
        EXPECT_EQ(import(request), 0);
        const std::vector<char>& buffer = lastImportBuffer();
        if (row.logout) {
            // Run at once: neither queued nor wiped.
            EXPECT_EQ(std::string(buffer.data()), request);
            EXPECT_THAT(sentNames(), ElementsAre("Send CancelAllSendingMessage"));
            EXPECT_EQ(collect(), row.answers);
            EXPECT_THAT(syncWithWorker(), IsEmpty());
        } else {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + std::ptrdiff_t(request.size()),
                                    [](char c) { return c == 0; }));
            EXPECT_EQ(syncWithWorker(), row.answers);
            EXPECT_THAT(sentNames(), IsEmpty());
        }
        backend().clear();
    }
}

// A text that does not parse never runs the logout, whatever its "cmd": one
// error report with the parser's message, and the buffer is left as it was.
TEST_F(EngineFixture, InvalidTextWithForcedLogoutCodeIsOnlyReported) {
    struct Row {
        const char* name;
        const char* request;
        const char* message;
    };
    const Row rows[] = {
        {"trailing comma", R"({"cmd":98,"sno":1,})",
         "invalid JSON at offset 18: Missing a name for object member."},
        {"trailing garbage", R"({"cmd":98} x)",
         "invalid JSON at offset 11: The document root must not be followed by other values."},
        {"number too big", R"({"cmd":98,"x":1e400})",
         "invalid JSON at offset 14: Number too big to be stored in double."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string request = row.request;
        EXPECT_NE(import(request), 0);
        EXPECT_EQ(std::string(lastImportBuffer().data()), request);
        const std::vector<std::string> texts = collect();
        ASSERT_EQ(texts.size(), 1u);
        ctk::json::JsonInputStream report(texts[0].c_str());
        std::string source;
        std::string message;
        report["param"].find("source") >> source;
        report["param"].find("message") >> message;
        EXPECT_EQ(source, request);
        EXPECT_EQ(message, row.message);
        EXPECT_THAT(sentNames(), IsEmpty());
        EXPECT_THAT(syncWithWorker(), IsEmpty());
    }
}

}  // namespace
