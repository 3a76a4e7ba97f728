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
# A wine server started by the program itself would inherit its output pipes
# and hold them open until the server quits, so the caller (ctest) would wait
# for that too. One started here holds none; when a server already runs for
# the prefix, this one just leaves.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
exec wine "$@"
