/*
 * Holds the single list that describes kelra's subcommands: each row ties a name and its help text
 * to the function that sets up the command's options, and states what the command needs before it
 * can run. commandTable() hands the list out by reference; calling a row's set-up function with a
 * subcommand gives back the run function, which is called later with a tContext. The manager and
 * library columns are independent of each other: map uses the manager without loading the library,
 * version does the reverse. managerUseName() turns the manager column into a printable word.
 */
#include "CommandTable.h"

namespace kelra {

// Each row: name, summary, use of the manager, use of the library, set-up,
// examples.
const std::vector<tCommand>& commandTable() {
  using M = tManagerUse;
  using L = tLibraryUse;
  // Built on the first call and kept until the program ends, so references and the pointers inside
  // the rows stay valid for callers. The set-up functions are only stored here, not called. The
  // initialisers are positional and must follow the field order of tCommand: name and summary are
  // both const char*, so swapping them would still compile and show up only in the output.
  static const std::vector<tCommand> table = {
      {"terminals",
       "list a session's terminals, or the sessions offered",
       M::kCommand,
       L::kLoaded,
       setUpTerminals,
       {"kelra terminals", "kelra terminals --session PXIChassis1",
        "kelra terminals --session PXIChassis1 --bus-type PXI_Star --json"}},
      {"route",
       "calculate routes, optionally reserve and program them",
       M::kCommand,
       L::kLoaded,
       setUpRoute,
       {"kelra route --session PXIChassis1 --from PXIChassis1TriggerBus1/PXI_Trig5=10 \\\n"
        "      --from PXIChassis1TriggerBus2/PXI_Trig5=40 --to PXIChassis1TriggerBus3/PXI_Trig5",
        "kelra route --session PXIChassis1 --from PXIChassis1TriggerBus1/PXI_Trig3 \\\n"
        "      --to PXIChassis1TriggerBus2/PXI_Trig3 --wired-or groupA --program --json"}},
      {"run",
       "run a script of calls, one JSON object per line, one JSON result line each",
       M::kCommand,
       L::kLoaded,
       setUpRun,
       {"kelra run docs/example-script.jsonl", "echo '{\"op\":\"snapshot\"}' | kelra run -"}},
      {"demo",
       "a short guided tour on the default system",
       M::kCommand,
       L::kLoaded,
       setUpDemo,
       {"kelra demo"}},
      {"version",
       "the library's versions and the file loaded",
       M::kNone,
       L::kLoaded,
       setUpVersion,
       {"kelra version", "kelra --library ./libqzkelra.so.14 version"}},
      {"serve",
       "the manager service (qzkelud) in the foreground",
       M::kServes,
       L::kNone,
       setUpServe,
       {"kelra serve --endpoint /tmp/chassis.sock", "kelra --system my-system.json serve"}},
      {"watch",
       "a live view of a chassis: who holds which line (q quits)",
       M::kOwn,
       L::kNone,
       setUpWatch,
       {"kelra --server /tmp/chassis.sock watch --session PXIChassis1",
        "kelra --server /tmp/chassis.sock watch --once"}},
      {"map",
       "the chassis view as a standalone SVG or HTML file",
       M::kCommand,
       L::kNone,
       setUpMap,
       {"kelra --server /tmp/chassis.sock map --session PXIChassis1 -o chassis.html"}},
      {"view",
       "the chassis map as a live page in the browser (loopback, with an access token)",
       M::kOwn,
       L::kNone,
       setUpView,
       {"kelra --server /tmp/chassis.sock view --session PXIChassis1",
        "kelra --server /tmp/chassis.sock view --listen 127.0.0.1:8717"}},
      {"hold",
       "reserve (and program) routes and hold them until Ctrl-C, then give them back",
       M::kCommand,
       L::kLoaded,
       setUpHold,
       {"kelra --server /tmp/chassis.sock hold --session PXIChassis1 \\\n"
        "      --from PXIChassis1TriggerBus1/PXI_Trig5 --to PXIChassis1TriggerBus3/PXI_Trig5 "
        "--program",
        "kelra hold --session PXIChassis1 --from PXIChassis1TriggerBus1/PXI_Trig2=10 \\\n"
        "      --to PXIChassis1TriggerBus2/PXI_Trig2 --for 30s"}},
      {"shell",
       "type the script's ops one at a time, with completion and history",
       M::kCommand,
       L::kLoaded,
       setUpShell,
       {"kelra shell --session PXIChassis1", "kelra --server /tmp/chassis.sock shell",
        "kelra shell < ops.txt"}},
      {"service",
       "the manager service: status (version, uptime, system, clients)",
       M::kCommand,
       L::kNone,
       setUpService,
       {"kelra service status", "kelra --server /tmp/chassis.sock service status --json"}},
      {"replay",
       "run a capture's calls again on the simulator and show where they diverge",
       M::kCommand,
       L::kLoaded,
       setUpReplay,
       {"kelra replay framework.capture.jsonl",
        "kelra replay --as-recorded --write-system chassis.json framework.capture.jsonl",
        "kelra replay --to-script calls.jsonl framework.capture.jsonl"}},
      {"capture",
       "run a command with capturing on; show or export a capture",
       M::kNone,
       L::kNone,
       setUpCapture,
       {"kelra capture -o demo.capture.jsonl -- kelra demo",
        "kelra capture show demo.capture.jsonl",
        "kelra capture export --trace-events demo.trace.json demo.capture.jsonl"}},
  };
  return table;
}

// Maps each enumerator to a string literal, which the caller must not free. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when tManagerUse gains
// a value.
const char* managerUseName(tManagerUse use) {
  switch (use) {
    // In the table, version and capture carry this value.
    case tManagerUse::kNone:
      return "none";
    case tManagerUse::kCommand:
      return "command";
    // In the table, watch and view carry this value.
    case tManagerUse::kOwn:
      return "own";
    case tManagerUse::kServes:
      return "serves";
  }
  // Reached only for a value outside the four enumerators, such as a cast integer; it gives every
  // path a valid string to return.
  return "none";
}

}  // namespace kelra
