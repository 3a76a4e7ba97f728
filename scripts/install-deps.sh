#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Safe to run
# again: packages already present are skipped, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    g++-multilib gcc-multilib
    clang libclang-rt-14-dev clang-format
    zlib1g-dev libssl-dev openssl libsqlite3-dev libjemalloc-dev
    rapidjson-dev libasio-dev libspdlog-dev libfmt-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    tinyproxy gzip
    # The manual pages' test renders them.
    groff-base
    # The server's cluster engines (its store and its bus), their client libraries.
    postgresql libpq-dev redis-server libhiredis-dev
    # The Python binding's tests, and its install into a virtual environment
    # without a package index (README.md).
    python3 python3-pytest python3-venv python3-setuptools python3-wheel
    # The server package's maintainer scripts (its system account), and the
    # packages' lint (ctest Packages.LintClean).
    adduser lintian
    # The web console's browser test: Debian's chromium (headless).
    chromium
    # 32-bit Linux (scripts/build32.sh): the libraries for i386.
    zlib1g-dev:i386 libssl-dev:i386 libsqlite3-dev:i386 libspdlog-dev:i386 libfmt-dev:i386
    libgtest-dev:i386 libgmock-dev:i386
    # 32-bit Windows (scripts/build-dll.sh): mingw-w64 with POSIX threads,
    # zlib for it, perl for building OpenSSL, wine to run the tests.
    g++-mingw-w64-i686-posix libz-mingw-w64-dev perl wine wine32:i386
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

# The :i386 packages need the architecture known to dpkg (once).
added_arch=false
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    added_arch=true
fi

# Node.js and npm for the browser test's puppeteer-core: Debian's, unless a
# node (with its npm) is installed already from elsewhere.
if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
    packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ] || [ "$added_arch" = true ]; then
    echo "installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core at the version of tests/browser/package-lock.json, into
# tests/browser/node_modules (no browser download: the test drives Debian's
# chromium).
browser_tests=$(cd "$(dirname "$0")/../tests/browser" && pwd)
if ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock"; then
    (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts \
        --loglevel=error && cp package-lock.json node_modules/.installed-lock)
fi
