#!/usr/bin/env bash
# Configures and builds one flavour of the project into build/<flavour>.
#   scripts/build.sh [release|asan|tsan] [extra cmake arguments...]
# QAL_BUILD_TARGETS (space-separated) builds only those targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true

case "$flavour" in
    release) sanitize="" ;;
    asan) sanitize="address" ;;
    tsan) sanitize="thread" ;;
    *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac

# The sanitizer flavours only run tests: -O1 with line tables alone (all the
# sanitizers' stack traces need) compiles in about half the time of -O2 -g.
optimise=()
if [ -n "$sanitize" ]; then
    optimise=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
              -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
fi

jobs=$(nproc)
build_dir="$root/build/$flavour"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQAL_SANITIZE="$sanitize" -DQAL_WERROR="${QAL_WERROR:-ON}" "${optimise[@]}" "$@" >/dev/null
targets=()
for target in ${QAL_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
