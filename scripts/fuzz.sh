#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz and runs each one.
#
#   scripts/fuzz.sh [--brief] [--time SECONDS] [--runs COUNT] [--jobs N] [TARGET...]
#
#   --brief        a bounded run for CI: 20 seconds per target
#   --time S       run each target for S seconds (default 60)
#   --runs N       stop each target after N executions (per process)
#   --jobs N       fuzzing processes per target (default 1)
#   --build-jobs N parallel compile jobs of the build (default: processors)
#   TARGET         import, json, frame, encoding, envelope (default: all)
#
# Each target starts from its committed corpus in fuzz/corpus/<target>; new
# inputs go to build/fuzz/corpus/<target> (fold them in with libFuzzer's
# -merge=1 when they add coverage). A finding stops the run, leaves the
# crashing input in build/fuzz/findings/<target> and fails the script; add
# it to fuzz/corpus/<target> with the fix so it replays as a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

seconds=60
runs=""
jobs=1
build_jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --brief) seconds=20 ;;
        --time) seconds=$2; shift ;;
        --runs) runs=$2; shift ;;
        --jobs) jobs=$2; shift ;;
        --build-jobs) build_jobs=$2; shift ;;
        -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) targets+=("$1") ;;
    esac
    shift
done
[ ${#targets[@]} -gt 0 ] || targets=(import json frame encoding envelope)

# Every library is built with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage instrumentation. Two clang 14 quirks: Asio recognises
# C++20 coroutines under clang only with libc++ (with Debian's libstdc++ they
# are there all the same, so say so), and the "function" check of UBSan
# cannot compile coroutines, so that one check is left out.
sanitize="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
cflags="$sanitize -fno-omit-frame-pointer -fsanitize=fuzzer-no-link"
cxxflags="$cflags -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1"
# Line tables only: a finding's stack trace needs function, file and line.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DQAL_SANITIZE= -DQAL_BUILD_FUZZ=ON -DQAL_BUILD_TESTS=OFF \
      -DQAL_WERROR="${QAL_WERROR:-ON}" >/dev/null
cmake --build "$build" -j "$build_jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    logs="$build/logs/$target"
    mkdir -p "$corpus" "$findings" "$logs"
    args=(-max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1
          -max_len=8192 -timeout=10 -rss_limit_mb=4096)
    [ -z "$runs" ] || args+=(-runs="$runs")
    if [ "$jobs" -gt 1 ]; then
        args+=(-jobs="$jobs" -workers="$jobs")
    fi
    echo "== fuzz_$target: ${seconds}s${runs:+, $runs runs}, $jobs process(es)"
    if ! (cd "$logs" && "$build/fuzz/fuzz_$target" "${args[@]}" "$corpus" \
            "$root/fuzz/corpus/$target" >"$logs/run.log" 2>&1); then
        echo "fuzz_$target: FINDING (see $logs and $findings)" >&2
        status=1
    fi
    # With several processes each writes its own fuzz-<n>.log (which the
    # controlling process also repeats in run.log): count each process once.
    stats=("$logs/run.log")
    if [ "$jobs" -gt 1 ]; then
        stats=("$logs"/fuzz-*.log)
    fi
    grep -h 'stat::number_of_executed_units' "${stats[@]}" |
        awk -v t="$target" '{ n += $2 } END { printf "fuzz_%s: %d executions\n", t, n }'
done
exit $status
