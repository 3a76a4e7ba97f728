// The commands that change the connection settings (0x4E set_net_access_mode,
// 0x5C set_tls_param, 0x5D set_cipher): what they store, what the next
// connect (0x03) sends, and the one log line of a password that is too long.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ctk/logger.h"
#include "engine/EngineFixture.h"
#include "engine/commandTexts.h"
#include "engine/connectionSettingsGuard.h"
#include "imService/connectionSettings.h"
#include "immessage/Session.h"

namespace {

namespace fs = std::filesystem;
using commandtexts::CheckRow;
using commandtexts::plainResponse;
using commandtexts::refusal;
using commandtexts::request;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Ciphers = std::vector<std::int32_t>;

// Only the tail of the line is fixed. The test checks the start, "<ERROR> qalImCmd:", separately
// and leaves open what stands between the two.
constexpr const char* kPasswordLogLine =
    " qalImCmd::SetTlsParams: Failed to execute the strcpy_s function.";

// Builds a set_tls_param request in which just the root path and the password vary. Both are
// pasted in unescaped, so they must not contain quotes or backslashes. The fixed values, 3, -1,
// c.pem and k.pem, are the ones the tests below expect back.
std::string tlsRequest(const std::string& root, const std::string& password) {
    return request(92, R"({"tls_verision":3,"tls_verify_mode":-1,"root_cert_path":")" + root +
                           R"(","client_cert_path":"c.pem","client_key_path":"k.pem",)"
                           R"("client_privkey_pwd":")" +
                           password + R"("})");
}

// A file's whole text.
std::string readFile(const fs::path& path) {
    // A file that can't be opened gives an empty text instead of an error, so a search for an
    // expected line in it fails.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The commands and the tests reach the same settings through connectionSettings(). Values
// therefore carry over from one command to the next within a test, and several tests below build
// on that.
class SettingsConnection : public EngineFixture {
  protected:
    // Runs a server address command and returns the ConnectArg it sent.
    immessage::ConnectArg nextConnect() {
        // Clearing first makes the connect the single request on record. A test that wants to look
        // at earlier calls has to do so before it calls this.
        backend().clear();
        run(request(3, R"({"ip":"10.0.0.1","port":5000})"));
        const auto sent = backend().sent();
        // The size is tested first, so the element is not touched when nothing was sent; as()
        // gives null when the request is of another type.
        if (sent.size() != 1 || sent[0].as<immessage::ConnectArg>() == nullptr) {
            // The fatal assertion macros need a function returning void. This one returns a value,
            // so it records a failure and hands back a default ConnectArg.
            ADD_FAILURE() << "the server address command sent no ConnectArg";
            return {};
        }
        return *sent[0].as<immessage::ConnectArg>();
    }

    // As a member it is constructed after the EngineFixture base and destroyed before it, so it
    // spans SetUp, the test body and TearDown.
    ConnectionSettingsGuard settingsGuard_;
};

// A refused command must be refused as a whole: after each row all three settings are compared,
// not just the one the command deals with.
TEST_F(SettingsConnection, ChecksLeaveTheSettingsAlone) {
    // For the cipher command the add flag is the checked member: a missing cipherlist gives the
    // same message as a missing add. The text "true" is refused, whereas a number is accepted as a
    // flag, as CipherListIsMergedOrReplaced shows.
    const CheckRow rows[] = {
        {"mode as a text", 78, "qal_im_set_net_access_mode", R"({"mode":"1"})", "mode is null"},
        {"mode missing", 78, "qal_im_set_net_access_mode", "{}", "mode is null"},
        {"tls without version", 92, "qal_im_set_tls_param", R"({"tls_verify_mode":1})",
         "tls_verision is null"},
        {"tls with a boolean version", 92, "qal_im_set_tls_param",
         R"({"tls_verision":true,"tls_verify_mode":1})", "tls_verision is null"},
        {"tls without verify mode", 92, "qal_im_set_tls_param",
         R"({"tls_verision":1,"root_cert_path":"r"})", "tls_verify_mode is null"},
        {"cipher without cipherlist", 93, "qal_im_set_cipher", "{}", "add is null"},
        {"cipher without add", 93, "qal_im_set_cipher", R"({"cipherlist":{"aCipherList":[]}})",
         "add is null"},
        {"cipher with a text add", 93, "qal_im_set_cipher",
         R"({"cipherlist":{"add":"true","aCipherList":[1]}})", "add is null"},
    };
    // The starting values differ from those in the requests, for instance version 9 against 1, so
    // a command that stored something before refusing would be noticed.
    ImTlsConfig stored{};
    stored.tlsVersion = 9;
    connectionSettings().setTlsConfig(stored);
    connectionSettings().setNetAccessMode(2);
    connectionSettings().updateCipherList({1, 2}, false);
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        backend().clear();
        EXPECT_EQ(run(request(row.cmd, row.param)), refusal(row.label, row.cmd, row.reason));
        EXPECT_THAT(backend().calls(), IsEmpty());
        EXPECT_EQ(connectionSettings().netAccessMode(), 2);
        EXPECT_EQ(connectionSettings().tlsConfig().tlsVersion, 9);
        EXPECT_EQ(connectionSettings().cipherList(), (Ciphers{1, 2}));
    }
}

