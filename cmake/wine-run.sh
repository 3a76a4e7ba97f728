#!/usr/bin/env bash
# Runs a Windows program under wine with a prefix of its own (made on first
# use) and without wine's debug chatter; the program's exit code is passed on.
#   cmake/wine-run.sh program.exe [arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"
# The wine server and wine's own background programs (services, explorer)
# inherit the output pipes of the program that starts them and hold them
# open until they quit, so the caller (ctest) would wait for them too. Both
# are started here without those pipes; when they already run, these calls
# return at once.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1 || true
exec wine "$@"
