# bash completion for kelra: commands, options, bus types, and the session
# and terminal names of the system in use (asked of kelra itself).
_kelra_words() {
  # The system options already on the line go to the helper calls too.
  local i system=()
  for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
    case "${COMP_WORDS[i]}" in
      --system | --library | --server) system+=("${COMP_WORDS[i]}" "${COMP_WORDS[i + 1]}") ;;
    esac
  done
  "${COMP_WORDS[0]}" "${system[@]}" "$@" 2>/dev/null
}

_kelra_session() {
  local i
  for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
    if [[ ${COMP_WORDS[i]} == --session ]]; then
      printf '%s\n' "${COMP_WORDS[i + 1]}"
      return
    fi
  done
}

_kelra() {
  local cur prev command="" i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="terminals route run demo version serve watch map view hold shell service replay capture help"
  local globals="--system --library --json --server --color --trace --version --help"
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      --system | --library | --server | --color | --trace) ((i++)) ;;
      -*) ;;
      *)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  case "$prev" in
    --system) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --library | --server | --endpoint | --log | -o | --output | --trace | --write-system | --to-script | --trace-events) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --color) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
    --bus-type)
      COMPREPLY=($(compgen -W "PXI_Trig PXI_Star PXI_Star_Controller PXI_Clk10_In PXIe_DStar PXIe_DStar_Controller KRIX DRUX_Digital" -- "$cur"))
      return
      ;;
    --session)
      local sessions
      sessions=$(_kelra_words terminals --json | sed -n 's/^{"session":"\([^"]*\)".*/\1/p')
      COMPREPLY=($(compgen -W "$sessions" -- "$cur"))
      return
      ;;
    --from | --to)
      local session terminals
      session=$(_kelra_session)
      [[ -n $session ]] || return
      terminals=$(_kelra_words terminals --session "$session" --json |
        sed -n 's/^{"name":"\([^"]*\)".*/\1/p')
      COMPREPLY=($(compgen -W "$terminals" -- "$cur"))
      return
      ;;
    --device | --device-token | --wired-or | --for) return ;;
    --max-unread | --max-unread-total | --max-buffered | --frame-timeout | --max-response) return ;;
  esac

  case "$command" in
    "") COMPREPLY=($(compgen -W "$commands $globals" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
    terminals) COMPREPLY=($(compgen -W "--session --bus-type $globals" -- "$cur")) ;;
    route)
      COMPREPLY=($(compgen -W "--session --from --to --device-token --device --bus-type
        --wired-or --ignore-reservations --reserve --program --allow-unrouted $globals" -- "$cur"))
      ;;
    hold)
      COMPREPLY=($(compgen -W "--session --from --to --device-token --device --bus-type
        --wired-or --program --for $globals" -- "$cur"))
      ;;
    shell) COMPREPLY=($(compgen -W "--session $globals" -- "$cur")) ;;
    serve)
      COMPREPLY=($(compgen -W "--endpoint --system --log --max-unread --max-unread-total --max-buffered
        --frame-timeout --max-response $globals" -- "$cur"))
      ;;
    watch) COMPREPLY=($(compgen -W "--session --filter --once $globals" -- "$cur")) ;;
    map) COMPREPLY=($(compgen -W "--session -o --output --html --filter $globals" -- "$cur")) ;;
    view) COMPREPLY=($(compgen -W "--session --listen --filter $globals" -- "$cur")) ;;
    service) COMPREPLY=($(compgen -W "status $globals" -- "$cur")) ;;
    replay)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--as-recorded --write-system --to-script $globals" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    capture)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --output --trace-events -- $globals" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "show export" -- "$cur") $(compgen -f -- "$cur"))
      fi
      ;;
    run)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--keep-going $globals" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    *) COMPREPLY=($(compgen -W "$globals" -- "$cur")) ;;
  esac
}
complete -F _kelra kelra