TEST_F(SettingsConnection, NetAccessModeAnswersTheSettingsVerdict) {
    struct Row {
        const char* name;
        const char* mode;
        int result;
        std::int32_t stored;
    };
    // The rows build on each other: mode 3 is refused with result 1, and the 2 from the row before
    // stays stored. 4294967294 is 2^32 - 2, which becomes -2 when its 32 bits are read as signed.
    // Negative modes are accepted.
    const Row rows[] = {
        {"mode 2", "2", 0, 2},
        {"mode 3 is refused without reason", "3", 1, 2},
        {"a negative mode", "-1", 0, -1},
        {"an unsigned read taken as signed", "4294967294", 0, -2},
        {"mode 0", "0", 0, 0},
    };
    // Starts from a mode other than 2, so that the first row shows a real change.
    connectionSettings().setNetAccessMode(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(run(request(78, std::string(R"({"mode":)") + row.mode + "}")),
                    ElementsAre(plainResponse("qal_im_set_net_access_mode", 78, row.result)));
        EXPECT_EQ(connectionSettings().netAccessMode(), row.stored);
    }
}

// A text that doesn't fit is emptied, not shortened, and the command still answers 0. The other
// members of the block are stored as usual.
TEST_F(SettingsConnection, TlsParamStoresTheBlockWithOverlongTextsEmptied) {
    struct Row {
        const char* name;
        std::string root;
        std::string password;
        std::string storedRoot;
        std::string storedPassword;
        std::size_t logLines;
    };
    const std::string longest(511, 'r');
    // The limit lies between 511 and 512 characters, which leaves one place of a 512-character
    // buffer for the terminating null. The last column tells the two overlong cases apart: a root
    // path is emptied silently, a password with one log line.
    const Row rows[] = {
        {"short texts", "root.pem", "pw", "root.pem", "pw", 0},
        {"511 characters fit", longest, std::string(511, 'p'), longest, std::string(511, 'p'), 0},
        {"a 512-character root path", std::string(512, 'r'), "pw", "", "pw", 0},
        {"a 600-character root path", std::string(600, 'r'), "pw", "", "pw", 0},
        {"a 512-character password", "root.pem", std::string(512, 'p'), "root.pem", "", 1},
        {"a 600-character password", "root.pem", std::string(600, 'p'), "root.pem", "", 1},
    };
    ctk::Logger* logger = ctk::logger_factory::instance("CTK");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new sink for each row, so its line count covers this row's command alone.
        auto capture = logger->addCaptureSink();
        EXPECT_THAT(run(tlsRequest(row.root, row.password)),
                    ElementsAre(plainResponse("qal_im_set_tls_param", 92, 0)));
        // Detaching stops the recording; the handle still gives access to the lines captured so
        // far.
        logger->removeCaptureSink(capture);
        EXPECT_EQ(capture->lines().size(), row.logLines);
        const ImTlsConfig tls = connectionSettings().tlsConfig();
        EXPECT_EQ(tls.tlsVersion, 3);
        EXPECT_EQ(tls.tlsVerifyMode, -1);
        EXPECT_EQ(std::string(tls.rootCertPath), row.storedRoot);
        EXPECT_EQ(std::string(tls.clientCertPath), "c.pem");
        EXPECT_EQ(std::string(tls.clientKeyPath), "k.pem");
        EXPECT_EQ(std::string(tls.clientPrivkeyPwd), row.storedPassword);
    }
    // Texts that are missing or no text are stored empty.
    EXPECT_THAT(run(request(92, R"({"tls_verision":1,"tls_verify_mode":2,"client_key_path":7})")),
                ElementsAre(plainResponse("qal_im_set_tls_param", 92, 0)));
    // The row before left all but the password filled. Empty texts here therefore show that the
    // command replaces the whole block and doesn't merge into the stored one.
    const ImTlsConfig tls = connectionSettings().tlsConfig();
    // The joined text is empty only if each of the four is, so one comparison covers them all.
    EXPECT_EQ(std::string(tls.rootCertPath) + tls.clientCertPath + tls.clientKeyPath +
                  tls.clientPrivkeyPwd,
              "");
}

