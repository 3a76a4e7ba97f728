#!/usr/bin/env bash
# The main job: installs what is missing and builds everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
echo "built: $root/build/release/im/json/libqal_im_json.so"
