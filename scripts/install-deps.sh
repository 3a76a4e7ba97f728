#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Safe to run
# again: packages already present are skipped, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    g++-multilib gcc-multilib
    clang libclang-rt-14-dev clang-format
    zlib1g-dev libssl-dev openssl libsqlite3-dev
    rapidjson-dev libasio-dev libspdlog-dev libfmt-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    tinyproxy gzip
    # The server's cluster engines (its store and its bus), their client libraries.
    postgresql libpq-dev redis-server libhiredis-dev
    # The Python binding's tests.
    python3 python3-pytest
    # The server package's maintainer scripts (its system account).
    adduser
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

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ] && [ "$added_arch" = false ]; then
    exit 0
fi
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
