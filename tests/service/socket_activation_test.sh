#!/usr/bin/env bash
# qzkelud started by socket activation (systemd-socket-activate: the
# sd_listen_fds protocol, as qzkelud.socket starts it): nothing runs until
# the first client connects, that client is served, and so is the next; the
# log goes to the journal's form when JOURNAL_STREAM names standard error,
# time-stamped to the --log file otherwise; SIGTERM stops the service and
# leaves the socket file to whoever made it.
# Usage: socket_activation_test.sh QZKELUD KELRA WORKDIR
set -euo pipefail
qzkelud=$1 kelra=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir"
sock=$dir/qzkelud.sock
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$dir"/*.log; do echo "--- $f" >&2; cat "$f" >&2; done; exit 1; }
# What the service wrote, after systemd-socket-activate's own lines.
own() { sed '1,/^Execing /d' "$1"; }
wait_for() { for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.05; done; fail "no $1"; }

# 1. The journal's form: JOURNAL_STREAM names the file standard error goes to.
journal=$dir/journal.log
: >"$journal"
stream=$(stat -L -c '%d:%i' "$journal")
systemd-socket-activate -l "$sock" -E JOURNAL_STREAM="$stream" "$qzkelud" 2>>"$journal" &
pids+=($!)
activator=$!
wait_for "$sock"
sleep 0.2
# (systemd-socket-activate says where it listens, and execs the service
# only when the first client connects.)
if grep -q "serving on" "$journal"; then fail "the service started before any client connected"; fi
out=$(QZKELU_SERVER=$sock timeout 20 "$kelra" terminals) || fail "the first client was not served"
grep -q "PXIChassis1" <<<"$out" || fail "first client: $out"
out=$(QZKELU_SERVER=$sock timeout 20 "$kelra" terminals --session PXIChassis1 --json) || fail "second client"
grep -q '"name"' <<<"$out" || fail "second client: $out"
grep -qx "<6>serving on $sock" "$journal" || fail "no '<6>serving on $sock' line"
grep -q '^<6>client [0-9]*: pid [0-9]* (kelra)$' "$journal" || fail "no client line"
if own "$journal" | grep -qv '^<[0-7]>'; then
  fail "a line without its priority"
fi
if grep -q '^<[0-7]>[0-9]\{4\}-' "$journal"; then fail "a time stamp in the journal's lines"; fi
# systemd-socket-activate execs the service: the same process.
kill -TERM "$activator"
wait "$activator" || fail "status $? after SIGTERM"
grep -qx "<6>stopped" "$journal" || fail "no '<6>stopped' line"
[ -S "$sock" ] || fail "the service removed the socket it was handed"
rm -f "$sock"

# 2. A JOURNAL_STREAM that is not standard error's own (inherited by a
# program started from a unit's shell, say) does not change the form, and
# --log takes the lines off standard error.
file=$dir/qzkelud.log
stderr=$dir/stderr.log
systemd-socket-activate -l "$sock" -E JOURNAL_STREAM=1:1 "$qzkelud" --log "$file" 2>"$stderr" &
pids+=($!)
activator=$!
wait_for "$sock"
QZKELU_SERVER=$sock timeout 20 "$kelra" terminals >/dev/null || fail "client with --log"
kill -TERM "$activator"
wait "$activator" || fail "status $? after SIGTERM (--log)"
grep -Eq "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z qzkelud: serving on $sock\$" "$file" ||
  fail "no time-stamped 'serving on' line in the --log file"
if own "$stderr" | grep -q .; then fail "lines on standard error with --log"; fi
rm -f "$sock"

# 3. Handed something else than one listening stream socket: refused with
# status 2 and the reason (LISTEN_PID names the service: exec keeps the pid).
for case in "2|/dev/null|expected exactly one listening socket" \
  "1|/dev/null|file descriptor 3 is not a listening Unix-domain stream socket"; do
  IFS='|' read -r count three words <<<"$case"
  set +e
  bash -c 'export LISTEN_PID=$$ LISTEN_FDS=$1; exec "$0" --endpoint "$2" 3<"$3"' \
    "$qzkelud" "$count" "$dir/never.sock" "$three" 2>"$stderr"
  status=$?
  set -e
  [ "$status" = 2 ] || fail "LISTEN_FDS=$count: status $status"
  grep -q "socket activation: .*$words" "$stderr" || fail "LISTEN_FDS=$count: no reason"
  [ ! -e "$dir/never.sock" ] || fail "LISTEN_FDS=$count: made a socket of its own"
done
# The same refusal in the journal's form: an error, priority 3.
: >"$stderr"
set +e
JOURNAL_STREAM=$(stat -L -c '%d:%i' "$stderr") bash -c \
  'export LISTEN_PID=$$ LISTEN_FDS=2; exec "$0" --endpoint "$1"' "$qzkelud" "$dir/never.sock" 2>>"$stderr"
set -e
grep -qx "<3>socket activation: LISTEN_FDS=2: expected exactly one listening socket" "$stderr" ||
  fail "no error line of priority 3: $(cat "$stderr")"
echo "socket activation: ok"
