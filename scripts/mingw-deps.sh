#!/usr/bin/env bash
# Builds the libraries the Windows DLL needs that Debian ships for Linux only,
# into a staging prefix used by cmake/toolchain-mingw-i686.cmake:
#   - OpenSSL (libssl, libcrypto), static, from Debian's own source package
#     (fetched with `apt-get source`, which needs the deb-src entries this
#     script adds once);
#   - GoogleTest and GoogleMock, static, from Debian's googletest package
#     (/usr/src/googletest).
# zlib comes ready-made from Debian (libz-mingw-w64-dev); spdlog, fmt, Asio and
# RapidJSON are used header-only from Debian's headers.
#   scripts/mingw-deps.sh <prefix>
# Safe to run again: each library is built once per prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$root/build/mingw-i686-deps}
host=i686-w64-mingw32
jobs=$(nproc)
mkdir -p "$prefix"
work="$prefix/src"
mkdir -p "$work"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

ensure_deb_src() {
    if apt-cache showsrc openssl 2>/dev/null | grep -q '^Version'; then
        return
    fi
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/qal-debian-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    "${sudo_cmd[@]}" apt-get update -qq
}

build_openssl() {
    if [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ]; then
        return
    fi
    ensure_deb_src
    local fetch="$work/openssl-fetch"
    rm -rf "$fetch" && mkdir -p "$fetch"
    # The release's own suite: its source is always published beside its
    # binaries, unlike the security archive's.
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    (cd "$fetch" && apt-get source -qq --download-only "openssl/$codename" >/dev/null 2>&1)
    local tarball
    tarball=$(ls "$fetch"/openssl_*.orig.tar.gz | head -n 1)
    local tree="$work/openssl"
    rm -rf "$tree" && mkdir -p "$tree"
    tar -xzf "$tarball" -C "$tree" --strip-components=1
    (
        cd "$tree"
        ./Configure mingw no-shared no-tests no-module no-engine \
            --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib >/dev/null
        make -s -j "$jobs" build_libs >/dev/null
        make -s install_dev >/dev/null
    )
}

build_googletest() {
    if [ -f "$prefix/lib/libgtest.a" ] && [ -f "$prefix/lib/libgmock.a" ]; then
        return
    fi
    local build="$work/googletest-build"
    cmake -S /usr/src/googletest -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -Dgtest_disable_pthreads=OFF -DBUILD_SHARED_LIBS=OFF >/dev/null
    cmake --build "$build" -j "$jobs" >/dev/null
    cmake --install "$build" >/dev/null
}

build_openssl
build_googletest
echo "mingw dependencies in $prefix"
