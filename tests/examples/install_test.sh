#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a host project
# would: the example hosts are built once with find_package(qal_im_json) and
# once with pkg-config, and each pair is run against the installed imserver.
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(sed -n 's|.*Installing: .*/prefix/\(.*\)/libqal_im_json\.so\.1$|\1|p' "$work/install.log" | head -1)
[ -n "$libdir" ] || { echo "no libqal_im_json.so.1 installed"; cat "$work/install.log"; exit 1; }
echo "library directory: $libdir"

# The shared object carries its major version; the development link points at it.
for f in include/qal_im_json.h "$libdir/libqal_im_json.so" "$libdir/libqal_im_json.so.1" \
    "$libdir/cmake/qal_im_json/qal_im_jsonConfig.cmake" \
    "$libdir/cmake/qal_im_json/qal_im_jsonConfigVersion.cmake" \
    "$libdir/pkgconfig/qal_im_json.pc" bin/imserver bin/imjson; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
soname=$(objdump -p "$prefix/$libdir/libqal_im_json.so.1" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libqal_im_json.so.1 ] || { echo "soname is '$soname'"; exit 1; }
# A prefix install writes nothing outside the prefix: the unit and the
# settings under /etc belong to the server package only.
if grep -q 'Installing: /etc\|Installing: /lib/systemd' "$work/install.log"; then
    echo "installed outside the prefix:"; grep 'Installing: /' "$work/install.log"; exit 1
fi

# The installed imjson loads the library installed beside it, with no
# loader path set: against a closed port it gets as far as the connect.
(umask 077 && echo unused >"$work/password")
imjson_out=$(env -u LD_LIBRARY_PATH "$prefix/bin/imjson" --server 127.0.0.1:1 --user alice \
    --password-file "$work/password" </dev/null 2>&1 || true)
grep -q 'failed at the TCP connect' <<<"$imjson_out" || {
    echo "installed imjson did not reach the connect:"; echo "$imjson_out"; exit 1
}

seed=$prefix/share/imserver/seed.json

echo "=== find_package"
cmake -S "$source/examples" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/with-cmake" -j 2 >/dev/null
"$here/run_examples.sh" "$prefix/bin/imserver" "$work/with-cmake/c_host_example" \
    "$work/with-cmake/cpp_host_example" "$seed" bob-first

echo "=== pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion qal_im_json)" = "$(sed -n 's/^#define QAL_IM_JSON_VERSION "\(.*\)"$/\1/p' "$prefix/include/qal_im_json.h")" ]
mkdir -p "$work/with-pc"
rpath="-Wl,-rpath,$(pkg-config --variable=libdir qal_im_json)"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/with-pc/c_host" "$source/examples/cHost/host.c" \
    $(pkg-config --cflags --libs qal_im_json) "$rpath"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror -o "$work/with-pc/cpp_host" \
    "$source/examples/cppHost/host.cpp" $(pkg-config --cflags --libs qal_im_json) "$rpath"
"$here/run_examples.sh" "$prefix/bin/imserver" "$work/with-pc/c_host" "$work/with-pc/cpp_host" \
    "$seed" alice-first
