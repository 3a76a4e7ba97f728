// A contact list of 20,000 users, 20,000 contacts and 500 fixed groups from
// imserver to the host, end to end: the host's getcontactlist (0x07) through
// IMSendCmd, the library's network backend speaking protocol version 2 over
// loopback TCP to imserver (its Server, in this process, on an SQLite store
// in memory), the server's answer compressed into one frame, inflated and
// decoded by the library, the response text built and taken by the host
// (IMSendMsgExport). The run checks the text holds every user and contact.
//
// Baselines in the same run, on the same answer:
//   - encode: the answer's JSON text written from the acknowledgement (what
//     any server does before sending it, uncompressed);
//   - engine: the engine alone building and queueing the response from the
//     acknowledgement handed in by an in-process backend (no network, no
//     server);
//   - the sizes: the text a client of version 1 would need in one frame
//     (beyond its 16 MiB limit, so it gets TooLarge) and the frame version 2
//     sends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engineSession.h"
#include "immessage/Session.h"
#include "immessage/Users.h"
#include "imserver/SeedLoader.h"
#include "imserver/Server.h"
#include "imservice/FrameCodec.h"
#include "imservice/NetworkBackend.h"
#include "profileAck.h"
#include "qal_im_json.h"
#include "server/LargeProfile.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr const char* kSeed =
    R"({"users":[{"staff_id":1,"account":"owner","name":"Owner","password":"owner-pw"}]})";

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::size_t count(const std::string& text, const char* needle) {
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++found;
    return found;
}

// The host's response to getcontactlist, taken from the queue (other texts
// before it are dropped).
std::string contactListResponse(int sno) {
    const std::string request = R"({"cmd":7,"sno":)" + std::to_string(sno) +
                                R"(,"param":{"is_sync_all":1,"time_stamp":""}})";
    IMSendCmd(request.c_str());
    std::string response;
    for (char* text = nullptr; response.empty() && IMWaitMsgExport(&text, 60000);) {
        if (std::strstr(text, R"("rsp":7,)") != nullptr) response = text;
        IMFreeExportMsg(text);
    }
    return response;
}

// Connects backend to the server on port and logs the owner in.
bool logIn(imservice::Backend& backend, std::uint16_t port) {
    immessage::ConnectArg connect;
    connect.serverIp_ = "127.0.0.1";
    connect.serverPort_ = port;
    immessage::ConnectAck connected;
    immessage::LoginArg login;
    login.account_ = "owner";
    login.password_ = "owner-pw";
    login.authType_ = 1;
    login.version_ = "bench";
    immessage::LoginAck loggedIn;
    return backend.sendAndWait(connect, connected, 10) && connected.result_ &&
           backend.sendAndWait(login, loggedIn, 10) && loggedIn.result_;
}

}  // namespace

int main() {
    const imserver::test::LargeProfile profile;
    imserver::ServerConfig config;
    config.listenAddress = "127.0.0.1";
    config.port = 0;
    config.database = ":memory:";
    config.pbkdf2Iterations = 1000;
    imserver::Server server(config);
    server.withStore([&](imserver::Store& store) {
        imserver::loadSeedText(store, kSeed, config.pbkdf2Iterations);
        imserver::test::seedLargeProfile(store, "owner", profile);
    });
    server.start();

    // The answer itself, once, through the library's backend.
    immessage::GetUserProfileAck ack;
    {
        imservice::NetworkBackend direct;
        direct.startup();
        immessage::GetUserProfileArg arg;
        arg.isSyncAll_ = true;
        if (!logIn(direct, server.port()) || !direct.sendAndWait(arg, ack, 60) || !ack.result_) {
            std::fprintf(stderr, "large_answer_bench: the server did not answer\n");
            return 1;
        }
        direct.shutdown();
    }

    std::vector<double> encodeMs;
    std::size_t textBytes = 0;
    std::size_t frameBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        const std::string text = ack.toJson().toString(false, true, 0);
        encodeMs.push_back(msSince(start));
        textBytes = text.size();
        std::string frame;
        imservice::encodeFrame(ack.type(), 1, text, frame, imservice::version2());
        frameBytes = frame.size();
    }

    std::vector<double> engineMs;
    {
        auto owned = std::make_unique<bench::ProfileBackend>();
        bench::ProfileBackend& backend = *owned;
        bench::EngineSession session(std::move(owned));
        for (int run = 0; run < kRuns; ++run) {
            backend.load(ack);
            const Clock::time_point start = Clock::now();
            const std::string response = contactListResponse(run + 1);
            engineMs.push_back(msSince(start));
            if (response.empty()) return 1;
        }
    }

    std::vector<double> endToEndMs;
    std::size_t responseBytes = 0;
    {
        bench::EngineSession session(std::make_unique<imservice::NetworkBackend>());
        if (!logIn(session.backend(), server.port())) {
            std::fprintf(stderr, "large_answer_bench: the engine could not log in\n");
            return 1;
        }
        bench::EngineSession::drain();
        for (int run = 0; run < kRuns; ++run) {
            const Clock::time_point start = Clock::now();
            const std::string response = contactListResponse(run + 1);
            endToEndMs.push_back(msSince(start));
            responseBytes = response.size();
            const std::size_t users = count(response, R"("account":"staff)");
            const std::size_t contacts = count(response, R"("email":"contact)");
            if (response.find(R"("ack_result":1)") == std::string::npos ||
                users != std::size_t(profile.users) || contacts != std::size_t(profile.contacts)) {
                std::fprintf(stderr,
                             "large_answer_bench: incomplete response (%zu users, %zu contacts)\n",
                             users, contacts);
                return 1;
            }
        }
    }
    server.stop();

    const double endToEnd = median(endToEndMs);
    std::printf("large answer: getcontactlist of %d users, %d contacts, %d groups from imserver\n",
                profile.users, profile.contacts, profile.groups);
    std::printf("  end to end (host request to response text, median of %d): %.1f ms\n", kRuns,
                endToEnd);
    std::printf("  baseline encode of the answer's text: %.1f ms (end to end %.1fx)\n",
                median(encodeMs), endToEnd / median(encodeMs));
    std::printf("  baseline engine alone, answer handed in: %.1f ms (end to end %.1fx)\n",
                median(engineMs), endToEnd / median(engineMs));
    std::printf(
        "  answer text %zu bytes (version 1: over the %zu-byte frame limit, TooLarge); "
        "version-2 frame %zu bytes (%.1fx smaller); host text %zu bytes\n",
        textBytes, imservice::kMaxFrameBody, frameBytes, double(textBytes) / double(frameBytes),
        responseBytes);
    std::printf("  goal <= 1500 ms: %s\n", endToEnd <= 1500 ? "met" : "missed");
    return 0;
}
