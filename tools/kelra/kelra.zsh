#compdef kelra
# zsh completion for kelra (installed as _kelra in a folder of $fpath):
# commands, options, bus types, and the session and terminal names of the
# system in use (asked of kelra itself).

# The words of the whole line, kept before _arguments shifts $words to the
# command's own.
typeset -ga _kelra_line

# kelra with the system options already on the line; its output.
_kelra_call() {
  local i
  local -a system
  for ((i = 2; i < ${#_kelra_line}; i++)); do
    case ${_kelra_line[i]} in
      --system|--library|--server) system+=(${_kelra_line[i]} ${_kelra_line[i+1]}) ;;
    esac
  done
  ${_kelra_line[1]} $system "$@" 2>/dev/null
}

_kelra_sessions() {
  local -a sessions
  sessions=(${(f)"$(_kelra_call terminals --json | sed -n 's/^{"session":"\([^"]*\)".*/\1/p')"})
  compadd -a sessions
}

_kelra_terminals() {
  local i session
  for ((i = 2; i < ${#_kelra_line}; i++)); do
    [[ ${_kelra_line[i]} == --session ]] && session=${_kelra_line[i+1]}
  done
  [[ -n $session ]] || return 1
  local -a terminals
  terminals=(${(f)"$(_kelra_call terminals --session $session --json |
    sed -n 's/^{"name":"\([^"]*\)".*/\1/p')"})
  compadd -a terminals
}

_kelra() {
  _kelra_line=("${words[@]}")
  local curcontext=$curcontext state line
  local -a globals bus_types route_options
  globals=(
    '--system[system description to simulate]:file:_files'
    '--library[the adaptor library to load]:file:_files'
    '--json[results as JSON lines]'
    '--server[use the manager service at this endpoint]:endpoint:_files'
    '--color[when to colour the output]:when:(auto always never)'
    '--trace[the library trace lines to a file, or - for standard error]:file:_files'
    '--version[kelra version]'
    '(-h --help)'{-h,--help}'[help]'
  )
  bus_types=(PXI_Trig PXI_Star PXI_Star_Controller PXI_Clk10_In PXIe_DStar
    PXIe_DStar_Controller KRIX DRUX_Digital)
  route_options=(
    '--session[chassis name of the session]:session:_kelra_sessions'
    '*--from[a seed terminal with its starting cost]:terminal:_kelra_terminals'
    '*--to[a destination terminal]:terminal:_kelra_terminals'
    '--device-token[the seeds source device token]:token:'
    '--device[device number]:number:'
    "--bus-type[required trigger bus type]:type:($bus_types)"
    '--wired-or[MRU-compatible wired-OR group]:group:'
  )
  _arguments -C $globals '1:command:->command' '*::argument:->argument'
  case $state in
    command)
      local -a commands
      commands=(
        'terminals:list a session'"'"'s terminals, or the sessions offered'
        'route:calculate routes, optionally reserve and program them'
        'run:run a script of calls'
        'demo:a short guided tour on the default system'
        'version:the library'"'"'s versions and the file loaded'
        'serve:the manager service in the foreground'
        'watch:a live view of a chassis'
        'map:the chassis view as an SVG or HTML file'
        'view:the chassis map as a live page in the browser'
        'hold:hold routes until Ctrl-C, then give them back'
        'shell:type the script'"'"'s ops one at a time'
        'service:the manager service: status'
        'replay:run a capture'"'"'s calls again and show where they diverge'
        'capture:run a command with capturing on; show or export a capture'
        'help:help on kelra or on one command'
      )
      _describe -t commands 'kelra command' commands
      ;;
    argument)
      curcontext=${curcontext%:*:*}:kelra-${words[1]}:
      case ${words[1]} in
        terminals)
          _arguments $globals '--session[chassis name of the session]:session:_kelra_sessions' \
            "--bus-type[keep terminals of this bus type]:type:($bus_types)"
          ;;
        route)
          _arguments $globals $route_options \
            '--ignore-reservations[calculate ignoring reservations]' \
            '--reserve[reserve each route]' '--program[reserve and program each route]' \
            '--allow-unrouted[a destination without a route is a warning]'
          ;;
        hold)
          _arguments $globals $route_options '--program[program the routes too]' \
            '--for[give everything back after this long]:duration:'
          ;;
        run) _arguments $globals '--keep-going[go on after a failing line]' '1:script:_files' ;;
        serve)
          _arguments $globals '--endpoint[the endpoint to serve on]:endpoint:_files' \
            '--log[append the log to this file]:file:_files' \
            '--max-unread[responses one client may leave unread]:bytes:' \
            '--max-unread-total[responses all clients may leave unread]:bytes:' \
            '--max-buffered[bytes of unfinished requests all clients may hold]:bytes:' \
            '--frame-timeout[seconds within which a begun request must arrive]:seconds:' \
            '--max-response[the largest response sent]:bytes:'
          ;;
        service) _arguments $globals '1:subcommand:(status)' ;;
        replay)
          _arguments $globals '--as-recorded[give the recorded manager failures again]' \
            '--write-system[write the recorded chassis as a system description]:file:_files' \
            '--to-script[write the capture as a kelra run script]:file:_files' '1:capture:_files'
          ;;
        capture)
          _arguments $globals '(-o --output)'{-o,--output}'[the capture'"'"'s file]:file:_files' \
            '--trace-events[the trace event file to write]:file:_files' \
            '--json[one object]' '1:subcommand:(show export)' '*:capture:_files'
          ;;
        watch)
          _arguments $globals '--session[chassis name of the session]:session:_kelra_sessions' \
            '--once[print one frame and stop]' \
            '--filter[only the routes of this session, token or owner]:text:'
          ;;
        map)
          _arguments $globals '--session[chassis name of the session]:session:_kelra_sessions' \
            '(-o --output)'{-o,--output}'[the SVG or HTML file, or - for standard output]:file:_files' \
            '--html[the page rather than SVG on standard output]' \
            '--filter[only the routes of this session, token or owner]:text:'
          ;;
        view)
          _arguments $globals '--session[chassis name of the session]:session:_kelra_sessions' \
            '--listen[the loopback address and port to serve on]:address:' \
            '--filter[only the routes of this session, token or owner]:text:'
          ;;
        shell)
          _arguments $globals '--session[open this session first]:session:_kelra_sessions'
          ;;
        help)
          _arguments '1:command:(terminals route run demo version serve watch map view hold shell service replay capture help)'
          ;;
        *) _arguments $globals ;;
      esac
      ;;
  esac
}

_kelra "$@"
