# fish completion for kelra (installed in fish's vendor_completions.d):
# commands, options, bus types, and the session and terminal names of the
# system in use (asked of kelra itself).

set -l kelra_commands terminals route run demo version serve watch map view hold shell service replay capture help

# kelra with the system options already on the line; its output.
function __kelra_call
    set -l words (commandline -opc)
    set -l system
    for i in (seq 2 (count $words))
        switch $words[$i]
            case --system --library --server
                set -l next (math $i + 1)
                if test $next -le (count $words)
                    set system $system $words[$i] $words[$next]
                end
        end
    end
    $words[1] $system $argv 2>/dev/null
end

function __kelra_sessions
    __kelra_call terminals --json | string replace -rf '^\{"session":"([^"]*)".*' '$1'
end

function __kelra_terminals
    set -l words (commandline -opc)
    set -l session
    for i in (seq 2 (count $words))
        if test "$words[$i]" = --session
            set -l next (math $i + 1)
            set session $words[$next]
        end
    end
    test -n "$session"; or return
    __kelra_call terminals --session $session --json | string replace -rf '^\{"name":"([^"]*)".*' '$1'
end

complete -c kelra -f
# Global options.
complete -c kelra -l system -r -F -d 'system description to simulate'
complete -c kelra -l library -r -F -d 'the adaptor library to load'
complete -c kelra -l json -d 'results as JSON lines'
complete -c kelra -l server -r -F -d 'use the manager service at this endpoint'
complete -c kelra -l color -x -a 'auto always never' -d 'when to colour the output'
complete -c kelra -l trace -r -F -d 'the library trace lines to a file, or - for standard error'
complete -c kelra -l version -d "kelra's version"
complete -c kelra -s h -l help -d help

# Commands.
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a terminals -d "list a session's terminals, or the sessions offered"
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a route -d 'calculate routes, optionally reserve and program them'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a run -d 'run a script of calls'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a demo -d 'a short guided tour'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a version -d "the library's versions and the file loaded"
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a serve -d 'the manager service in the foreground'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a watch -d 'a live view of a chassis'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a map -d 'the chassis view as an SVG or HTML file'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a view -d 'the chassis map as a live page in the browser'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a hold -d 'hold routes until Ctrl-C, then give them back'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a shell -d "type the script's ops one at a time"
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a service -d 'the manager service: status'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a replay -d "run a capture's calls again and show where they diverge"
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a capture -d 'run a command with capturing on; show or export a capture'
complete -c kelra -n "__fish_seen_subcommand_from replay" -l as-recorded -d 'give the recorded manager failures again'
complete -c kelra -n "__fish_seen_subcommand_from replay" -l write-system -r -F -d 'write the recorded chassis as a system description'
complete -c kelra -n "__fish_seen_subcommand_from replay" -l to-script -r -F -d 'write the capture as a kelra run script'
complete -c kelra -n "__fish_seen_subcommand_from replay" -F -d 'capture file'
complete -c kelra -n "__fish_seen_subcommand_from capture" -s o -l output -r -F -d "the capture's file"
complete -c kelra -n "__fish_seen_subcommand_from capture" -a 'show export' -d 'show or export a capture'
complete -c kelra -n "__fish_seen_subcommand_from capture" -l trace-events -r -F -d 'the trace event file to write'
complete -c kelra -n "not __fish_seen_subcommand_from $kelra_commands" -a help -d 'help on kelra or on one command'
complete -c kelra -n "__fish_seen_subcommand_from help" -a "$kelra_commands"

# The commands' options.
set -l bus_types PXI_Trig PXI_Star PXI_Star_Controller PXI_Clk10_In PXIe_DStar PXIe_DStar_Controller KRIX DRUX_Digital
complete -c kelra -n "__fish_seen_subcommand_from terminals route hold watch map view shell" -l session -x -a '(__kelra_sessions)' -d 'chassis name of the session'
complete -c kelra -n "__fish_seen_subcommand_from terminals route hold" -l bus-type -x -a "$bus_types" -d 'trigger bus type'
complete -c kelra -n "__fish_seen_subcommand_from route hold" -l from -x -a '(__kelra_terminals)' -d 'a seed terminal with its starting cost'
complete -c kelra -n "__fish_seen_subcommand_from route hold" -l to -x -a '(__kelra_terminals)' -d 'a destination terminal'
complete -c kelra -n "__fish_seen_subcommand_from route hold" -l device-token -x -d "the seeds' source device token"
complete -c kelra -n "__fish_seen_subcommand_from route hold" -l device -x -d 'device number'
complete -c kelra -n "__fish_seen_subcommand_from route hold" -l wired-or -x -d 'MRU-compatible wired-OR group'
complete -c kelra -n "__fish_seen_subcommand_from route hold" -l program -d 'program the routes too'
complete -c kelra -n "__fish_seen_subcommand_from route" -l ignore-reservations -d 'calculate ignoring reservations'
complete -c kelra -n "__fish_seen_subcommand_from route" -l reserve -d 'reserve each route'
complete -c kelra -n "__fish_seen_subcommand_from route" -l allow-unrouted -d 'a destination without a route is a warning'
complete -c kelra -n "__fish_seen_subcommand_from hold" -l for -x -d 'give everything back after this long'
complete -c kelra -n "__fish_seen_subcommand_from run" -l keep-going -d 'go on after a failing line'
complete -c kelra -n "__fish_seen_subcommand_from run" -F -d 'script file'
complete -c kelra -n "__fish_seen_subcommand_from serve" -l endpoint -r -F -d 'the endpoint to serve on'
complete -c kelra -n "__fish_seen_subcommand_from serve" -l log -r -F -d 'append the log to this file'
complete -c kelra -n "__fish_seen_subcommand_from serve" -l max-unread -x -d 'responses one client may leave unread'
complete -c kelra -n "__fish_seen_subcommand_from serve" -l max-unread-total -x -d 'responses all clients may leave unread'
complete -c kelra -n "__fish_seen_subcommand_from serve" -l max-buffered -x -d 'bytes of unfinished requests all clients may hold'
complete -c kelra -n "__fish_seen_subcommand_from serve" -l frame-timeout -x -d 'seconds within which a begun request must arrive'
complete -c kelra -n "__fish_seen_subcommand_from serve" -l max-response -x -d 'the largest response sent'
complete -c kelra -n "__fish_seen_subcommand_from service" -a status -d 'version, uptime, system and clients'
complete -c kelra -n "__fish_seen_subcommand_from watch" -l once -d 'print one frame and stop'
complete -c kelra -n "__fish_seen_subcommand_from map" -s o -l output -r -F -d 'the SVG or HTML file, or - for standard output'
complete -c kelra -n "__fish_seen_subcommand_from map" -l html -d 'the page rather than SVG on standard output'
complete -c kelra -n "__fish_seen_subcommand_from watch map view" -l filter -x -d 'only the routes of this session, token or owner'
complete -c kelra -n "__fish_seen_subcommand_from view" -l listen -x -d 'the loopback address and port to serve on'
