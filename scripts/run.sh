#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, then runs the
# two-user demo (scripts/demo.sh): imserver on loopback with the shipped seed
# data, alice and bob through two imjson hosts, and the transcript.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
echo "built: $root/build/release/im/json/libqal_im_json.so"
"$root/scripts/demo.sh" "$root/build/release"
