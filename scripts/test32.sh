#!/usr/bin/env bash
# The 32-bit targets' test runs, kept out of scripts/test.sh because they take
# minutes: the whole suite built for 32-bit Linux, and the Windows DLL's
# export table plus its test programs under wine. Prints how long each part
# took.
#   scripts/test32.sh [linux|windows|all]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
jobs=$(nproc)
"$root/scripts/install-deps.sh"

run_linux() {
    "$root/scripts/build32.sh"
    ctest --test-dir "$root/build/linux-i686" --output-on-failure -j "$jobs"
}

run_windows() {
    "$root/scripts/build-dll.sh"
    ctest --test-dir "$root/build/mingw-i686" --output-on-failure -j "$jobs"
}

timed() {
    local name=$1
    local start=$SECONDS
    "run_$name"
    echo "$name 32-bit: $((SECONDS - start)) s"
}

case "$which" in
    linux) timed linux ;;
    windows) timed windows ;;
    all) timed linux && timed windows ;;
    *) echo "unknown target: $which (linux, windows or all)" >&2; exit 2 ;;
esac
