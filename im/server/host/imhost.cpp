// imhost: a host of the qal_im_json library driven by lines on standard input.
//
//   connect HOST PORT         ImConnectToServer without proxy or TLS; prints "CONNECT <result>"
//   login ACCOUNT PASSWORD    ImLogin with a password; prints "LOGIN <result>"
//   logout                    ImLogout; prints "LOGOUT"
//   json TEXT                 hands the request text to IMRecvMsgImport
//   pace MS                   takes one text every MS milliseconds (a busy host; 0: at once)
//   quit                      ImUnInit and exit (also at the end of input)
//
// Every text the library hands out (responses and notifications) is printed
// as one line "OUT <text>", in the order the library queued them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qal_im_json.h"

namespace {

std::mutex outputLock;

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void copyField(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

int login(const std::string& account, const std::string& password) {
    auto param = std::make_unique<ImLoginParam>();
    std::memset(param.get(), 0, sizeof *param);
    copyField(param->account, sizeof param->account, account);
    copyField(param->password, sizeof param->password, password);
    copyField(param->version, sizeof param->version, "imhost 1.0");
    param->authType = 1;
    param->waitSeconds = 10;
    auto ack = std::make_unique<ImLoginAckInfo>();
    std::memset(ack.get(), 0, sizeof *ack);
    int result = ImLogin(param.get(), ack.get());
    ImFreeAck(ack.get());
    std::memset(param->password, 0, sizeof param->password);
    return result;
}

}  // namespace

int main() {
    if (ImInit() != 0) {
        printLine("INIT 1");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> paceMs{0};
    std::thread drain([&stop, &paceMs] {
        while (!stop.load(std::memory_order_acquire)) {
            char* text = nullptr;
            bool any = false;
            while (IMSendMsgExport(&text) && text != nullptr) {
                printLine(std::string("OUT ") + text);
                IMFreeExportMsg(text);
                text = nullptr;
                any = true;
                if (int pace = paceMs.load(std::memory_order_relaxed); pace > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pace));
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    printLine("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "connect") {
            std::string host;
            unsigned port = 0;
            words >> host >> port;
            int result = ImConnectToServer(host.c_str(), std::uint16_t(port), 0, nullptr, nullptr,
                                           nullptr, 0);
            printLine("CONNECT " + std::to_string(result));
        } else if (command == "login") {
            std::string account, password;
            words >> account >> password;
            printLine("LOGIN " + std::to_string(login(account, password)));
        } else if (command == "logout") {
            ImLogout();
            printLine("LOGOUT");
        } else if (command == "json") {
            std::string text = line.substr(line.find("json") + 5);
            std::vector<char> buffer(text.begin(), text.end());
            buffer.push_back('\0');
            IMRecvMsgImport(buffer.data(), int(text.size()));
        } else if (command == "pace") {
            int ms = 0;
            words >> ms;
            paceMs.store(ms, std::memory_order_relaxed);
            printLine("PACE " + std::to_string(ms));
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            printLine("UNKNOWN " + command);
        }
    }
    // Give the worker a moment to queue the answers of the last requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true, std::memory_order_release);
    drain.join();
    ImUnInit();
    return 0;
}
