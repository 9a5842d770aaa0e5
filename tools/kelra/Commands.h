// kelra's commands. Each registers its subcommand and options on the
// command line, and a run function that returns the process's exit status;
// results go to standard output, errors to standard error (tOutput).
//
// Adding a command: write its add…Command function and list it in
// kCommandList (main.cpp).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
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

// ---- pieces shared by the commands and tested on their own ----------------

struct tSeedOption {
  std::string terminal;
  uint32_t cost = 0;
};
struct tRouteOptions {
  std::string session;
  std::vector<tSeedOption> from;
  std::vector<std::string> to;
  std::string deviceToken;
  bool hasDevice = false;
  uint32_t device = 0;
  std::string busType;
  std::string wiredOrGroup;
  bool ignoreReservations = false;
  bool reserve = false;
  bool program = false;
  bool allowUnrouted = false;
};
// Parses TERMINAL[=COST]; false with a message for a bad cost.
bool parseSeedOption(const std::string& text, tSeedOption& seed, std::string& error);
// The three request texts of a route command.
std::string seedsText(const tRouteOptions& options);
std::string destinationsText(const std::vector<std::string>& destinations);
std::string modifiersText(const tRouteOptions& options);

// One terminal row as a compact JSON object, as `terminals --json` and the
// script's "terminals" call print it.
std::string terminalJson(const tTerminalRow& t);

// Opens a session for a command; null after reporting why, naming the
// sessions on offer.
tHostSession* openSession(tHost& host, tOutput& out, const std::string& name, bool withDemotion);

// Pads `text` with blanks to `width` characters.
std::string pad(const std::string& text, size_t width);

}  // namespace kelra
