#!/usr/bin/env bash
# Builds the Debian packages of the build (cpack), installs them with dpkg,
# builds the example hosts against the installed library (find_package and
# pkg-config, nothing but system paths), runs them against the installed
# /usr/bin/imserver, checks the server's unit and default settings, and
# purges the packages again, also when a step fails: the purge keeps the
# server's data and says where it is (the test then removes it, and the
# account, when it made them). Packages left by an interrupted earlier run
# are purged first, so the test can run again.
#   deb_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
# Needs root (dpkg); exits 77 (skipped) otherwise. Runs of other build trees
# wait for each other (a lock file in /tmp).
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
packages=(imserver libqal-im-json-dev libqal-im-json1)

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing packages needs root"
    exit 77
fi

# The packages are the machine's: one run at a time, also across build trees
# whose test suites run side by side.
exec 9>/tmp/qal_im_json-packages.lock
flock 9

work=$(mktemp -d)
# The server's account and data are kept by a purge; the test removes them
# afterwards unless they were there before it.
had_account=false
getent passwd imserver >/dev/null && had_account=true
purge() {
    local installed=()
    for p in "${packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed\|config-files"; then
            installed+=("$p")
        fi
    done
    if [ ${#installed[@]} -gt 0 ]; then
        dpkg --purge "${installed[@]}" >/dev/null
    fi
}
cleanup() {
    purge >/dev/null || true
    if [ "$had_account" = false ]; then
        rm -rf /var/lib/imserver
        deluser --system imserver >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
purge

echo "=== cpack"
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
}
shopt -s nullglob
debs=("$work"/packages/*.deb)
[ ${#debs[@]} -eq 3 ] || { echo "expected 3 packages, got: ${debs[*]}"; exit 1; }
for deb in "${debs[@]}"; do
    echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)," \
        "depends: $(dpkg-deb -f "$deb" Depends)"
done

echo "=== dpkg -i"
dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
for f in /usr/include/qal_im_json.h /usr/bin/imserver /usr/bin/imadmin /usr/bin/imjson \
    /lib/systemd/system/imserver.service /etc/imserver/imserver.conf /etc/logrotate.d/imserver \
    /usr/share/imserver/seed.json /usr/share/doc/imserver/copyright \
    /usr/share/doc/libqal-im-json1/changelog.gz /usr/share/doc/libqal-im-json-dev/copyright; do
    [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
dpkg-query -L libqal-im-json1 | grep -q '/libqal_im_json\.so\.1$'
grep -qx /etc/imserver/imserver.conf /var/lib/dpkg/info/imserver.conffiles
getent passwd imserver >/dev/null || { echo "no imserver account"; exit 1; }
[ "$(stat -c %U /var/lib/imserver)" = imserver ]

# The unit's command line with the shipped settings starts a server (on a
# free port and a scratch database here, so nothing else is disturbed).
exec_line=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/imserver.service)
# shellcheck disable=SC2086
$exec_line --port 0 --db "$work/settings-check.db" >"$work/unit.log" 2>&1 &
unit_pid=$!
for _ in $(seq 1 100); do
    grep -q '^imserver listening on 127\.0\.0\.1:' "$work/unit.log" && break
    kill -0 "$unit_pid" 2>/dev/null || break
    sleep 0.1
done
kill "$unit_pid" 2>/dev/null || true
wait "$unit_pid" 2>/dev/null || true
grep -q '^imserver listening on 127\.0\.0\.1:' "$work/unit.log" || {
    echo "the unit's command did not start a server:"; cat "$work/unit.log"; exit 1
}
/usr/bin/imjson --help >/dev/null

echo "=== find_package"
cmake -S "$source/examples" -B "$work/with-cmake" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/with-cmake" -j 2 >/dev/null
"$here/run_examples.sh" /usr/bin/imserver "$work/with-cmake/c_host_example" \
    "$work/with-cmake/cpp_host_example" /usr/share/imserver/seed.json bob-first

echo "=== pkg-config"
mkdir -p "$work/with-pc"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/with-pc/c_host" "$source/examples/cHost/host.c" \
    $(pkg-config --cflags --libs qal_im_json)
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Wextra -Werror -o "$work/with-pc/cpp_host" \
    "$source/examples/cppHost/host.cpp" $(pkg-config --cflags --libs qal_im_json)
"$here/run_examples.sh" /usr/bin/imserver "$work/with-pc/c_host" "$work/with-pc/cpp_host" \
    /usr/share/imserver/seed.json alice-first

echo "=== dpkg --purge"
# The seed the settings name is the one installed.
grep -qx '# seed = /usr/share/imserver/seed.json' /etc/imserver/imserver.conf
touch /var/lib/imserver/imserver.db
dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
cat "$work/purge.log"
[ -e /var/lib/imserver/imserver.db ] || { echo "the purge deleted the database"; exit 1; }
grep -q 'the database and the other data in /var/lib/imserver are kept' "$work/purge.log" ||
    { echo "the purge did not say where the data stays"; exit 1; }
