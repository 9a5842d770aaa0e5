#!/usr/bin/env bash
# kelra hold and kelra shell of the Windows build on a console (wine's, in a
# tmux pane): the shell takes typed lines, shows results and errors and gives
# everything back at .quit; hold holds until Ctrl-C, then gives back.
# Usage: wine_console_test.sh EMULATOR... -- KELRA_EXE
set -euo pipefail
emulator=()
while [[ $1 != -- ]]; do
  emulator+=("$1")
  shift
done
shift
kelra=$1
socket="kelra-wine-$$"
work=$(mktemp -d)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  tmux -L "$socket" capture-pane -p -t "$2" >&2 || true
  failures=$((failures + 1))
}
start() {
  local name=$1
  shift
  tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 100 -y 40 \
    "WINEDEBUG=-all ${emulator[*]} $kelra $*; echo \$? > $work/$name.rc; sleep 30"
}
# shows NAME TEXT: waits up to 30 s (a first start of wine is slow).
shows() {
  for _ in $(seq 1 600); do
    tmux -L "$socket" capture-pane -p -J -t "$1" | tr -d '\r' | grep -qF -- "$2" && return 0
    sleep 0.05
  done
  return 1
}
typed() {
  tmux -L "$socket" send-keys -t "$1" -l "$2"
  tmux -L "$socket" send-keys -t "$1" Enter
}
ended() {
  for _ in $(seq 1 200); do
    [[ -s $work/$1.rc ]] && { cat "$work/$1.rc"; return; }
    sleep 0.05
  done
  echo none
}

start shell shell --session PXIChassis1
shows shell "kelra PXIChassis1>" || fail "shell: no prompt" shell
typed shell "calculateRoute seeds=PXIChassis1TriggerBus1/PXI_Trig5 destinations=PXIChassis1TriggerBus3/PXI_Trig5 tickets=a"
shows shell "PXIChassis1TriggerBus3/PXI_Trig5  300" || fail "shell: no route table" shell
typed shell "reserve ticket=a"
typed shell "bogus"
shows shell 'unknown op "bogus"' || fail "shell: the error is not shown" shell
typed shell "path ticket=a"
shows shell "PXIChassis1TriggerBus1/PXI_Trig5" || fail "shell: did not go on after the error" shell
typed shell ".quit"
shows shell "gave back 1 route and 1 session" || fail "shell: nothing given back" shell
[[ $(ended shell) == 0 ]] || fail "shell: exit status" shell

start hold hold --session PXIChassis1 --from PXIChassis1TriggerBus1/PXI_Trig5 \
  --to PXIChassis1TriggerBus3/PXI_Trig5 --program
shows hold "holding 1 route on PXIChassis1, programmed" || fail "hold: no status line" hold
tmux -L "$socket" send-keys -t hold C-c
shows hold "gave back 1 route (ticket 1, last first) and the session PXIChassis1" ||
  fail "hold: nothing given back on Ctrl-C" hold
[[ $(ended hold) == 0 ]] || fail "hold: exit status" hold
exit $((failures > 0))
