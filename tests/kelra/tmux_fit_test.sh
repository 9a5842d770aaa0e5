#!/usr/bin/env bash
# kelra on a real 80-column terminal (a detached tmux pane): the tables
# fit without wrapping and equal the 80-column goldens (the width comes from
# the terminal, not from COLUMNS); errors are coloured there, but not with
# NO_COLOR. Usage: tmux_fit_test.sh KELRA GOLDEN_DIR
set -euo pipefail
kelra=$1
golden=$2
socket="kelra-test-$$"
work=$(mktemp -d)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
echo '{"op":"creatSession"}' > "$work/unknown-op.jsonl"

# run NAME COMMAND...: runs the command in a fresh 80x60 pane, waits for it to
# end and leaves the pane's text (wrapped lines joined) in $work/NAME.txt and
# with escapes in $work/NAME.esc.
run() {
  local name=$1
  shift
  tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 80 -y 60 \
    "env -u COLUMNS $*; echo \"exit \$?\" > $work/$name.rc; sleep 30"
  for _ in $(seq 1 200); do
    [[ -s $work/$name.rc ]] && break
    sleep 0.05
  done
  tmux -L "$socket" capture-pane -t "$name" -p -J > "$work/$name.txt"
  tmux -L "$socket" capture-pane -t "$name" -p -e > "$work/$name.esc"
  tmux -L "$socket" kill-session -t "$name"
  # The pane pads with blank lines below the output.
  sed -i -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$work/$name.txt"
}

check_fit() {
  local name=$1 want=$2
  local width
  width=$(awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }' "$work/$name.txt")
  if ((width > 80)); then
    echo "FAIL: $name: a line of $width columns on an 80-column terminal" >&2
    failures=$((failures + 1))
  fi
  if ! diff -u "$want" "$work/$name.txt" >&2; then
    echo "FAIL: $name differs from $want" >&2
    failures=$((failures + 1))
  fi
}

run trig "$kelra" terminals --session PXIChassis1 --bus-type PXI_Trig
check_fit trig "$golden/terminals-trig-80.txt"
run route "$kelra" route --session PXIChassis1 --from PXIChassis1TriggerBus1/PXI_Trig5=10 \
  --from PXIChassis1TriggerBus2/PXI_Trig5=40 --to PXIChassis1TriggerBus3/PXI_Trig5 \
  --to PXIChassis1TriggerBus3/PXI_Trig6 --bus-type PXI_Trig --program --allow-unrouted '2>/dev/null'
check_fit route "$golden/route-80.txt"

# Help, errors with long hints and notes fit too (no golden: only the width).
check_width() {
  local name=$1
  local width
  width=$(awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }' "$work/$name.txt")
  if ((width > 80)); then
    echo "FAIL: $name: a line of $width columns on an 80-column terminal" >&2
    cat "$work/$name.txt" >&2
    failures=$((failures + 1))
  fi
  if [[ ! -s $work/$name.txt ]]; then
    echo "FAIL: $name: nothing shown" >&2
    failures=$((failures + 1))
  fi
}
run help "$kelra" --help
check_width help
run help_route "$kelra" help route
check_width help_route
run bad_bus_type "$kelra" route --session PXIChassis1 --from a --to b --bus-type bogus
check_width bad_bus_type
run unknown_op "$kelra" run "$work/unknown-op.jsonl"
check_width unknown_op
run demo "$kelra" demo
check_width demo

run colour "$kelra" terminals --session PXIChassis9
if ! grep -q $'\e\\[' "$work/colour.esc"; then
  echo "FAIL: no colour in an error on a terminal" >&2
  failures=$((failures + 1))
fi
run plain NO_COLOR=1 "$kelra" terminals --session PXIChassis1
if grep -q $'\e\\[' "$work/plain.esc"; then
  echo "FAIL: colour in spite of NO_COLOR" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
