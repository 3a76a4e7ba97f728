// imserver and two imjson processes: alice sends bob one chat message, bob's
// host waits for it and both log out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/ProcessFixture.h"

namespace {

using namespace hosttest;

// Starts a server and two client processes on the loopback address and judges them only by exit
// codes and by the records they print. The server's log yields its port, each client gets its
// password and script from files in a temporary directory, and the second client starts only after
// the first has logged in. Both clients must exit before the server is stopped and their output is
// read, so the checks see complete files. The checks then follow one message from the sender's
// request and response to the receiver's notification, wait and logout.
TEST(TwoImjsonHosts, ChatMessageReachesTheOtherHost) {
    const fs::path server = built("im/server/imserver");
    const fs::path imjson = built("tools/imjson/imjson");
    // A missing program ends the test here with a hint what to build, rather than later as an
    // unexplained timeout.
    ASSERT_TRUE(fs::exists(server)) << server << " is missing: build imserver";
    ASSERT_TRUE(fs::exists(imjson)) << imjson << " is missing: build imjson";
    TempDir dir;
    writeSecret(dir.path() / "alice.password", "alice-pass-2026");
    writeSecret(dir.path() / "bob.password", "bob-pass-2026");
    std::ofstream(dir.path() / "bob.script") << "#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 20\n";
    // The script gives the request as name=value pairs under the short name sendim; the output
    // shows it as qal_im_sendim with JSON values.
    std::ofstream(dir.path() / "alice.script")
        << "sendim chat_type=0 source_flag=0 content_type=0 origin=alice target=bob "
           "group_id=\"\" content=\"hello bob\" display_name=Alice media_type=0\n"
           "#wait sendim 20\n";

    // Port 0 lets the system choose a free port, so parallel runs do not collide; the real number
    // is then known only from the server's log.
    Process imserver({server.string(), "--port", "0", "--db", ":memory:", "--seed",
                      (kSourceRoot / "data" / "seed.json").string()},
                     dir.path() / "server.log");
    // The group in the pattern captures just the digits, and that captured text becomes the port.
    // An empty result means the line did not appear, and the log is printed to show why.
    const std::string port =
        awaitInFile(dir.path() / "server.log", std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
    ASSERT_FALSE(port.empty()) << readFile(dir.path() / "server.log");

    // The account name selects everything that differs between the hosts: "bob" gives
    // bob.password, bob.script and the tag bob, which comes back as "host":"bob" in each record.
    auto host = [&](const std::string& account) {
        return std::vector<std::string>{imjson.string(),
                                        "--server",
                                        "127.0.0.1:" + port,
                                        "--user",
                                        account,
                                        "--password-file",
                                        (dir.path() / (account + ".password")).string(),
                                        "--script",
                                        (dir.path() / (account + ".script")).string(),
                                        "--tag",
                                        account};
    };
    Process bob(host("bob"), dir.path() / "bob.out");
    // Bob must be logged in before alice starts, otherwise her message could be sent while he is
    // not yet there to receive it. The outer group captures the whole match, so a non-empty result
    // means success.
    ASSERT_FALSE(awaitInFile(dir.path() / "bob.out",
                             std::regex("(\"kind\":\"session\",\"name\":\"login\",\"result\":0)"))
                     .empty())
        << readFile(dir.path() / "bob.out");
    Process alice(host("alice"), dir.path() / "alice.out");
    // The 60 second limit is longer than the 20 given to the waits in the scripts, so a failed
    // wait can end the process and show in its output first.
    EXPECT_EQ(alice.wait(std::chrono::seconds(60)), 0) << readFile(dir.path() / "alice.out");
    EXPECT_EQ(bob.wait(std::chrono::seconds(60)), 0) << readFile(dir.path() / "bob.out");
    // The server has to outlive both clients, since each logs out through it before exiting.
    imserver.stop();

    const std::string bobOut = readFile(dir.path() / "bob.out");
    const std::string aliceOut = readFile(dir.path() / "alice.out");
    // Bob's host printed the chat notification as one record with the text
    // unchanged, then its wait, then the logout.
    const std::regex chat(
        R"(\{"at":\d+,"host":"bob","kind":"notify","name":"IM_E_EVENT_IM_CODECHAT_NOTIFY",)"
        R"("text":\{"description":"IM_E_EVENT_IM_CODECHAT_NOTIFY","notify":163875,)"
        R"("param":\{"chat_info":\{[^\n]*"origin":"alice","target":"bob",[^\n]*)"
        R"("content":"hello bob",[^\n]*\}\}\}\n)");
    EXPECT_TRUE(std::regex_search(bobOut, chat)) << bobOut;
    const std::size_t received = bobOut.find("IM_E_EVENT_IM_CODECHAT_NOTIFY");
    const std::size_t waited =
        bobOut.find(R"("kind":"wait","name":"IM_E_EVENT_IM_CODECHAT_NOTIFY","result":"ok")");
    const std::size_t loggedOut = bobOut.find(R"("kind":"session","name":"logout","result":0)");
    // A missing notification or wait gives npos, which fails as the left-hand side of these
    // comparisons. A missing logout would pass on the right-hand side, so it needs its own check
    // below.
    EXPECT_LT(received, waited);
    EXPECT_LT(waited, loggedOut);
    EXPECT_NE(loggedOut, std::string::npos);
    // Alice's host handed in the expanded request and got result 0.
    EXPECT_NE(aliceOut.find(R"("kind":"request","name":"qal_im_sendim","text":{"cmd":23,"sno":1,)"
                            R"("param":{"chat_type":0,"source_flag":0,"content_type":0,)"
                            R"("origin":"alice","target":"bob","group_id":"",)"
                            R"("content":"hello bob","display_name":"Alice","media_type":0}})"),
              std::string::npos)
        << aliceOut;
    // rsp 23 and sno 1 repeat the request's cmd and sno, which ties this answer to that request.
    EXPECT_NE(aliceOut.find(R"("kind":"response","name":"qal_im_sendim","text":)"
                            R"({"description":"qal_im_sendim","rsp":23,"sno":1,"result":0})"),
              std::string::npos)
        << aliceOut;
    EXPECT_NE(aliceOut.find(R"("kind":"session","name":"logout","result":0)"), std::string::npos);
    // The password never reaches the transcript.
    EXPECT_EQ(aliceOut.find("alice-pass-2026"), std::string::npos);
}

}  // namespace
