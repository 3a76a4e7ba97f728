#!/usr/bin/env bash
# Configures and builds one flavour of the project into build/<flavour>.
#   scripts/build.sh [release|asan|tsan] [extra cmake arguments...]
# QAL_BUILD_TARGETS (space-separated) builds only those targets;
# QAL_DEBUG_INFO=lines builds the release flavour with line tables only;
# QAL_JOBS sets the parallel compile jobs (default: the processors).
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

# Debug information: the release flavour keeps full debug information unless
# QAL_DEBUG_INFO=lines asks for line tables only (the test run does: its
# reports need function, file and line, and full information costs a fifth
# of the compile). The sanitizer flavours only run tests: -O1 with line
# tables compiles in about half the time of -O2 -g. The flags are passed on
# every configure, so a build directory always has the ones asked for.
if [ -n "$sanitize" ]; then
    flags="-O1 -g1 -DNDEBUG"
elif [ "${QAL_DEBUG_INFO:-full}" = lines ]; then
    flags="-O2 -g1 -DNDEBUG"
else
    flags="-O2 -g -DNDEBUG"
fi
optimise=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags")

jobs=${QAL_JOBS:-$(nproc)}
build_dir="$root/build/$flavour"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQAL_SANITIZE="$sanitize" -DQAL_WERROR="${QAL_WERROR:-ON}" "${optimise[@]}" "$@" >/dev/null
targets=()
for target in ${QAL_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
