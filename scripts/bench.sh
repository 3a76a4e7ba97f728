#!/usr/bin/env bash
# Builds the benchmarks (release flags, RelWithDebInfo -O2) and runs them all,
# each figure next to its baseline in the same run. Results go to stdout and
# to build/bench/results/<benchmark>.txt.
#   scripts/bench.sh [repetitions]     (default 5; medians are reported)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repetitions=${1:-5}
build_dir="$root/build/bench"
results="$build_dir/results"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAL_BUILD_BENCH=ON \
      -DQAL_BUILD_TESTS=OFF -DQAL_WERROR="${QAL_WERROR:-ON}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target ctk_bench road_bench latency_bench \
      response_bench memory_bench network_bench large_answer_bench imserver imload
mkdir -p "$results"

echo "machine: nproc=$(nproc), $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load: $(cut -d' ' -f1-3 /proc/loadavg)"

run() {
    local name=$1
    shift
    echo "== $name"
    "$build_dir/bench/$name" "$@" 2>&1 | tee "$results/$name.txt"
}

# Timed benchmarks: repetitions, medians only.
aggregate=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true)
run road_bench "${aggregate[@]}"
run response_bench "${aggregate[@]}"
run network_bench "${aggregate[@]}"
run ctk_bench "${aggregate[@]}"
# One pass each: these report percentiles and byte counts as counters.
run latency_bench
run memory_bench
# A contact list of 20,000 entries from imserver to the host, against
# encoding the answer and the engine alone.
run large_answer_bench
# The server against the trivial relay (simulated clients over loopback).
echo "== server"
"$root/scripts/bench-server.sh" "$build_dir" "$results/server" 2>&1 | tee "$results/server.txt"
