#include "NetworkHost.h"

#include <thread>

#include "ctk/json.h"
#include "imservice/Service.h"
#include "queuedTexts.h"

namespace reliabilitytest {

std::mutex NetworkHost::tlsMutex_;
std::vector<int> NetworkHost::tlsStates_;

void NetworkHost::SetUp() {
    imservice::UseBackend(nullptr);  // the network backend
    {
        std::lock_guard lock(tlsMutex_);
        tlsStates_.clear();
    }
    ASSERT_EQ(ImInit(), 0);
    RegisterTlsConnectCallback(&NetworkHost::recordTlsState);
}

void NetworkHost::TearDown() {
    ImUnInit();
}

int NetworkHost::connectPlain(std::uint16_t port) {
    return ImConnectToServer("127.0.0.1", port, 0, nullptr, nullptr, nullptr, 0);
}

void NetworkHost::requestUtcTime(std::uint32_t sno) {
    IMSendCmd((R"({"cmd":89,"sno":)" + std::to_string(sno) + "}").c_str());
}

std::vector<std::string> NetworkHost::collect() {
    return testsupport::takeQueuedTexts();
}

std::vector<Response> NetworkHost::responsesIn(const std::vector<std::string>& texts) {
    std::vector<Response> responses;
    for (const std::string& text : texts) {
        ctk::json::JsonInputStream parsed(text);
        if (parsed.unit().find("rsp").isNull()) continue;
        std::string sno;
        std::string result;
        parsed.unit().find("sno") >> sno;
        parsed.unit().find("result") >> result;
        // Both numbers are read as strings; stoul and stoi throw if a response holds no number
        // there.
        responses.push_back({std::uint32_t(std::stoul(sno)), std::stoi(result), text});
    }
    return responses;
}

std::vector<int> NetworkHost::tlsStates(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        {
            // The lock ends before the sleep so that the callback can add states meanwhile. At the
            // deadline the list is returned even if it is shorter than count.
            std::lock_guard lock(tlsMutex_);
            if (tlsStates_.size() >= count || std::chrono::steady_clock::now() >= deadline)
                return tlsStates_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void NetworkHost::recordTlsState(int state) {
    std::lock_guard lock(tlsMutex_);
    tlsStates_.push_back(state);
}

}  // namespace reliabilitytest
