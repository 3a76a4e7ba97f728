// Copies of secrets are wiped before their memory is released: a whole
// session through an authenticating proxy and TLS with an encrypted client
// key, a password login, a token login, TLS settings by command, a logout and
// the shut-down, with every block the program releases searched for the
// secrets. The test peer runs in a child process, so only this library's
// releases are searched.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FreedSecretDetector.h"
#include "ThreadStacks.h"
#include "codec/secureClear.h"
#include "ctk/json.h"
#include "immessage/Session.h"
#include "imservice/Service.h"
#include "imtestpeer/TestPeer.h"
#include "qal_im_json.h"
#include "reliability/HostFields.h"
#include "service/TestCertificates.h"
#include "service/TinyProxy.h"

namespace secretstest {
namespace {

// Long enough that no string keeps them inside itself: each copy is a block
// of its own that the detector sees released.
constexpr const char* kPassword = "login-password-8C1F-0123456789";
constexpr const char* kToken = "login-token-5D2E-0123456789";
constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "proxy-password-7A3B-0123456789";
// What the server's login acknowledgement carries for the session: it logs
// in as the user, so it is as secret as the password.
constexpr const char* kAckToken = "ack-token-3C9D-0123456789";

using reliabilitytest::base64;
using reliabilitytest::clientCertificateTls;
using reliabilitytest::copyField;
using reliabilitytest::localProxy;

std::string describe(const std::vector<FreedSecret>& found, const std::vector<std::string>& names) {
    std::string text;
    for (const FreedSecret& secret : found) {
        text += "released with " + names[secret.needle] + " inside, from:\n" + secret.releasedFrom;
    }
    return text;
}

std::string describe(const std::vector<StackSecret>& found, const std::vector<std::string>& names) {
    std::string text;
    for (const StackSecret& secret : found) {
        text += names[secret.needle] + " left on the stack of the " + secret.where + "\n";
    }
    return text;
}

// The detector itself: a released copy is found, a wiped one is not.
TEST(FreedSecretDetector, FindsAReleasedCopyAndNotAWipedOne) {
    const std::string needle = "detector-needle-0123456789";
    struct Row {
        const char* name;
        bool wipe;
        std::size_t expected;
    };
    for (const Row& row : {Row{"released as it is", false, 1}, Row{"wiped first", true, 0}}) {
        SCOPED_TRACE(row.name);
        auto* copy = new std::string(needle);
        arm({needle.c_str()});
        if (row.wipe) secureClear(*copy);
        delete copy;
        EXPECT_EQ(disarm().size(), row.expected);
    }
}

// A document marked for wiping leaves nothing of a secret it held, whether
// the secret sat in the document's inline room or in an arena block, and
// whether it was parsed or stored.
TEST(JsonDocumentWipe, LeavesNoSecretBehindWhenMarked) {
    const std::string secret = "document-secret-0123456789";
    struct Row {
        const char* name;
        bool parsed;
        std::size_t padding;  // bytes ahead of the secret
        bool marked;
        bool leftBehind;
    };
    const Row rows[] = {
        {"stored, inline, unmarked", false, 0, false, true},
        {"stored, inline, marked", false, 0, true, false},
        {"stored, in a block, unmarked", false, 2000, false, true},
        {"stored, in a block, marked", false, 2000, true, false},
        {"parsed, unmarked", true, 0, false, true},
        {"parsed, marked", true, 0, true, false},
        {"parsed, long text, marked", true, 5000, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string padding(row.padding, 'p');
        const std::string text = R"({"padding":")" + padding + R"(","pwd":")" + secret + R"("})";
        arm({secret.c_str()});
        {
            if (row.parsed) {
                ctk::json::JsonInputStream input(text);
                if (row.marked) input.unit().wipeOnRelease();
            } else {
                ctk::json::JsonUnit unit;
                unit["padding"] << padding;
                unit["pwd"] << secret;
                if (row.marked) unit.wipeOnRelease();
            }
        }
        const std::vector<FreedSecret> found = disarm();
        EXPECT_EQ(!found.empty(), row.leftBehind) << describe(found, {"the secret"});
    }
}

// A test peer that welcomes every login, in a child process made while this
// process runs no other thread: over TLS with the certificates, or plain TCP
// without them. Its port is read through a pipe; closing the other pipe ends
// it.
class PeerProcess {
  public:
    explicit PeerProcess(const servicetest::TestCertificates* certs) {
        int portPipe[2];
        int stopPipe[2];
        if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(portPipe[0]);
            close(stopPipe[1]);
            runPeer(certs, portPipe[1], stopPipe[0]);
        }
        close(portPipe[1]);
        close(stopPipe[0]);
        stop_ = stopPipe[1];
        if (read(portPipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(portPipe[0]);
    }
    ~PeerProcess() {
        if (stop_ >= 0) close(stop_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    static std::unique_ptr<imtestpeer::TestPeer> makePeer(
        const servicetest::TestCertificates* certs) {
        if (certs == nullptr) return std::make_unique<imtestpeer::TestPeer>();
        return std::make_unique<imtestpeer::TestPeer>(servicetest::clientVerifyingServer(*certs));
    }

    [[noreturn]] static void runPeer(const servicetest::TestCertificates* certs, int portOut,
                                     int stopIn) {
        std::unique_ptr<imtestpeer::TestPeer> peer = makePeer(certs);
        immessage::LoginAck welcome;
        welcome.result_ = true;
        welcome.ackTextE_ = kAckToken;
        peer->answer(immessage::LoginArg::kType, welcome);
        immessage::ConnectAck connected;
        connected.result_ = true;
        peer->answer(immessage::ConnectArg::kType, connected);
        const std::uint16_t port = peer->port();
        if (write(portOut, &port, sizeof port) != sizeof port) _exit(1);
        char byte = 0;
        while (read(stopIn, &byte, 1) > 0) {
        }
        // Leaves at once: the parent owns the certificate files.
        _exit(0);
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    std::uint16_t port_ = 0;
};

// The host structure f makes, moved to the heap. The copy made on the way
// sits in this function's frame, which the stack search zeroes before it
// begins; the test's own frames then hold no secret.
template <class F, class... Args>
[[gnu::noinline]] auto onTheHeap(F f, const Args&... args) {
    using T = decltype(f(args...));
    auto copy = std::make_unique<T>(f(args...));
    return copy;
}

void takeAllTexts() {
    char* text = nullptr;
    while (IMSendMsgExport(&text)) IMFreeExportMsg(text);
}

// The two logins of every session, filled before the search starts.
struct Logins {
    explicit Logins(const std::string& tokenText) {
        copyField(byPassword.account, "alice");
        copyField(byPassword.password, kPassword);
        copyField(byPassword.version, "1.0");
        byPassword.authType = 1;
        copyField(byToken.account, "alice");
        copyField(byToken.version, "1.0");
        copyField(byToken.token, tokenText);
        byToken.authType = 4;
    }
    ImLoginParam byPassword{};
    ImLoginParam byToken{};
};

struct SessionOutcome {
    int connected = -1;
    int loggedInByPassword = -1;
    int loggedInByToken = -1;
    bool ackTokenReachedTheHost = false;
    std::vector<FreedSecret> found;
    std::vector<StackSecret> onStacksAfterLogout;
    std::vector<StackSecret> onStacksAfterShutdown;
};

// What the host does with the acknowledgement: it has the token (by design),
// keeps what it needs and wipes the structure before releasing it.
int loginAndWipeTheAck(ImLoginParam& login, bool& tokenSeen) {
    auto ack = std::make_unique<ImLoginAckInfo>();
    std::memset(ack.get(), 0, sizeof *ack);
    const int result = ImLogin(&login, ack.get());
    tokenSeen = tokenSeen || std::strcmp(ack->ackTextE, kAckToken) == 0;
    ImFreeAck(ack.get());
    ctk::wipeBytes(ack.get(), sizeof *ack);
    return result;
}

// With every release searched for the needles: connect, log in by password
// and by token, run one command, log out, shut down. Everything given is made
// by the caller beforehand, so only the library's own copies are searched.
SessionOutcome runSearchedSession(const std::vector<const char*>& needles,
                                  const std::function<int()>& connect, Logins& logins,
                                  const std::string& command) {
    SessionOutcome outcome;
    startStackSearch();
    imservice::UseBackend(nullptr);  // the network backend
    if (ImInit() != 0) return outcome;
    arm(needles);
    outcome.connected = connect();
    outcome.loggedInByPassword =
        loginAndWipeTheAck(logins.byPassword, outcome.ackTokenReachedTheHost);
    outcome.loggedInByToken = loginAndWipeTheAck(logins.byToken, outcome.ackTokenReachedTheHost);
    IMSendCmd(command.c_str());
    takeAllTexts();
    ImLogout();
    takeAllTexts();
    outcome.onStacksAfterLogout = searchStacks(needles);
    ImUnInit();
    takeAllTexts();
    outcome.onStacksAfterShutdown = searchStacks(needles);
    outcome.found = disarm();
    return outcome;
}

void expectCleanSession(const SessionOutcome& outcome, const std::vector<std::string>& names) {
    EXPECT_EQ(outcome.connected, 0);
    EXPECT_EQ(outcome.loggedInByPassword, 0);
    EXPECT_EQ(outcome.loggedInByToken, 0);
    EXPECT_TRUE(outcome.ackTokenReachedTheHost);
    EXPECT_TRUE(outcome.found.empty()) << describe(outcome.found, names);
    EXPECT_TRUE(outcome.onStacksAfterLogout.empty())
        << "after logout:\n"
        << describe(outcome.onStacksAfterLogout, names);
    EXPECT_TRUE(outcome.onStacksAfterShutdown.empty())
        << "after shut-down:\n"
        << describe(outcome.onStacksAfterShutdown, names);
}

TEST(SecretCopies, AreWipedBeforeTheirMemoryIsReleased) {
    const servicetest::TestCertificates& certs = servicetest::testCertificates();
    if (!certs.opensslFound) GTEST_SKIP() << certs.error;
    ASSERT_TRUE(certs.ok) << certs.error;
    if (!servicetest::TinyProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";

    PeerProcess peer(&certs);
    ASSERT_NE(peer.port(), 0);
    servicetest::TinyProxy proxy({kProxyUser, kProxyPassword, {peer.port()}});
    ASSERT_TRUE(proxy.running()) << proxy.error();

    // The test's own copies live on the heap: the stacks searched hold none.
    const auto keyPasswordCopy =
        std::make_unique<std::string>(servicetest::TestCertificates::kClientKeyPassword);
    const std::string& keyPassword = *keyPasswordCopy;
    const std::string tokenText = base64(kToken);
    const std::string proxyCredentials = base64(std::string(kProxyUser) + ":" + kProxyPassword);
    const std::vector<std::string> names = {"the password",
                                            "the token",
                                            "the encoded token",
                                            "the proxy password",
                                            "the proxy credentials",
                                            "the key password",
                                            "the acknowledgement's token"};
    const std::vector<const char*> needles = {
        kPassword,           kToken,   tokenText.c_str(), kProxyPassword, proxyCredentials.c_str(),
        keyPassword.c_str(), kAckToken};

    const auto proxyConfig = onTheHeap(localProxy, proxy.port(), kProxyUser, kProxyPassword);
    const auto tls = onTheHeap(clientCertificateTls, certs, keyPassword);
    // On the heap: the stacks searched hold no copy of the test's own.
    const auto logins = std::make_unique<Logins>(tokenText);
    // Made in place: a temporary of the concatenation would be released
    // unwiped before the search starts, and a block the library is given
    // later could still hold its bytes.
    std::string tlsCommand;
    tlsCommand.reserve(256);
    tlsCommand +=
        R"({"cmd":92,"sno":1,"param":{"tls_verision":0,"tls_verify_mode":1,"client_privkey_pwd":")";
    tlsCommand += keyPassword;
    tlsCommand += R"("}})";
    const std::function<int()> connect = [&] {
        return ImConnectToServer("127.0.0.1", peer.port(), 1, proxyConfig.get(), tls.get(), nullptr,
                                 0);
    };

    expectCleanSession(runSearchedSession(needles, connect, *logins, tlsCommand), names);
}

// On a plain connection the caller's thread may write a frame itself; the
// connect by command carries a proxy password in its "param".
TEST(SecretCopies, OnAPlainConnectionAreWipedToo) {
    PeerProcess peer(nullptr);
    ASSERT_NE(peer.port(), 0);

    const std::string tokenText = base64(kToken);
    const std::vector<std::string> names = {"the password", "the token", "the encoded token",
                                            "the proxy password", "the acknowledgement's token"};
    const std::vector<const char*> needles = {kPassword, kToken, tokenText.c_str(), kProxyPassword,
                                              kAckToken};
    // On the heap: the stacks searched hold no copy of the test's own.
    const auto logins = std::make_unique<Logins>(tokenText);
    const std::string connectCommand =
        R"({"cmd":3,"sno":7,"param":{"ip":"127.0.0.1","port":)" + std::to_string(peer.port()) +
        R"(,"proxy_username":"","proxy_pwd":")" + kProxyPassword + R"("}})";
    const std::function<int()> connect = [&] {
        return ImConnectToServer("127.0.0.1", peer.port(), 0, nullptr, nullptr, nullptr, 0);
    };

    expectCleanSession(runSearchedSession(needles, connect, *logins, connectCommand), names);
}

}  // namespace
}  // namespace secretstest
