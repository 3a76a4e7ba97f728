# Sourced by the scripts that run imserver on a free loopback port:
#   start_imserver LOG SERVER_BIN [ARGS...]
# starts SERVER_BIN --listen 127.0.0.1 --port 0 ARGS... in the background with
# its output in LOG, waits up to 10 s for its "listening" line, and sets
# server_pid and port. On failure it prints the log and returns 1 (port is
# then empty; server_pid is set if the program started, for the caller's
# clean-up to stop it).

start_imserver() {
    local log=$1 server_bin=$2
    shift 2
    # The log exists before the server starts: a background command opens its
    # redirection in the child, which may run after the first look below.
    : >"$log"
    "$server_bin" --listen 127.0.0.1 --port 0 "$@" >"$log" 2>&1 &
    server_pid=$!
    port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^imserver listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
        [ -n "$port" ] && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "imserver did not start:" >&2
    cat "$log" >&2
    return 1
}
