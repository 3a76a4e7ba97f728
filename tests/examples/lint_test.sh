#!/usr/bin/env bash
# Builds the Debian packages of the build (cpack, into a temporary
# directory) and runs lintian on them: no error and no warning may be left;
# a warning that stays is overridden, with its reason, in
# packaging/debian/*/lintian-overrides.
#   lint_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
}
# lintian warns when run as root; that note is about how it is run.
lintian --fail-on error,warning --no-tag-display-limit "$work"/packages/*.deb 2>&1 |
    grep -v '^running with root privileges is not recommended!$' || true
lintian --fail-on error,warning "$work"/packages/*.deb >/dev/null 2>&1
