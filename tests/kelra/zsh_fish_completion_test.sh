#!/usr/bin/env bash
# kelra's zsh and fish completions as the shells run them: fish through
# `complete -C` (its own completion of a command line), zsh typed into a
# real terminal (tmux) after compinit; and both name every command of
# kelra's table and every option of its help.
# Usage: zsh_fish_completion_test.sh KELRA ZSH_COMPLETION FISH_COMPLETION
set -euo pipefail
kelra=$1
zsh_file=$2
fish_file=$3
work=$(mktemp -d)
socket="kelra-zsh-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
bin=$(dirname "$kelra")

# ---- fish: the candidates of a line, sorted, on one line.
fish_complete() {
  PATH="$bin:$PATH" fish -N -c "source $fish_file; complete -C'$1'" | cut -f1 | sort | tr '\n' ' ' |
    sed 's/ $//'
}
fish_expect() {
  local got
  got=$(fish_complete "$2")
  [[ $got == "$1" ]] || fail "fish: $2<TAB>: expected '$1', got '$got'"
}
fish_expect "terminals" "kelra ter"
fish_expect "--server --session" "kelra terminals --se"
fish_expect "PXIChassis1 PXIChassis2" "kelra terminals --session PXI"
fish_expect "PXIChassis1TriggerBus3/PXI_Trig5" \
  "kelra hold --session PXIChassis1 --to PXIChassis1TriggerBus3/PXI_Trig5"
fish_expect "PXI_Star PXI_Star_Controller" "kelra route --bus-type PXI_S"
fish_expect "always auto never" "kelra --color "
fish_expect "replay route run" "kelra help r"
fish_expect "--keep-going" "kelra run --k"

# ---- zsh: typed into a pane, the line as it stands after Tab.
mkdir "$work/fpath"
cp "$zsh_file" "$work/fpath/_kelra"
zsh -n "$work/fpath/_kelra" || fail "zsh: the completion does not parse"
tmux -L "$socket" -f /dev/null new-session -d -s z -x 150 -y 40 \
  "env -i HOME=$work TERM=xterm PATH=$bin:/usr/bin:/bin zsh -f"
tmux -L "$socket" send-keys -t z \
  "fpath=($work/fpath \$fpath); autoload -U compinit; compinit -u; PS1='%% '" Enter
zsh_expect() {
  local typed=$1 want=$2 line=""
  tmux -L "$socket" send-keys -t z C-u
  tmux -L "$socket" send-keys -t z -l "$typed"
  tmux -L "$socket" send-keys -t z Tab
  for _ in $(seq 1 100); do
    line=$(tmux -L "$socket" capture-pane -p -t z | grep '^% ' | tail -1 | sed 's/ *$//' || true)
    [[ $line == "% $want" ]] && return
    sleep 0.05
  done
  fail "zsh: $typed<TAB>: expected '$want', got '${line#% }'"
}
zsh_expect "kelra ter" "kelra terminals"
zsh_expect "kelra terminals --sess" "kelra terminals --session"
zsh_expect "kelra terminals --session PXIChassis2" "kelra terminals --session PXIChassis2"
zsh_expect "kelra hold --session PXIChassis1 --to PXIChassis1TriggerBus3/PXI_Trig" \
  "kelra hold --session PXIChassis1 --to PXIChassis1TriggerBus3/PXI_Trig"
zsh_expect "kelra hold --session PXIChassis1 --to PXIChassis1Clk10" \
  "kelra hold --session PXIChassis1 --to PXIChassis1Clk10In/PXI_Clk10_In"
zsh_expect "kelra run --keep" "kelra run --keep-going"
zsh_expect "kelra --color alw" "kelra --color always"

# ---- both name what kelra has.
commands=$("$kelra" __commands | cut -d' ' -f1)
for command in $commands; do
  grep -q "\b$command\b" "$zsh_file" || fail "zsh: the command $command is not completed"
  grep -q "\b$command\b" "$fish_file" || fail "fish: the command $command is not completed"
  [[ $command == help ]] && continue
  for option in $("$kelra" help "$command" | grep -o -- '^  \(-[a-z], \)\?--[a-z-]*' |
    grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "'$option\[\|'(.*)'{.*$option}\|$option\[" "$zsh_file" ||
      fail "zsh: $command: $option is not completed"
    grep -q -- "-l ${option#--}\b" "$fish_file" || fail "fish: $command: $option is not completed"
  done
done
exit $((failures > 0))
