#!/usr/bin/env bash
# The server's benchmarks: imload's simulated clients against imserver and,
# in the same run, against the trivial relay (tools/imload/Relay.h), each
# figure printed with its baseline and their ratio. Called by bench.sh;
# standalone:
#   scripts/bench-server.sh BUILD_DIR [RESULTS_DIR]
# (BUILD_DIR holds im/server/imserver and tools/imload/imload).
# BENCH_SERVER_PARTS picks parts (default: "chat logins queries sessions").
set -euo pipefail
build_dir=$1
results=${2:-$build_dir/results}
imserver="$build_dir/im/server/imserver"
imload="$build_dir/tools/imload/imload"
work=$(mktemp -d)
mkdir -p "$results"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a program that prints its port; sets port.
start() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        port=$(grep -oE '(listening on [0-9.]+:|relay listening on )[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    echo "bench-server: $* did not start:" >&2
    cat "$log" >&2
    return 1
}
wants() { [[ " ${BENCH_SERVER_PARTS:-chat logins queries sessions} " == *" $1 "* ]]; }
value() { grep "^$1 " "$2" | cut -d' ' -f2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

clients=100
seconds=${IMLOAD_SECONDS:-5}
"$imload" seed --users 1001 --iterations 100000 >"$work/seed.json"
start "$work/relay.log" "$imload" relay --port 0
relay=$port
# Every simulated client comes from 127.0.0.1: the per-address cap on
# connections not yet logged in is raised for the login storm. Each load
# user sends far more than an account's default rate allows (50 a second,
# bursts of 500), which would answer RateLimited: the rate is lifted.
start "$work/server.log" "$imserver" --port 0 --db "$work/bench.db" --seed "$work/seed.json" \
    --max-unauthenticated 2000 --max-unauthenticated-per-address 2000 \
    --message-rate 1000000 --message-burst 10000000
server=$port

if wants chat; then
echo "== server: chat throughput ($clients sending hosts, window 32, ${seconds}s, durable acks)"
"$imload" chat --relay --port "$relay" --clients $clients --seconds "$seconds" >"$results/chat-relay.txt"
"$imload" chat --port "$server" --clients $clients --seconds "$seconds" >"$results/chat-server.txt"
r=$(value msg_per_s "$results/chat-relay.txt")
s=$(value msg_per_s "$results/chat-server.txt")
echo "chat msg/s: imserver $s, relay $r, ratio $(ratio "$s" "$r") (refused by the server: $(value refused "$results/chat-server.txt"))"
echo "  delivery p50/p99 us: imserver $(value delivery_p50_us "$results/chat-server.txt")/$(value delivery_p99_us "$results/chat-server.txt"), relay $(value delivery_p50_us "$results/chat-relay.txt")/$(value delivery_p99_us "$results/chat-relay.txt") (goals: ratio >= 0.15, imserver p99 <= 25000)"

echo "== server: latency at 10000 msg/s offered"
"$imload" chat --relay --port "$relay" --clients $clients --rate 10000 --seconds "$seconds" >"$results/rate-relay.txt"
"$imload" chat --port "$server" --clients $clients --rate 10000 --seconds "$seconds" >"$results/rate-server.txt"
echo "delivery p50/p99 us: imserver $(value delivery_p50_us "$results/rate-server.txt")/$(value delivery_p99_us "$results/rate-server.txt"), relay $(value delivery_p50_us "$results/rate-relay.txt")/$(value delivery_p99_us "$results/rate-relay.txt") (goal: imserver p99 <= 10000; taken $(value msg_per_s "$results/rate-server.txt") msg/s)"

echo "== server: one message in flight"
# What one durable answer waits for at least once: a sync of the disk the
# database is on, measured in the same run.
"$imload" disksync --dir "$work" --rounds 200 >"$results/disksync.txt"
"$imload" chat --relay --port "$relay" --clients 2 --window 1 --seconds "$seconds" >"$results/one-relay.txt"
"$imload" chat --port "$server" --clients 2 --window 1 --seconds "$seconds" >"$results/one-server.txt"
r=$(value delivery_p50_us "$results/one-relay.txt")
s=$(value delivery_p50_us "$results/one-server.txt")
f=$(value fdatasync_p50_us "$results/disksync.txt")
echo "delivery p50 us: imserver $s, relay $r, ratio $(ratio "$s" "$r"); p99 imserver $(value delivery_p99_us "$results/one-server.txt"), relay $(value delivery_p99_us "$results/one-relay.txt")"
echo "  fdatasync of 8 KiB p50 us: $f; goal: imserver p50 <= relay + sync + 100 = $(awk -v r="$r" -v f="$f" 'BEGIN { printf "%.0f", r + f + 100 }')"
fi

if wants logins; then
echo "== server: a storm of 1000 logins (100000 PBKDF2 iterations)"
"$imload" hashrate --iterations 100000 >"$results/hashrate.txt"
"$imload" logins --port "$server" --clients 1000 >"$results/logins.txt"
h=$(value hashes_per_s "$results/hashrate.txt")
l=$(value logins_per_s "$results/logins.txt")
cores=$(nproc)
echo "logins/s: $l with $cores cores; one core hashes $h/s; ratio to cores x one core $(ratio "$l" "$(awk -v h="$h" -v c="$cores" 'BEGIN { print h * c }')")"
echo "  a logged-in user's request meanwhile, p50/p99 us: $(value request_p50_us "$results/logins.txt")/$(value request_p99_us "$results/logins.txt")"
fi

if wants queries; then "$(dirname "$0")/bench-queries.sh" "$build_dir" "$results"; fi

wants sessions || exit 0

# Last: it raises the descriptor limit for the rest of the script.
sessions=${IMLOAD_SESSIONS:-10000}
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt $((sessions + 256)) ]; then
    sessions=$((hard - 256))
    echo "bench-server: the descriptor limit allows $sessions sessions only" >&2
fi
ulimit -n "$hard"
echo "== server: $sessions logged-in sessions held idle (login hash cost lowered to 1000 iterations)"
"$imload" seed --users "$sessions" --iterations 1000 >"$work/sessions-seed.json"
start "$work/sessions-server.log" "$imserver" --port 0 --db "$work/sessions.db" \
    --seed "$work/sessions-seed.json" --pbkdf2-iterations 1000 \
    --max-unauthenticated 2000 --max-unauthenticated-per-address 2000
"$imload" sessions --port "$port" --pid "${pids[-1]}" --clients "$sessions" --seconds 10 \
    >"$results/sessions.txt"
b=$(value bytes_per_session "$results/sessions.txt")
echo "bytes per session: $b above the idle server's $(value rss_before_kib "$results/sessions.txt") KiB resident, ratio to 32 KiB $(ratio "$b" 32768)"
echo "  idle CPU over $(value idle_seconds "$results/sessions.txt") s: $(value idle_cpu_seconds "$results/sessions.txt") s ($(value idle_cpu_percent "$results/sessions.txt") %)"
