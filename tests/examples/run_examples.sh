#!/usr/bin/env bash
# Runs the two example hosts against a real imserver: the C++ host logs in as
# bob and waits for a chat, the C host logs in as alice, sends bob a chat and
# waits for his answer. Both must end with status 0, in either start order:
#   run_examples.sh IMSERVER C_HOST CPP_HOST SEED bob-first|alice-first
# bob-first: bob is logged in when alice sends; alice-first: alice's chat is
# kept by the server and reaches bob at his login. The server listens on a
# free loopback port with its database in a temporary directory, and is
# stopped at the end whatever happens.
set -euo pipefail
server_bin=$1 c_host=$2 cpp_host=$3 seed=$4 order=$5
# shellcheck source=../../scripts/lib/start-imserver.sh
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/start-imserver.sh"

work=$(mktemp -d)
server_pid="" bob_pid="" alice_pid=""
cleanup() {
    [ -n "$bob_pid" ] && kill "$bob_pid" 2>/dev/null || true
    [ -n "$alice_pid" ] && kill "$alice_pid" 2>/dev/null || true
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

start_imserver "$work/server.log" "$server_bin" --seed "$seed" --pbkdf2-iterations 1000 \
    --db "$work/imserver.db" || exit 1

# Waits up to 10 s for a line matching pattern in file while pid runs.
await() {
    local file=$1 pattern=$2 pid=$3
    for _ in $(seq 1 100); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q -- "$pattern" "$file" 2>/dev/null
}

start_bob() {
    printf '%s\n' 'bob-pass-2026' | "$cpp_host" 127.0.0.1 "$port" bob >"$work/bob.log" 2>&1 &
    bob_pid=$!
    if ! await "$work/bob.log" '^ready$' "$bob_pid"; then
        echo "cpp_host did not log in:" >&2
        cat "$work/bob.log" >&2
        exit 1
    fi
}
start_alice() {
    printf '%s\n' 'alice-pass-2026' | "$c_host" 127.0.0.1 "$port" alice bob >"$work/alice.log" 2>&1 &
    alice_pid=$!
}

case "$order" in
    bob-first)
        start_bob
        start_alice
        ;;
    alice-first)
        start_alice
        # The server took alice's chat while bob is offline.
        if ! await "$work/alice.log" 'IM_E_EVENT_IM_MSG_SENDACK_NOTIFY' "$alice_pid"; then
            echo "c_host's chat was not acknowledged:" >&2
            cat "$work/alice.log" >&2
            exit 1
        fi
        start_bob
        ;;
    *)
        echo "order must be bob-first or alice-first" >&2
        exit 2
        ;;
esac

status=0
wait "$alice_pid" || status=$?
alice_pid=""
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
