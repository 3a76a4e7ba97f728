#!/usr/bin/env bash
# Cross-compiles qal_im_json.dll for 32-bit Windows with mingw-w64, statically
# linked, with its test programs, into build/mingw-i686 (the DLL and the
# programs land in build/mingw-i686/bin). The first run also builds OpenSSL
# and GoogleTest for the target (scripts/mingw-deps.sh, about 3 minutes).
#   scripts/build-dll.sh [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/mingw-i686-deps"
build_dir="$root/build/mingw-i686"
"$root/scripts/mingw-deps.sh" "$deps" >/dev/null
cmake -S "$root/cmake/dll" -B "$build_dir" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DQAL_MINGW_DEPS="$deps" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQAL_WERROR="${QAL_WERROR:-ON}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
echo "built: $build_dir/bin/qal_im_json.dll"
