// kelra's commands, all in one table (CommandTable.cpp): each command's name,
// the line the help gives it, how it uses the manager and the library, the
// function that sets up its options, and the examples of its help. main.cpp
// registers the subcommands and their help from the table and runs the one
// chosen; the hidden `kelra __commands` prints it, and the tests hold the man
// page (kelra.1), the bash completion (kelra.bash) and docs/kelra.md to it.
//
// Adding a command: its file under commands/ with its set-up function,
// declared below; its row in the table; the file in CMakeLists.txt. The
// tests then ask for the rest: the command in kelra.1, kelra.bash and
// docs/kelra.md, and its options in the first two; its line in the help golden
// (tests/kelra/golden/help.txt) and in kelra_no_command's list; and, when
// it uses the manager, its no-service check (tests/kelra/CMakeLists.txt).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "tHost.h"
#include "tOutput.h"

namespace kelra {

// What a command's run function gets. `host` is null for a command that
// does not load the library.
struct tContext {
  tHost* host = nullptr;
  tOutput& out;
  bool systemGiven = false;  // --system or QZKELU_SYSTEM named the system in use
};

// How a command uses the manager: not at all; for the whole command (kelra
// refuses to start it without its service, and ends with kExitNoService
// when the service was lost on the way); on its own terms (watch, which
// outlives a service and waits for the next); or it is the manager (serve,
// a system of its own and never a client of another service).
enum class tManagerUse { kNone, kCommand, kOwn, kServes };

// Whether kelra loads the adaptor library for the command (tContext::host).
enum class tLibraryUse { kNone, kLoaded };

// Runs a command with the options its set-up parsed; the process's exit
// status. Results go to standard output, errors to standard error
// (tOutput).
using tRun = std::function<int(tContext&)>;

// Adds a command's options and arguments to its subcommand; the function that
// runs it.
using tSetUp = tRun (*)(CLI::App& sub);

struct tCommand {
  const char* name;
  const char* summary;  // its line in kelra's help
  tManagerUse manager;
  tLibraryUse library;
  tSetUp setUp;
  std::vector<std::string> examples;  // as its help shows them
};

// Every command, in the order of the help.
const std::vector<tCommand>& commandTable();

// The word `kelra __commands` prints for a use of the manager: none,
// command, own or serves.
const char* managerUseName(tManagerUse use);

// The set-up functions, each in its command's file under commands/.
tRun setUpTerminals(CLI::App& sub);
tRun setUpRoute(CLI::App& sub);
tRun setUpRun(CLI::App& sub);
tRun setUpDemo(CLI::App& sub);
tRun setUpVersion(CLI::App& sub);
tRun setUpServe(CLI::App& sub);
tRun setUpWatch(CLI::App& sub);
tRun setUpMap(CLI::App& sub);
tRun setUpView(CLI::App& sub);
tRun setUpHold(CLI::App& sub);
tRun setUpShell(CLI::App& sub);
tRun setUpService(CLI::App& sub);
tRun setUpReplay(CLI::App& sub);
tRun setUpCapture(CLI::App& sub);

}  // namespace kelra
