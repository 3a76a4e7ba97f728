// A host of qal_im_json in C++: every text the library hands out is owned by
// a std::unique_ptr that gives it back with IMFreeExportMsg, and the library
// session and the login end in destructors, in reverse order of their start,
// whichever way main returns.
//
//   echo 'bob-pass-2026' | cpp_host_example 127.0.0.1 7300 bob
//
// Logs in, prints "ready", waits for the first chat message sent to the
// account (one sent while the account was offline comes at the login, in a
// batch), answers its sender and waits until the server has acknowledged
// the answer. The password is the first line of standard input. Exit status
// 0 when a message came and the answer was accepted, 1 otherwise.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "qal_im_json.h"

namespace {

// A text handed out by IMWaitMsgExport, released when the owner goes.
struct ReleaseText {
    void operator()(char* text) const { IMFreeExportMsg(text); }
};
using ExportedText = std::unique_ptr<char, ReleaseText>;

// The next text, waiting up to timeout; empty when none came.
ExportedText nextText(std::chrono::milliseconds timeout) {
    char* text = nullptr;
    if (!IMWaitMsgExport(&text, static_cast<int>(timeout.count()))) return nullptr;
    return ExportedText(text);
}

// ImInit in the constructor, ImUnInit in the destructor.
class Library {
  public:
    Library() { ImInit(); }
    ~Library() { ImUnInit(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

bool named(const std::string& text, const char* description) {
    return text.find(std::string("\"description\":\"") + description + "\"") != std::string::npos;
}

// A login, made in the constructor; ImLogout in the destructor when it
// succeeded, and the texts collected until the server confirms it.
class Login {
  public:
    Login(const std::string& server, std::uint16_t port, const std::string& account,
          std::string password) {
        if (ImConnectToServer(server.c_str(), port, 0, nullptr, nullptr, nullptr, 0) != 0) {
            std::cerr << "cannot connect to " << server << ":" << port << "\n";
            return;
        }
        auto param = std::make_unique<ImLoginParam>();  // zero-filled
        auto ack = std::make_unique<ImLoginAckInfo>();
        param->authType = 1;  // account and password
        param->waitSeconds = 10;
        const bool fits = copy(param->account, account) && copy(param->password, password) &&
                          copy(param->version, "cpp_host " QAL_IM_JSON_VERSION);
        std::fill(password.begin(), password.end(), '\0');
        active_ = fits && ImLogin(param.get(), ack.get()) == 0;
        if (!active_) std::cerr << "login refused\n";
        ImFreeAck(ack.get());
        std::memset(param->password, 0, sizeof param->password);
    }
    ~Login() {
        if (!active_) return;
        ImLogout();
        while (ExportedText text = nextText(std::chrono::seconds(3))) {
            if (named(text.get(), "IM_E_EVENT_IM_LOGOUT_NOTIFY")) break;
        }
    }
    Login(const Login&) = delete;
    Login& operator=(const Login&) = delete;
    explicit operator bool() const { return active_; }

  private:
    template <std::size_t N>
    static bool copy(char (&field)[N], const std::string& text) {
        if (text.empty() || text.size() >= N) return false;
        std::memcpy(field, text.c_str(), text.size() + 1);
        return true;
    }
    bool active_ = false;
};

// The value of a string member "name" in a JSON text, as the library writes
// it (a real host would use its JSON parser).
std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto begin = json.find(key);
    if (begin == std::string::npos) return {};
    const auto end = json.find('"', begin + key.size());
    return json.substr(begin + key.size(), end - begin - key.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " SERVER PORT ACCOUNT  (password on standard input)\n";
        return 2;
    }
    const std::string account = argv[3];
    std::string password;
    std::getline(std::cin, password);

    Library library;
    Login login(argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])), account, password);
    if (!login) return 1;
    std::cout << "ready" << std::endl;

    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(30);
    std::string peer;
    bool accepted = false;
    while (!accepted && steady_clock::now() < deadline) {
        ExportedText text = nextText(milliseconds(500));
        if (!text) continue;
        const std::string json = text.get();
        std::cout << json << "\n";
        // A chat comes alone, or in a batch (those kept while offline).
        if (peer.empty() && (named(json, "IM_E_EVENT_IM_CODECHAT_NOTIFY") ||
                             named(json, "IM_E_EVENT_IM_CHATLIST_NOTIFY"))) {
            peer = member(json, "origin");
            std::string reply = R"({"cmd":23,"sno":2,"param":{"chat_type":0,"source_flag":0,)"
                                R"("content_type":0,"media_type":0,"origin":")" +
                                account + R"(","target":")" + peer +
                                R"(","group_id":"","display_name":")" + account +
                                R"(","content":"hello from C++"}})";
            IMRecvMsgImport(reply.data(), static_cast<int>(reply.size()));
        } else if (!peer.empty() && named(json, "IM_E_EVENT_IM_MSG_SENDACK_NOTIFY")) {
            accepted = true;
        }
    }
    if (!accepted) std::cerr << (peer.empty() ? "no message came\n" : "answer not accepted\n");
    return accepted ? 0 : 1;  // login, then library, end here
}
