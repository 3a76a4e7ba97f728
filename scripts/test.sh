#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the plain
# build, then the same suite under AddressSanitizer+UndefinedBehaviorSanitizer
# (LeakSanitizer on), then the concurrency tests under ThreadSanitizer, and
# finally a brief run of every fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# Line tables are all the test run's reports need.
QAL_DEBUG_INFO=lines "$root/scripts/build.sh" release
run_ctest "$root/build/release"

"$root/scripts/build.sh" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$root/build/asan"

# Only the test programs that hold concurrency tests are built under TSan.
QAL_BUILD_TARGETS=concurrency_tests \
    "$root/scripts/build.sh" tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$root/build/tsan" -R Concurrency

"$root/scripts/fuzz.sh" --brief
