#!/usr/bin/env bash
# The read queries against the number of stored messages: one conversation
# of 10,000 and then 1,000,000 messages (imload fill writes them straight
# into the store), and for each a logged-in client timing a history page
# (the newest, and pages from places spread over the conversation), the
# recent-conversation list and the contact list against the clock request's
# round trip in the same run. SQLite, and PostgreSQL in a throw-away cluster
# when its programs are installed. Called by bench-server.sh; standalone:
#   scripts/bench-queries.sh BUILD_DIR [RESULTS_DIR]
set -euo pipefail
source "$(dirname "$0")/lib/start-imserver.sh"
build_dir=$1
results=${2:-$build_dir/results}
imserver="$build_dir/im/server/imserver"
imload="$build_dir/tools/imload/imload"
rounds=${IMLOAD_ROUNDS:-50}
work=$(mktemp -d)
mkdir -p "$results"
server_pid=
pg_bin=
pg_owner=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    if [ -n "$pg_bin" ] && [ -f "$work/pg/data/postmaster.pid" ]; then
        as_pg "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# PostgreSQL refuses to run as root: its cluster belongs to postgres (or nobody).
as_pg() { if [ -n "$pg_owner" ]; then runuser -u "$pg_owner" -- "$@"; else "$@"; fi; }

start_server() {
    start_imserver "$work/server.log" "$imserver" --db "$1" --seed "$work/seed.json"
}
stop_server() {
    kill "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=
}
value() { grep "^$1 " "$2" | cut -d' ' -f2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Fills db to 10 k and then to 1 M messages, timing the queries at each.
measure() {
    local engine=$1 db=$2
    "$imload" fill --db "$db" --messages 10000 >/dev/null
    start_server "$db"
    "$imload" queries --port "$port" --rounds "$rounds" >"$results/queries-$engine-10k.txt"
    stop_server
    "$imload" fill --db "$db" --messages 990000 >/dev/null
    start_server "$db"
    "$imload" queries --port "$port" --rounds "$rounds" >"$results/queries-$engine-1m.txt"
    stop_server
    local small=$results/queries-$engine-10k.txt large=$results/queries-$engine-1m.txt
    echo "$engine: p50 us at 10 k / 1 M messages, ratio 1 M / 10 k; the clock request's round trip in the same run"
    printf '  %-14s %9s %9s %6s\n' query 10k 1M ratio
    for query in clock newest_page middle_page recent contact_list; do
        local a b
        a=$(value "${query}_p50_us" "$small")
        b=$(value "${query}_p50_us" "$large")
        printf '  %-14s %9s %9s %6s\n' "$query" "$a" "$b" "$(ratio "$b" "$a")"
    done
    echo "  totals: $(value total "$small") / $(value total "$large") messages, $(value conversations "$large") conversations, $(value contacts "$large") contacts"
}

"$imload" seed --users 300 --iterations 1000 >"$work/seed.json"

echo "== server: queries at 10 k and 1 M stored messages in one conversation ($rounds rounds)"
[ -n "${IMLOAD_SKIP_SQLITE:-}" ] || measure sqlite "$work/queries.db"

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
    echo "postgresql: not installed, skipped"
    pg_bin=
    exit 0
fi
mkdir -p "$work/pg"
if [ "$(id -u)" = 0 ]; then
    pg_owner=$(id -u postgres >/dev/null 2>&1 && echo postgres || echo nobody)
    chmod 711 "$work"
    chown "$pg_owner" "$work/pg"
fi
pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
if ! as_pg "$pg_bin/initdb" -D "$work/pg/data" -U postgres --auth=trust -E UTF8 --locale=C >"$work/pg-init.log" 2>&1; then
    cat "$work/pg-init.log" >&2
    exit 1
fi
as_pg "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -t 60 \
    -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1" start >/dev/null
as_pg "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U postgres queries
measure postgresql "postgresql://postgres@127.0.0.1:$pg_port/queries"
