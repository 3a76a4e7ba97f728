#!/usr/bin/env bash
# The two-user demo: starts imserver on loopback with the shipped seed data
# and an SQLite database in a temporary directory, runs a scripted session of
# alice and bob through two imjson hosts (log in, contact list, status
# subscription, chat both ways, read mark, a fixed group with a group
# message, history, log out), prints the merged transcript and stops the
# server.
#   scripts/demo.sh [BUILD_DIR]        default: build/release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/start-imserver.sh
. "$root/scripts/lib/start-imserver.sh"
build=${1:-$root/build/release}
server_bin=$build/im/server/imserver
imjson_bin=$build/tools/imjson/imjson
for program in "$server_bin" "$imjson_bin"; do
    if [ ! -x "$program" ]; then
        echo "demo: $program is missing; build first (scripts/build.sh release)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
server_pid=""
bob_pid=""
cleanup() {
    [ -n "$bob_pid" ] && kill "$bob_pid" 2>/dev/null || true
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The demo accounts' passwords (docs/server.md), in files only their owner
# can read; they never appear on a command line.
(
    umask 077
    printf '%s\n' 'alice-pass-2026' >"$work/alice.password"
    printf '%s\n' 'bob-pass-2026' >"$work/bob.password"
)

start_imserver "$work/server.log" "$server_bin" --seed "$root/data/seed.json" \
    --db "$work/imserver.db" || exit 1

cat >"$work/bob.script" <<'EOF'
#note bob is online and waits for alice
#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 30 as hello
#note bob marks alice's message read and answers
setmessageread message_list:='[{"str_msgid":"${hello.param.chat_info.server_chat_id}","sender":"alice","msg_type":0}]'
#wait setmessageread
sendim chat_type=0 source_flag=0 content_type=0 origin=bob target=alice group_id="" content="Hi Alice, Friday works for me." display_name="Bob Li" media_type=0
#wait sendim
#wait IM_E_EVENT_FIXEDGROUP_WASADDEDTOGROUP_NOTIFY 30 as added
#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 30
#note bob answers in the group
sendim chat_type=2 source_flag=0 content_type=0 origin=bob target="" group_id="${added.param.group_id}" content="Thanks, glad to be in." display_name="Bob Li" media_type=0
#wait sendim
queryHistoryMessage sender=alice operation_type=0 msg_type=0 str_msgid="0" count=10
#wait queryHistoryMessage
#logout
EOF

cat >"$work/alice.script" <<'EOF'
#note alice adds bob to her contacts and fetches the contact list
addfriend account=bob group_id=0 display_name="Bob Li"
#wait addfriend
getcontactlist is_sync_all:=true time_stamp=""
#wait getcontactlist
subscribeuserstatus account_list:='[{"account":"bob"}]'
#wait IM_E_EVENT_IM_USERSTATUSLIST_NOTIFY
#note alice writes to bob
sendim chat_type=0 source_flag=0 content_type=0 origin=alice target=bob group_id="" content="Hello Bob, the launch is on Friday." display_name="Alice Chen" media_type=0
#wait sendim
#wait IM_E_EVENT_IM_MSG_READ_NOTIFY 30
#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 30
#note alice opens the fixed group Launch and adds bob
addfixedgroup id="" name=Launch capacity=20 manifesto="Ship it" desc="Launch team" owner=alice auto_join_flag=0
#wait addfixedgroup as group
addfixedgroupmember group_id="${group.param.id}" accounts=bob group_name=Launch display_name="Alice Chen"
#wait IM_E_EVENT_FIXEDGROUP_MEMADD_NOTIFY 30
sendim chat_type=2 source_flag=0 content_type=0 origin=alice target="" group_id="${group.param.id}" content="Welcome to Launch, Bob." display_name="Alice Chen" media_type=0
#wait sendim
#wait IM_E_EVENT_IM_CODECHAT_NOTIFY 30
#note alice reads her history with bob
queryHistoryMessage sender=bob operation_type=0 msg_type=0 str_msgid="0" count=10
#wait queryHistoryMessage
#logout
EOF

host() {
    local account=$1
    "$imjson_bin" --server "127.0.0.1:$port" --user "$account" \
        --password-file "$work/$account.password" --script "$work/$account.script" \
        --output lines --tag "$account"
}

# bob first; alice starts once bob is logged in.
host bob >"$work/bob.jsonl" 2>"$work/bob.err" &
bob_pid=$!
for _ in $(seq 1 100); do
    grep -q '"kind":"session","name":"login"' "$work/bob.jsonl" 2>/dev/null && break
    kill -0 "$bob_pid" 2>/dev/null || break
    sleep 0.1
done
status=0
host alice >"$work/alice.jsonl" 2>"$work/alice.err" || status=$?
bob_status=0
wait "$bob_pid" || bob_status=$?
bob_pid=""

echo "== transcript: alice and bob through imserver on 127.0.0.1:$port"
sort -s -t, -k1,1 "$work/alice.jsonl" "$work/bob.jsonl" | "$imjson_bin" --render
cat "$work/alice.err" "$work/bob.err" >&2
if [ "$status" -ne 0 ] || [ "$bob_status" -ne 0 ]; then
    echo "demo: alice's host ended with status $status, bob's with $bob_status" >&2
    exit 1
fi
echo "== demo complete: both hosts logged in, chatted, shared a group and logged out"
