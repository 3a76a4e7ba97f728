#!/usr/bin/env bash
# Configures and builds the whole project for 32-bit x86 Linux (gcc -m32
# against Debian's i386 packages) into build/linux-i686.
#   scripts/build32.sh [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build/linux-i686"
cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAL_WERROR="${QAL_WERROR:-ON}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
