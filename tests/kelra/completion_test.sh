#!/usr/bin/env bash
# Drives kelra's bash completion as bash does: COMP_WORDS/COMP_CWORD set,
# the function called, COMPREPLY compared; the commands and their options
# are those kelra itself lists (kelra __commands, kelra help COMMAND).
# Usage: completion_test.sh KELRA COMPLETION SYSTEM
set -euo pipefail
kelra=$1
source "$2"
failures=0

# complete WORDS... : the words of the line, the last one being completed.
complete_line() {
  COMP_WORDS=("$kelra" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kelra
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: kelra $*<TAB>: expected '$want', got '$got'" >&2
    failures=$((failures + 1))
  fi
}

expect "terminals" ter
expect "--server --session" terminals --se
expect "--program" route --prog
expect "PXI_Star PXI_Star_Controller" route --bus-type PXI_S
expect "PXIChassis1 PXIChassis2" terminals --session PXI
expect "PXIChassis1TriggerBus3/PXI_Trig5" route --session PXIChassis1 --to PXIChassis1TriggerBus3/PXI_Trig5
expect "PXIChassis3" --system "$3" terminals --session PXI
expect "replay route run" help r
# The commands offered are those kelra has (its command table), no more.
commands=$("$kelra" __commands | tr -d '\r' | cut -d' ' -f1)
expect "$(printf '%s\n' $commands | sort | tr '\n' ' ' | sed 's/ $//')" help ""
for command in $commands; do
  case " $(complete_line "") " in
    *" $command "*) ;;
    *)
      echo "FAIL: the command $command is not completed" >&2
      failures=$((failures + 1))
      ;;
  esac
done
# Every option of the help is offered (after help come command names).
for command in $commands; do
  [[ $command == help ]] && continue
  for option in $("$kelra" help "$command" | grep -o -- '--[a-z-]*' | sort -u); do
    case " $(complete_line "$command" --) " in
      *" $option "*) ;;
      *)
        echo "FAIL: $command: $option is not completed" >&2
        failures=$((failures + 1))
        ;;
    esac
  done
done
exit $((failures > 0))
