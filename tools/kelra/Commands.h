// kelra's commands. Each registers its subcommand and options on the
// command line, and a run function that returns the process's exit status;
// results go to standard output, errors to standard error (tOutput).
//
// Adding a command: write its add…Command function and list it in
// kCommandList (main.cpp).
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
};

// How a command uses the manager: not at all; for the whole command (kelra
// refuses to start it without its service, and ends with kExitNoService
// when the service was lost on the way); or on its own terms (watch, which
// outlives a service and waits for the next).
enum class tManagerUse { kNone, kCommand, kOwn };

struct tCommand {
  CLI::App* app = nullptr;
  bool needsLibrary = true;
  std::function<int(tContext&)> run;
  tManagerUse manager = tManagerUse::kCommand;
};

using tCommandList = std::vector<tCommand>;

// The help footer of a command: the global options and the examples given.
std::string commandFooter(const std::vector<std::string>& examples);

void addTerminalsCommand(CLI::App& app, tCommandList& commands);
void addRouteCommand(CLI::App& app, tCommandList& commands);
void addRunCommand(CLI::App& app, tCommandList& commands);
void addDemoCommand(CLI::App& app, tCommandList& commands);
void addVersionCommand(CLI::App& app, tCommandList& commands);
void addServeCommand(CLI::App& app, tCommandList& commands);
void addWatchCommand(CLI::App& app, tCommandList& commands);
void addMapCommand(CLI::App& app, tCommandList& commands);

}  // namespace kelra
