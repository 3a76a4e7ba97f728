// The whole road of a trivial command, and its bare-library baseline.
//
// Road: the host thread copies the request into a buffer, hands it in with
// IMRecvMsgImport and collects responses with IMSendMsgExport and
// IMFreeExportMsg, keeping at most kWindow requests in flight; the worker
// parses, dispatches, runs the handler, builds and queues the response.
// Baseline: rapidjson::Document::Parse of the same request text and
// rapidjson::Writer serialising the same response, on one thread.
//
// Commands: the p2p stub (0x3E, answers at once, sends nothing) and the
// heartbeat (0x54, one Send through the in-process TestBackend, which records
// it: the type id and a copy of the message, whose class name and JSON text
// are made only when the calls are read).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engineSession.h"
#include "imservice/TestBackend.h"
#include "qal_im_json.h"

namespace {

struct TrivialCommand {
    const char* request;
    const char* response;
};

constexpr TrivialCommand kP2p = {
    R"({"cmd":62,"sno":12345,"param":{}})",
    R"({"description":"qal_im_p2p","rsp":62,"sno":12345,"result":1,"reason":"no longer support p2p"})"};
constexpr TrivialCommand kHeartbeat = {
    R"({"cmd":84,"sno":12345,"param":{}})",
    R"({"description":"qal_im_sendheartbeat","rsp":84,"sno":12345,"result":0})"};

// Requests in flight at most: well inside both rings of 2048.
constexpr int kWindow = 1024;
// Commands per benchmark iteration.
constexpr int kBatch = 100000;

using Clock = std::chrono::steady_clock;

// Runs count commands through the road and returns the seconds it took.
double runRoad(bench::Importer& importer, int count) {
    int sent = 0;
    int collected = 0;
    char* text = nullptr;
    const auto start = Clock::now();
    while (collected < count) {
        if (sent < count && sent - collected < kWindow) {
            importer.import();
            ++sent;
        }
        while (IMSendMsgExport(&text)) {
            IMFreeExportMsg(text);
            ++collected;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Aborts the benchmark when the engine answers something else.
void checkAnswer(bench::Importer& importer, const char* expected) {
    importer.import();
    char* text = nullptr;
    while (!IMWaitMsgExport(&text, 1000)) {
    }
    const bool same = std::string(text) == expected;
    if (!same) std::fprintf(stderr, "unexpected response: %s\n", text);
    IMFreeExportMsg(text);
    if (!same) std::abort();
}

void roadBenchmark(benchmark::State& state, const TrivialCommand& command) {
    bench::EngineSession session;
    auto& backend = static_cast<imservice::TestBackend&>(session.backend());
    bench::Importer importer(command.request);
    checkAnswer(importer, command.response);
    for (auto _ : state) {
        state.SetIterationTime(runRoad(importer, kBatch));
        // The test backend keeps every call it saw; forgotten between batches.
        backend.clear();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Road_P2p(benchmark::State& state) {
    roadBenchmark(state, kP2p);
}
void BM_Road_Heartbeat(benchmark::State& state) {
    roadBenchmark(state, kHeartbeat);
}

void bareBenchmark(benchmark::State& state, const TrivialCommand& command) {
    rapidjson::Document response;
    response.Parse(command.response);
    for (auto _ : state) {
        rapidjson::Document request;
        request.Parse(command.request);
        benchmark::DoNotOptimize(request["cmd"].GetInt());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        response.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Bare_P2p(benchmark::State& state) {
    bareBenchmark(state, kP2p);
}
void BM_Bare_Heartbeat(benchmark::State& state) {
    bareBenchmark(state, kHeartbeat);
}

}  // namespace

BENCHMARK(BM_Road_P2p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Bare_P2p)->MinTime(1.0);
BENCHMARK(BM_Road_Heartbeat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Bare_Heartbeat)->MinTime(1.0);

BENCHMARK_MAIN();
