#!/usr/bin/env bash
# kelra service status against a running service: the service's version,
# protocol, system and uptime, one row per client process with what it holds
# (a kelra run that keeps a route reserved), not the asking kelra itself; the
# rows go with the clients; kelra serve names the system kelra loaded.
# Usage: service_status_test.sh QZKELUD KELRA SYSTEM_FILE VERSION WORKDIR
set -euo pipefail
qzkelud=$1 kelra=$2 system=$3 version=$4 dir=$5
rm -rf "$dir" && mkdir -p "$dir"
sock=$dir/qzkelud.sock
pids=()
cleanup() { exec 3>&- 2>/dev/null || true; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$dir"/*.log >&2 || true; exit 1; }
wait_for() { for _ in $(seq 200); do eval "$1" && return 0; sleep 0.05; done; fail "timed out: $1"; }
status() { timeout 20 "$kelra" --server "$sock" service status "$@"; }

"$qzkelud" --endpoint "$sock" --log "$dir/qzkelud.log" &
pids+=($!)
service=$!
wait_for '[ -S "$sock" ]'

out=$(status --json)
grep -q "^{\"endpoint\":\"$sock\",\"version\":\"$version\",\"protocol\":[0-9]*,\"pid\":$service,\"started\":\"[0-9T:-]*Z\",\"uptimeSeconds\":[0-9]*,\"system\":\"embedded default\",\"clients\":\[\]}$" <<<"$out" ||
  fail "status of an idle service: $out"

# A client that holds a reserved route and its buses until its input ends.
mkfifo "$dir/script"
QZKELU_SERVER=$sock "$kelra" run - <"$dir/script" >"$dir/holder.out" 2>&1 &
holder=$!
pids+=($holder)
exec 3>"$dir/script"
cat >&3 <<'SCRIPT'
{"op":"createSession","session":"c1","name":"PXIChassis1","demotion":true}
{"op":"calculateRoute","session":"c1","seeds":[{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}}],"destinations":["PXIChassis1TriggerBus3/PXI_Trig5"],"modifiers":{"required":{"useTriggerBusType":"PXI_Trig"}},"tickets":["t"]}
{"op":"reserve","session":"c1","ticket":"t"}
SCRIPT
wait_for '[ "$(grep -c "" "$dir/holder.out")" -ge 3 ]'
grep -q '"op":"reserve","code":0' "$dir/holder.out" || fail "the holder's reserve: $(cat "$dir/holder.out")"

out=$(status --json)
grep -q "\"clients\":\[{\"connection\":[0-9]*,\"pid\":$holder,\"program\":\"kelra\",\"since\":\"[0-9T:-]*Z\",\"routes\":[1-9][0-9]*,\"buses\":[1-9][0-9]*,\"observers\":[0-9]*}\]}$" <<<"$out" ||
  fail "one row for the holder: $out"
text=$(status)
grep -q "^service: qzkelud $version (protocol [0-9]*), pid $service, on $sock$" <<<"$text" || fail "text: $text"
grep -q "^system: embedded default$" <<<"$text" || fail "text system: $text"
grep -q "^clients: 1$" <<<"$text" || fail "text clients: $text"
grep -Eq "^pid +program +since +routes +buses +observers$" <<<"$text" || fail "text header: $text"
grep -Eq "^$holder +kelra +[0-9T:-]+Z +[1-9][0-9]* +[1-9][0-9]* +[0-9]+$" <<<"$text" || fail "text row: $text"

# The holder goes, and its row with it.
exec 3>&-
wait "$holder" || fail "holder status $?"
out=$(status --json)
grep -q '"clients":\[\]}$' <<<"$out" || fail "a row after the holder left: $out"
kill -TERM "$service"
wait "$service" || fail "service status $?"

# Nothing there: status 5 and the one no-service line.
set +e
err=$(status 2>&1 >/dev/null)
rc=$?
set -e
[ "$rc" = 5 ] && grep -qx "kelra: no manager service at $sock: .*" <<<"$err" || fail "without a service: $rc $err"

# kelra serve names the system kelra loaded.
"$kelra" --system "$system" serve --endpoint "$sock" --log "$dir/serve.log" &
pids+=($!)
serve=$!
wait_for '[ -S "$sock" ]'
out=$(status --json)
grep -q "\"system\":\"$system\"" <<<"$out" || fail "kelra serve's system: $out"
kill -TERM "$serve"
wait "$serve" || fail "kelra serve status $?"
echo "service status: ok"
