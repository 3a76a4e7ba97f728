#!/usr/bin/env bash
# Runs the two example hosts against a real imserver: the C++ host logs in as
# bob and waits, the C host logs in as alice and sends bob a chat, bob
# answers. Both must end with status 0.
#   run_examples.sh IMSERVER C_HOST CPP_HOST SEED
# The server listens on a free loopback port with its database in a
# temporary directory, and is stopped at the end whatever happens.
set -euo pipefail
server_bin=$1 c_host=$2 cpp_host=$3 seed=$4
# shellcheck source=../../scripts/lib/start-imserver.sh
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/start-imserver.sh"

work=$(mktemp -d)
server_pid="" bob_pid=""
cleanup() {
    [ -n "$bob_pid" ] && kill "$bob_pid" 2>/dev/null || true
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

start_imserver "$work/server.log" "$server_bin" --seed "$seed" --pbkdf2-iterations 1000 \
    --db "$work/imserver.db" || exit 1

printf '%s\n' 'bob-pass-2026' | "$cpp_host" 127.0.0.1 "$port" bob >"$work/bob.log" 2>&1 &
bob_pid=$!
for _ in $(seq 1 100); do
    grep -qx ready "$work/bob.log" && break
    kill -0 "$bob_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -qx ready "$work/bob.log"; then
    echo "cpp_host did not log in:" >&2
    cat "$work/bob.log" >&2
    exit 1
fi

status=0
printf '%s\n' 'alice-pass-2026' | "$c_host" 127.0.0.1 "$port" alice bob >"$work/alice.log" 2>&1 ||
    status=$?
bob_status=0
wait "$bob_pid" || bob_status=$?
bob_pid=""
echo "--- c_host (alice), status $status"
cat "$work/alice.log"
echo "--- cpp_host (bob), status $bob_status"
cat "$work/bob.log"
[ "$status" -eq 0 ] && [ "$bob_status" -eq 0 ] || exit 1
# Each side saw the other's message.
grep -q '"content":"hello from C"' "$work/bob.log"
grep -q '"content":"hello from C++"' "$work/alice.log"
