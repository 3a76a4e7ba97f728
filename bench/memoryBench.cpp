// What queued texts cost in memory.
//
// - Per text: the heap in use (mallinfo2) grows by this much per text pushed
//   onto a ring, minus the text's own bytes; 2048 texts of each size.
// - Both rings full of 1 KiB texts: resident memory (VmRSS) after filling the
//   inbound and outbound rings of a fresh set of queues, against the bytes of
//   the texts themselves (2 x 2048 x 1024).
// Figures are counters; the timings Google Benchmark prints are not the point.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imService/MsgQueues.h"

namespace {

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// Resident set size in bytes, from /proc/self/status.
std::size_t residentBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib * 1024;
}

void releaseAll(MsgQueues& queues) {
    char* text = nullptr;
    while (queues.popInbound(&text)) releaseQueuedText(text);
    while (queues.popOutbound(&text)) releaseQueuedText(text);
}

void BM_QueuedTextOverhead(benchmark::State& state) {
    const std::size_t length = std::size_t(state.range(0));
    const std::string text(length, 'x');
    MsgQueues queues;
    double overhead = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        for (std::uint32_t i = 0; i < MsgQueues::kCapacity; ++i)
            queues.pushInbound(text.data(), length);
        const std::size_t after = heapInUse();
        overhead = double(after - before) / MsgQueues::kCapacity - double(length);
        releaseAll(queues);
    }
    state.counters["bytes_over_text"] = overhead;
}

void BM_BothRingsFullOf1KiB(benchmark::State& state) {
    constexpr std::size_t kLength = 1024;
    const std::string text(kLength, 'x');
    double added = 0;
    for (auto _ : state) {
        auto queues = std::make_unique<MsgQueues>();
        const std::size_t before = residentBytes();
        for (std::uint32_t i = 0; i < MsgQueues::kCapacity; ++i) {
            queues->pushInbound(text.data(), kLength);
            queues->pushOutbound(text.data(), kLength);
        }
        added = double(residentBytes() - before);
        releaseAll(*queues);
    }
    const double texts = 2.0 * MsgQueues::kCapacity * kLength;
    state.counters["rss_added_MiB"] = added / (1024.0 * 1024.0);
    state.counters["text_bytes_MiB"] = texts / (1024.0 * 1024.0);
    state.counters["ratio"] = added / texts;
}

}  // namespace

// Resident memory first, before other runs leave freed pages behind.
BENCHMARK(BM_BothRingsFullOf1KiB)->Iterations(1);
BENCHMARK(BM_QueuedTextOverhead)->Arg(1)->Arg(24)->Arg(100)->Arg(1024)->Arg(4000)->Iterations(1);

BENCHMARK_MAIN();
