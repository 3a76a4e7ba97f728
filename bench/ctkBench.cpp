// ctk::json against bare RapidJSON on the same contact-list document: parsing
// (SAX reader with a null handler, and rapidjson::Document) and serialising.
#include <benchmark/benchmark.h>

// Vectorised scanning of string contents wherever the target has SSE2 (every x86-64).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "contactList.h"
#include "ctk/json.h"

namespace {

// At about 690 bytes a record this makes a document of roughly 15.5 MB.
constexpr int kUsers = 22500;

// Built on the first call and shared by all benchmarks, so they work on identical bytes. main
// calls it before the runs, which keeps generation out of the timings.
const std::string& contactList() {
    static const std::string text = bench::makeContactList(kUsers);
    return text;
}

// Call after the timing loop, when iterations() holds the finished count; the product is the total
// over all iterations.
void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void ParseCtkJson(benchmark::State& state) {
    const std::string& text = contactList();
    for (auto _ : state) {
        // Local to the loop body, so tearing down the result is timed as well as building it.
        ctk::json::JsonInputStream in(text.data(), text.size());
        benchmark::DoNotOptimize(in.unit().size());
    }
    setBytes(state, text.size());
}

void ParseRapidJsonSaxNullHandler(benchmark::State& state) {
    const std::string& text = contactList();
    for (auto _ : state) {
        rapidjson::Reader reader;
        rapidjson::StringStream stream(text.c_str());
        rapidjson::BaseReaderHandler<> handler;
        // Numbers reach the handler as text, so their conversion is not part of this figure.
        // StringStream has no length and stops at the terminating null.
        auto result = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
        benchmark::DoNotOptimize(result);
    }
    setBytes(state, text.size());
}

void ParseRapidJsonDocument(benchmark::State& state) {
    const std::string& text = contactList();
    for (auto _ : state) {
        rapidjson::Document doc;
        // With this flag the tree stores numbers as strings.
        doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.c_str(), text.size());
        benchmark::DoNotOptimize(doc.IsObject());
    }
    setBytes(state, text.size());
}

void SerialiseCtkJson(benchmark::State& state) {
    const std::string& text = contactList();
    // Parsed once outside the loop, leaving only toString to be timed.
    ctk::json::JsonInputStream in(text.data(), text.size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = in.unit().toString(false, true, 0);
        // Throughput counts the bytes written, which may differ from the input size.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, bytes);
}

void SerialiseRapidJsonWriter(benchmark::State& state) {
    const std::string& text = contactList();
    rapidjson::Document doc;
    // Parsed without the numbers-as-strings flag, since the writer would otherwise put quotes
    // around every number instead of formatting it.
    doc.Parse(text.c_str(), text.size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new buffer each time, so its growth is timed, as the new string is in
        // SerialiseCtkJson.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        doc.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    setBytes(state, bytes);
}

}  // namespace

BENCHMARK(ParseCtkJson)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseRapidJsonSaxNullHandler)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseRapidJsonDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(SerialiseCtkJson)->Unit(benchmark::kMillisecond);
BENCHMARK(SerialiseRapidJsonWriter)->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN so that the document's size and record count can be added
// to the report's context before the benchmarks run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("document_bytes", std::to_string(contactList().size()));
    benchmark::AddCustomContext("user_records", std::to_string(kUsers));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