TEST_F(SettingsConnection, OverlongPasswordLeavesOneLogLineWithoutThePassword) {
    std::string dirPattern = (fs::temp_directory_path() / "settings_log_XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in place, which is why the pattern
    // is a modifiable string and is turned into a path only afterwards.
    ASSERT_NE(mkdtemp(dirPattern.data()), nullptr);
    const fs::path dir = dirPattern;
    ctk::Logger* logger = ctk::logger_factory::instance("CTK");
    ASSERT_TRUE(logger->useRotatingFile((dir / "ctk.log").string(), 64, 1));
    // Level Trace lets the service log as much as it can, so that a password written at any level
    // would end up in the directory searched below.
    imservice::SetLogParams((dir / "service.log").string(), immessage::LogLevel::Trace, 64, 1);
    auto capture = logger->addCaptureSink();

    // The loop below repeats a 15-character piece 40 times, giving 600 characters, beyond the 511
    // that fit. Since the searched word is in every piece, even a shortened copy in a log would be
    // found.
    std::string password;
    while (password.size() < 600) password += "Hunter2-secret/";
    EXPECT_THAT(run(tlsRequest("root.pem", password)),
                ElementsAre(plainResponse("qal_im_set_tls_param", 92, 0)));
    // With mode 1 the next connect includes the TLS block, so the search also covers what is
    // logged while the stored settings are used.
    run(request(78, R"({"mode":1})"));
    nextConnect();

    logger->removeCaptureSink(capture);
    // Both logs are directed away from the directory before its files are read and removed.
    logger->useStderr();
    imservice::SetLogParams("", immessage::LogLevel::Off, 0, 0);
    ASSERT_EQ(capture->lines().size(), 1u);
    EXPECT_THAT(capture->lines()[0], StartsWith("<ERROR> qalImCmd:"));
    EXPECT_THAT(capture->lines()[0], EndsWith(kPasswordLogLine));
    const std::string ctkLog = readFile(dir / "ctk.log");
    EXPECT_THAT(ctkLog, HasSubstr(kPasswordLogLine));
    // One newline means one line: the file holds the message once and nothing else from the
    // commands above.
    EXPECT_EQ(std::count(ctkLog.begin(), ctkLog.end(), '\n'), 1);
    // Goes through whatever files are there instead of naming them, so the service's log is
    // included under any name it uses.
    for (const auto& entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_THAT(readFile(entry.path()), Not(HasSubstr("Hunter2")));
    }
    fs::remove_all(dir);
}

TEST_F(SettingsConnection, CipherListIsMergedOrReplaced) {
    struct Row {
        const char* name;
        Ciphers before;
        std::string cipherlist;
        Ciphers after;
    };
    // Adding appends the numbers not yet stored, one by one: {7} with [5,5,7] takes the first 5
    // and skips the second 5 and the 7, giving {7, 5}. Replacing keeps repeats. Texts and null are
    // skipped, while 4.5 is a number and is cut to 4. A replace without a list empties the stored
    // one.
    const Row rows[] = {
        {"replace with an empty list", {1, 2}, R"({"add":false,"aCipherList":[]})", {}},
        {"replace without a list", {1, 2}, R"({"add":false})", {}},
        {"add a repeated number once", {}, R"({"add":true,"aCipherList":[7,7]})", {7}},
        {"add keeps stored numbers first", {7}, R"({"add":true,"aCipherList":[5,5,7]})", {7, 5}},
        {"add without a list", {1, 2}, R"({"add":true})", {1, 2}},
        {"add given as a number", {1}, R"({"add":2,"aCipherList":[3]})", {1, 3}},
        {"replace keeps repeats and skips non-numbers",
         {1},
         R"({"add":false,"aCipherList":[3,"4",4.5,null,3,-1]})",
         {3, 4, 3, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The false makes this a replacement, so each row starts from its own list and not from
        // the result of the row before.
        connectionSettings().updateCipherList(row.before, false);
        EXPECT_THAT(run(request(93, R"({"cipherlist":)" + row.cipherlist + "}")),
                    ElementsAre(plainResponse("qal_im_set_cipher", 93, 0)));
        EXPECT_EQ(connectionSettings().cipherList(), row.after);
    }
}

TEST_F(SettingsConnection, NextConnectSendsWhatTheCommandsStored) {
    // The TLS block and the ciphers are stored once, ahead of the loop. The rows change just the
    // mode, so any difference between the connects comes from it.
    run(tlsRequest("root.pem", "pw"));
    run(request(93, R"({"cipherlist":{"add":false,"aCipherList":[10,11]}})"));

    struct Row {
        const char* name;
        const char* mode;
        std::int32_t sentMode;
        bool sendsTls;
    };
    // The order matters: mode 3 is refused and the connect still sends the 1 of the row before.
    // The TLS block goes along for modes 1 and 2 but not for 0 or -1.
    const Row rows[] = {
        {"mode 1", "1", 1, true},
        {"mode 3 keeps mode 1", "3", 1, true},
        {"mode 2", "2", 2, true},
        {"mode 0 sends no TLS block", "0", 0, false},
        {"a negative mode sends no TLS block", "-1", -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run(request(78, std::string(R"({"mode":)") + row.mode + "}"));
        const immessage::ConnectArg arg = nextConnect();
        EXPECT_EQ(arg.netAccessMode_, row.sentMode);
        // Without the block the fields keep 0 and empty texts, although the settings were stored
        // before.
        EXPECT_EQ(arg.tlsVersion_, row.sendsTls ? 3 : 0);
        EXPECT_EQ(arg.tlsVerifyMode_, row.sendsTls ? -1 : 0);
        EXPECT_EQ(arg.rootCertPath_, row.sendsTls ? "root.pem" : "");
        EXPECT_EQ(arg.clientCertPath_, row.sendsTls ? "c.pem" : "");
        EXPECT_EQ(arg.clientKeyPath_, row.sendsTls ? "k.pem" : "");
        EXPECT_EQ(arg.clientPrivkeyPwd_, row.sendsTls ? "pw" : "");
        // The ciphers don't depend on the mode: they are sent even when the TLS block is left out.
        EXPECT_EQ(arg.cipherList_, (Ciphers{10, 11}));
    }
}

}  // namespace
