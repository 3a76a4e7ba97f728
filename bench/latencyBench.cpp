// Latency from IMRecvMsgImport to the response being available, on an idle
// engine (the worker is waiting for work), against a bare condition-variable
// wake-up of a waiting thread on the same machine.
//
// Each sample: pause (the worker goes idle), hand in one p2p request, spin on
// IMSendMsgExport until its response is there. Percentiles over all samples
// are reported as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engineSession.h"
#include "qal_im_json.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 4000;
// Long enough for the waiting side to be asleep again before each sample.
constexpr auto kPause = std::chrono::microseconds(300);

void report(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

void BM_IdleImportToResponse(benchmark::State& state) {
    bench::EngineSession session;
    bench::Importer importer(R"({"cmd":62,"sno":1,"param":{}})");
    std::vector<double> micros;
    micros.reserve(kSamples);
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            std::this_thread::sleep_for(kPause);
            char* text = nullptr;
            const auto start = Clock::now();
            importer.import();
            while (!IMSendMsgExport(&text)) {
            }
            const auto end = Clock::now();
            IMFreeExportMsg(text);
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    report(state, micros);
}

// The same handoff with nothing but a mutex, a condition variable and a flag:
// the waiter sleeps in wait_for (5 ms at most, as the worker does), is
// notified, and answers through an atomic the caller spins on.
void BM_BareWake(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable wake;
    bool pending = false;
    bool stop = false;
    std::atomic<int> answered{0};
    std::thread waiter([&] {
        int seen = 0;
        std::unique_lock<std::mutex> guard(lock);
        while (!stop) {
            wake.wait_for(guard, std::chrono::milliseconds(5), [&] { return pending || stop; });
            if (pending) {
                pending = false;
                answered.store(++seen, std::memory_order_release);
            }
        }
    });
    std::vector<double> micros;
    micros.reserve(kSamples);
    int expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            std::this_thread::sleep_for(kPause);
            const auto start = Clock::now();
            {
                std::lock_guard<std::mutex> guard(lock);
                pending = true;
            }
            wake.notify_one();
            ++expected;
            while (answered.load(std::memory_order_acquire) != expected) {
            }
            const auto end = Clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    wake.notify_one();
    waiter.join();
    report(state, micros);
}

}  // namespace

BENCHMARK(BM_IdleImportToResponse)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWake)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
